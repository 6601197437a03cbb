#include "core/byte_buffer.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace zeq {
namespace {

std::string content(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.cursor), size_t(b.length));
}

void expectAllZero(const ByteBuffer& b) {
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.capacity, 0);
  EXPECT_EQ(b.owned, 0);
  EXPECT_EQ(b.cursor, nullptr);
  EXPECT_EQ(b.length, 0);
}

TEST(ByteBufferTest, StartsEmptyAndReleasesToEmpty) {
  ByteBuffer b;
  expectAllZero(b);
  ASSERT_EQ(b.createMalloc(32), 1);
  EXPECT_NE(b.data, nullptr);
  EXPECT_EQ(b.cursor, b.data);
  EXPECT_EQ(b.capacity, 32);
  EXPECT_EQ(b.owned, 1);
  EXPECT_EQ(b.length, 0);
  b.release();
  expectAllZero(b);
  b.release();  // twice is harmless
  expectAllZero(b);
}

TEST(ByteBufferTest, CreateMallocReusesLargeEnoughStorage) {
  ByteBuffer b;
  ASSERT_EQ(b.createMalloc(64), 1);
  uint8_t* storage = b.data;
  b.appendf("hello");
  b.consume(2);
  ASSERT_EQ(b.createMalloc(64), 1);
  EXPECT_EQ(b.data, storage);
  EXPECT_EQ(b.cursor, storage);
  EXPECT_EQ(b.length, 0);
  ASSERT_EQ(b.createMalloc(10), 1);
  EXPECT_EQ(b.data, storage);
  EXPECT_EQ(b.capacity, 64);
  ASSERT_EQ(b.createMalloc(200), 1);  // too small: new storage, old one freed (leak check)
  EXPECT_EQ(b.capacity, 200);
  b.release();
}

// The sanitized build reports storage left behind and a free of storage
// the buffer does not own.
TEST(ByteBufferTest, OwnedStorageGoesWithTheBufferWrappedStaysWithItsOwner) {
  uint8_t callerStorage[8];
  {
    ByteBuffer b;
    ASSERT_EQ(b.createMalloc(128), 1);
    b.appendf("kept until the scope ends");
    EXPECT_EQ(b.length, 25);
  }
  {
    ByteBuffer b;
    ASSERT_EQ(b.createMalloc(16), 1);
    b.wrap(callerStorage, sizeof callerStorage);
    EXPECT_EQ(b.data, callerStorage);
    EXPECT_EQ(b.owned, 0);
  }  // a free of the caller's storage would be reported here
}

TEST(ByteBufferTest, WrappedStorageIsNeverFreedNorTouched) {
  uint8_t callerStorage[16];
  memset(callerStorage, 0x77, sizeof callerStorage);
  ByteBuffer b;
  b.wrap(callerStorage, sizeof callerStorage);
  EXPECT_EQ(b.owned, 0);
  ASSERT_EQ(b.createMalloc(8), 1);  // a bad free would be reported here
  EXPECT_NE(b.data, callerStorage);
  EXPECT_EQ(b.owned, 1);
  for (uint8_t byte : callerStorage) EXPECT_EQ(byte, 0x77);
  b.release();

  ByteBuffer w;
  w.wrap(callerStorage, sizeof callerStorage);
  w.release();
  expectAllZero(w);
}

TEST(ByteBufferTest, FailedAllocationLeavesNoForeignStorageBehind) {
  uint8_t callerStorage[16];
  ByteBuffer b;
  b.wrap(callerStorage, sizeof callerStorage);
  b.length = 3;
  testing::internal::CaptureStdout();
  EXPECT_EQ(b.createMalloc(-1), 0);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "createMalloc FATAL ERROR MEM FAULT size:-1 NoTask !!\n");
  expectAllZero(b);
}

TEST(ByteBufferTest, AppendfFillsAndCuts) {
  struct Case {
    int capacity;
    const char* text;
    int returned;
    std::string stored;
  } cases[] = {
      {16, "abc", 3, "abc"},
      {16, "", 0, ""},
      {4, "abc", 3, "abc"},
      // Exactly filling the room: the formatter's terminator takes the last byte.
      {3, "abc", 3, std::string("ab\0", 3)},
      {4, "abcdefgh", 8, std::string("abc\0", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ByteBuffer b;
    ASSERT_EQ(b.createMalloc(c.capacity), 1);
    EXPECT_EQ(b.appendf("%s", c.text), c.returned);
    EXPECT_EQ(content(b), c.stored);
    b.release();
  }
}

TEST(ByteBufferTest, AppendsAccumulateUntilFull) {
  ByteBuffer b;
  ASSERT_EQ(b.createMalloc(10), 1);
  EXPECT_EQ(b.appendf("%d-", 12), 3);
  EXPECT_EQ(b.appendf("%s", "xy"), 2);
  EXPECT_EQ(content(b), "12-xy");
  EXPECT_EQ(b.room(), 5);
  EXPECT_EQ(b.appendf("%s", "0123456789"), 10);
  EXPECT_EQ(b.length, 10);
  EXPECT_EQ(b.room(), 0);
  EXPECT_EQ(b.appendf("more"), 4);  // full: nothing written
  EXPECT_EQ(b.length, 10);
  b.release();
}

// A reader consumed from the front, then a writer appends: the room ends at
// the end of the storage, not capacity - length bytes after the content.
TEST(ByteBufferTest, AppendAfterConsumingNeverRunsPastTheStorage) {
  ByteBuffer b;
  ASSERT_EQ(b.createMalloc(64), 1);
  std::string first(20, 'a');
  b.appendf("%s", first.c_str());
  b.consume(10);
  EXPECT_EQ(b.length, 10);
  EXPECT_EQ(b.room(), 44);
  std::string sixty(60, 'b');
  EXPECT_EQ(b.appendf("%s", sixty.c_str()), 60);
  EXPECT_EQ(b.cursor + b.length, b.data + b.capacity);
  EXPECT_EQ(b.length, 54);
  EXPECT_EQ(content(b).substr(0, 10), std::string(10, 'a'));
  EXPECT_EQ(content(b).substr(10, 43), std::string(43, 'b'));
  b.release();
}

TEST(ByteBufferTest, ConsumeIsBoundedByTheContent) {
  ByteBuffer b;
  ASSERT_EQ(b.createMalloc(16), 1);
  b.appendf("abcdef");
  b.consume(2);
  EXPECT_EQ(content(b), "cdef");
  b.consume(100);
  EXPECT_EQ(b.length, 0);
  EXPECT_EQ(b.cursor, b.data + 6);
  b.consume(-3);
  EXPECT_EQ(b.length, 0);
  b.rewind();
  EXPECT_EQ(b.cursor, b.data);
  b.release();
}

TEST(ByteBufferTest, AppendfOnBufferWithoutStorage) {
  ByteBuffer b;
  EXPECT_EQ(b.appendf("abc"), 3);
  expectAllZero(b);
}

TEST(ByteBufferTest, Find) {
  struct Case {
    std::string content;
    std::string pattern;
    int index;
  } cases[] = {
      {"xxab", "abc", 2},  // partial match at the end: the rest may follow
      {"xxac", "abc", -1},
      {"", "a", -1},
      {"abcabc", "bc", 1},
      {"hello\r\n\r\nbody", "\r\n\r\n", 5},
      {"aab", "ab", 1},
      {"xyz", "z", 2},
      {std::string("a\0b", 3), std::string("\0b", 2), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    ByteBuffer b;
    ASSERT_EQ(b.createMalloc(int(c.content.size()) + 1), 1);
    memcpy(b.cursor, c.content.data(), c.content.size());
    b.length = int(c.content.size());
    EXPECT_EQ(b.find(c.pattern.data(), int(c.pattern.size())), c.index);
    b.release();
  }
  ByteBuffer empty;
  EXPECT_EQ(empty.find("a", 1), -1);
}

TEST(ByteBufferTest, FindCountsFromTheCursor) {
  ByteBuffer b;
  ASSERT_EQ(b.createMalloc(16), 1);
  b.appendf("abcabc");
  b.consume(1);
  EXPECT_EQ(b.find("abc", 3), 2);
  b.release();
}

}  // namespace
}  // namespace zeq
