#include "web/request_body.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/paths.h"
#include "gtest/gtest.h"
#include "sim/test_root.h"
#include "web/http_parser.h"

namespace zeq {
namespace {

TEST(RequestBodyTest, PlansFollowTheMethodLengthAndPage) {
  struct Row {
    int method;
    int64_t length;
    bool chunked;
    const char* boundary;
    bool takesUpload;
    BodyKind kind;
    int refusal;
  } rows[] = {
      {METHOD_GET, -1, false, "", false, BodyKind::kNone, 0},
      {METHOD_GET, 0, false, "", false, BodyKind::kNone, 0},
      {METHOD_HEAD, 100, false, "", false, BodyKind::kDiscard, 0},
      {METHOD_GET, kInputSize, false, "", false, BodyKind::kDiscard, 0},
      {METHOD_GET, kInputSize + 1, false, "", true, BodyKind::kNone, 413},
      {METHOD_POST, -1, true, "", false, BodyKind::kFirstChunk, 0},
      {METHOD_POST, -1, false, "", false, BodyKind::kNone, 400},
      {METHOD_POST, 7, false, "", false, BodyKind::kForm, 0},
      {METHOD_POST, kInputSize, false, "\r\n--b", false, BodyKind::kMultipart, 0},
      {METHOD_POST, kInputSize + 1, false, "\r\n--b", false, BodyKind::kNone, 413},
      {METHOD_POST, int64_t(kUploadLimit), false, "\r\n--b", true, BodyKind::kMultipart, 0},
      {METHOD_POST, int64_t(kDiscardLimit + kInputSize), false, "\r\n--b", true, BodyKind::kMultipart, 0},
      {METHOD_POST, int64_t(kDiscardLimit + kInputSize + 1), false, "\r\n--b", true, BodyKind::kNone, 413},
  };
  for (const Row& row : rows) {
    HttpRequest request;
    request.method = row.method;
    request.contentLength = row.length;
    request.chunked = row.chunked;
    request.boundary = row.boundary;
    const BodyPlan plan = planBody(request, row.takesUpload);
    EXPECT_EQ(plan.kind, row.kind) << row.method << " " << row.length;
    EXPECT_EQ(plan.refusal, row.refusal) << row.method << " " << row.length;
    if (plan.kind == BodyKind::kForm || plan.kind == BodyKind::kDiscard || plan.kind == BodyKind::kMultipart) {
      EXPECT_EQ(plan.length, uint64_t(row.length));
    }
  }
}

// A body begins as its plan says: bytes taken as they come for a dropped
// body, the parser set to scan a chunk's size line or the part headers.
TEST(RequestBodyTest, BeginsAsPlannedAndSetsTheParser) {
  struct Row {
    BodyKind kind;
    uint64_t length;
    bool takenRaw;
    ScanMode mode;  // the parser's afterwards (kBody: as the header left it)
    uint64_t left;
  } rows[] = {
      {BodyKind::kDiscard, 10, true, ScanMode::kBody, 10},
      {BodyKind::kFirstChunk, 0, false, ScanMode::kChunkSize, 0},
      {BodyKind::kMultipart, 500, false, ScanMode::kPreamble, 500},
      {BodyKind::kForm, 7, false, ScanMode::kBody, 0},
      {BodyKind::kNone, 0, false, ScanMode::kBody, 0},
  };
  for (const Row& row : rows) {
    HttpParser parser;
    const std::string header = "POST / HTTP/1.1\r\n\r\n--b\r\n";
    ASSERT_EQ(parser.feed(header), int(header.size()));
    ASSERT_EQ(parser.scan(), ParseEvent::kHeaderDone);
    ASSERT_EQ(parser.mode(), ScanMode::kBody);
    RequestBody body;
    BodyPlan plan;
    plan.kind = row.kind;
    plan.length = row.length;
    EXPECT_EQ(body.begin(plan, parser), row.takenRaw) << int(row.kind);
    EXPECT_EQ(parser.mode(), row.mode) << int(row.kind);
    EXPECT_EQ(body.left(), row.left) << int(row.kind);
    // Part headers count as body bytes from here on.
    if (row.kind == BodyKind::kMultipart) {
      EXPECT_EQ(parser.bodyScanned(), 0u);
      EXPECT_EQ(parser.scan(), ParseEvent::kNeedMore);
      EXPECT_EQ(parser.bodyScanned(), 5u);
    }
  }
}

// Part headers count as body bytes: scanned past the body they are
// refused; within it, the lines scanned leave the area for more.
TEST(RequestBodyTest, PartHeadersStayWithinTheBodyAndGetRoom) {
  const std::string header = "POST / HTTP/1.1\r\n\r\n";
  const std::string line = "X-Filler: 0123456789\r\n";
  for (const bool multipart : {true, false}) {
    for (const uint64_t total : {uint64_t(10), uint64_t(1) << 20}) {
      HttpParser parser;
      ASSERT_EQ(parser.feed(header), int(header.size()));
      ASSERT_EQ(parser.scan(), ParseEvent::kHeaderDone);
      RequestBody body;
      BodyPlan plan;
      plan.kind = multipart ? BodyKind::kMultipart : BodyKind::kDiscard;
      plan.length = total;
      body.begin(plan, parser);
      while (!parser.full()) parser.feed(line);
      const ParseEvent event = parser.scan();
      const bool fits = !multipart || total > kInputSize;
      EXPECT_EQ(body.roomForPartHeaders(parser), fits) << multipart << " " << total;
      // Only the scanned part headers of a body they fit make room.
      EXPECT_EQ(parser.full(), !(multipart && fits)) << multipart << " " << total;
      if (multipart) {
        EXPECT_EQ(event, ParseEvent::kNeedMore);
      }
    }
  }
}

class MultipartBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.path() + "/tmp");
    setApplianceRootForTest(root_.path());
  }
  void TearDown() override { setApplianceRootForTest(""); }
  size_t files() const {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root_.path() + "/tmp")) n += entry.is_regular_file() ? 1 : 0;
    return n;
  }
  // Feeds |bytes| in pieces of |piece|: false when a take failed.
  static bool feed(RequestBody& body, const std::string& bytes, size_t piece) {
    size_t at = 0;
    while (!body.complete() && at < bytes.size()) {
      int used = 0;
      const int n = int(std::min(piece, bytes.size() - at));
      if (!body.take(reinterpret_cast<const uint8_t*>(bytes.data() + at), n, &used)) return false;
      at += size_t(used);
    }
    return true;
  }
  sim::TestRoot root_;
};

// The content between the part headers and the closing delimiter reaches
// the file whole, whatever the pieces; a wrong delimiter leaves nothing.
TEST_F(MultipartBodyTest, ContentToTheFileAndTheDelimiterChecked) {
  const std::string delimiter = "\r\n--xy";
  const std::string headers = "--xy\r\nContent-Disposition: form-data; filename=\"a\"\r\n\r\n";
  const std::string content(20000, 'q');
  for (const bool good : {true, false}) {
    for (const size_t piece : {size_t(1), size_t(333), size_t(65536)}) {
      const std::string tail = good ? delimiter + "--\r\n" : delimiter + "!!\r\n";
      RequestBody body;
      body.beginParts(headers.size() + content.size() + tail.size());
      EXPECT_FALSE(body.overruns(headers.size()));
      ASSERT_EQ(body.beginContent(headers.size(), delimiter.size(), true), 0);
      ASSERT_GE(body.file().fd(), 0);
      ASSERT_TRUE(feed(body, content + tail, piece));
      ASSERT_TRUE(body.complete());
      if (!good) {
        EXPECT_EQ(body.finish(delimiter), 400);
        EXPECT_EQ(body.file().fd(), -1);
        EXPECT_EQ(files(), 0u);
        continue;
      }
      ASSERT_EQ(body.finish(delimiter), 0);
      std::string stored(content.size() + 1, '\0');
      EXPECT_EQ(read(body.file().fd(), stored.data(), stored.size()), ssize_t(content.size()));
      stored.resize(content.size());
      EXPECT_EQ(stored, content);
    }
  }
  EXPECT_EQ(files(), 0u);  // every body's file went with it
}

// The body's bytes come from what the parser read past the header first,
// then from reads staged in the task's area, each asking no byte past the
// body: the request pipelined behind it stays the parser's.
TEST_F(MultipartBodyTest, TakesTheInputFirstThenTheStagedReads) {
  const std::string delimiter = "\r\n--xy";
  std::string content;
  for (int i = 0; i < 3000; i++) content += char('a' + i % 23);  // out of order shows
  const std::string body = content + delimiter + "--\r\n";
  const std::string next = "GET /next HTTP/1.1\r\n";
  for (const size_t inInput : {size_t(0), size_t(7), body.size()}) {
    for (const int areaSize : {1, 100, 8192}) {
      HttpParser parser;
      const std::string header = "POST /up HTTP/1.1\r\n\r\n";
      const std::string fed = header + body.substr(0, inInput) + (inInput == body.size() ? next : "");
      ASSERT_EQ(parser.feed(fed), int(fed.size()));
      ASSERT_EQ(parser.scan(), ParseEvent::kHeaderDone);
      RequestBody taken;
      taken.beginParts(body.size());
      ASSERT_EQ(taken.beginContent(0, delimiter.size(), true), 0);
      std::string area(size_t(areaSize), '\0');
      size_t at = inInput;  // the next body byte a read gets
      int reads = 0;
      while (!taken.complete()) {
        const BodyStep step = taken.takeNext(parser, reinterpret_cast<const uint8_t*>(area.data()));
        ASSERT_NE(step, BodyStep::kFailed);
        if (step == BodyStep::kTaken) continue;
        const int room = taken.readRoom(areaSize);
        ASSERT_EQ(uint64_t(room), std::min<uint64_t>(taken.left(), uint64_t(areaSize)));
        ASSERT_GT(room, 0);
        area.replace(0, size_t(room), body, at, size_t(room));
        at += size_t(room);
        taken.staged(room);
        reads++;
      }
      EXPECT_EQ(at, body.size());
      EXPECT_EQ(reads == 0, inInput == body.size()) << inInput << " " << areaSize;
      EXPECT_EQ(parser.unread(), inInput == body.size() ? next : "");
      ASSERT_EQ(taken.finish(delimiter), 0);
      std::string stored(content.size() + 1, '\0');
      EXPECT_EQ(read(taken.file().fd(), stored.data(), stored.size()), ssize_t(content.size()));
      stored.resize(content.size());
      EXPECT_EQ(stored, content) << inInput << " " << areaSize;
    }
  }
  EXPECT_EQ(files(), 0u);
}

TEST_F(MultipartBodyTest, RefusalsBeforeTheContent) {
  RequestBody body;
  body.beginParts(100);
  EXPECT_TRUE(body.overruns(101));
  EXPECT_EQ(body.beginContent(95, 6, true), 400);  // no room for the delimiter
  RequestBody large;
  large.beginParts(kDiscardLimit + 200);
  EXPECT_EQ(large.beginContent(50, 6, true), 413);
  // Beyond the upload limit the content is read and dropped, never stored.
  RequestBody dropped;
  dropped.beginParts(kUploadLimit + 200);
  EXPECT_EQ(dropped.beginContent(50, 6, true), 0);
  EXPECT_EQ(dropped.file().fd(), -1);
  // A page that takes no file stores nothing.
  RequestBody form;
  form.beginParts(500);
  EXPECT_EQ(form.beginContent(50, 6, false), 0);
  EXPECT_EQ(form.file().fd(), -1);
  EXPECT_EQ(files(), 0u);
  // A body read and dropped has no delimiter to check.
  RequestBody discarded;
  discarded.discard(10);
  ASSERT_TRUE(feed(discarded, "0123456789", 4));
  EXPECT_EQ(discarded.finish(""), 0);
}

}  // namespace
}  // namespace zeq
