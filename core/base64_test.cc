#include "core/base64.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace zeq {
namespace {

// Encodes |bytes| with python3's base64 module: an encoder independent of ours.
std::string referenceEncode(const std::vector<uint8_t>& bytes) {
  std::string hex;
  char pair[3];
  for (uint8_t b : bytes) {
    snprintf(pair, sizeof pair, "%02x", b);
    hex += pair;
  }
  std::string command =
      "python3 -c 'import base64,sys; sys.stdout.write(base64.b64encode(bytes.fromhex(sys.argv[1]))"
      ".decode())' '" + hex + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char chunk[256];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

std::vector<uint8_t> patternBytes(int length, int seed) {
  std::vector<uint8_t> bytes;
  bytes.resize(size_t(length));
  for (int i = 0; i < length; i++) bytes[size_t(i)] = uint8_t((i * 37 + seed * 11) ^ (i >> 3));
  return bytes;
}

std::string withoutLineBreaks(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

std::vector<int> lineLengths(const std::string& text) {
  std::vector<int> lengths;
  size_t start = 0;
  while (true) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lengths.push_back(int(text.size() - start));
      return lengths;
    }
    lengths.push_back(int(end - start));
    start = end + 2;
  }
}

struct EncodeCase {
  int length;
  int startColumn;
  int wrapWidth;
  std::vector<int> lines;  // characters of each line; the last entry follows the last CR LF
};

TEST(Base64Test, EncodesLikeAnIndependentEncoderWithTheAskedLineBreaks) {
  const EncodeCase cases[] = {
      {0, 0, 80, {0}},
      {1, 0, 80, {4}},
      {2, 0, 80, {4}},
      {3, 0, 80, {4}},
      {57, 0, 80, {76}},
      {60, 0, 80, {80, 0}},       // a full line ends in CR LF
      {61, 0, 80, {80, 4}},
      {120, 0, 80, {80, 80, 0}},
      {60, 10, 80, {72, 8}},      // the first line starts at column 10
      {57, 0, BASE64_MIME_WRAP, {76, 0}},
      {58, 0, BASE64_MIME_WRAP, {76, 4}},
      {171, 0, BASE64_MIME_WRAP, {76, 76, 76, 0}},
      {58, 20, BASE64_MIME_WRAP, {56, 24}},
      // Credentials of up to 128 + 128 characters go on one header line.
      {300, 0, BASE64_NO_WRAP, {400}},
      {259, 15, BASE64_NO_WRAP, {348}},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " column " << c.startColumn
                                    << " width " << c.wrapWidth);
    std::vector<uint8_t> source = patternBytes(c.length, c.length);
    int size = base64EncodedSize(c.length, c.startColumn, c.wrapWidth);
    std::vector<char> dest(size_t(size) + 8, '#');
    int written = base64Encode(source.data(), c.length, dest.data(), size, c.startColumn, c.wrapWidth);
    std::string text(dest.data());
    EXPECT_EQ(written, int(text.size()));
    EXPECT_EQ(written, size - 1);
    EXPECT_EQ(dest[size_t(size)], '#');  // nothing past the given size
    EXPECT_EQ(lineLengths(text), c.lines);
    EXPECT_EQ(withoutLineBreaks(text), referenceEncode(source));
  }
}

TEST(Base64Test, PaddingStaysInTheLastGroupBeforeALineBreak) {
  std::vector<uint8_t> source = patternBytes(59, 3);  // 20 groups, the last one padded
  char dest[128];
  int written = base64Encode(source.data(), 59, dest, sizeof dest, 0, 80);
  ASSERT_EQ(written, 82);
  EXPECT_EQ(std::string(dest + 76, 6), std::string(dest + 76, 3) + "=\r\n");
}

TEST(Base64Test, StopsAtTheDestinationSize) {
  std::vector<uint8_t> source = patternBytes(30, 1);
  struct Case {
    int size;
    int written;
  } cases[] = {{1, 0}, {4, 0}, {5, 4}, {8, 4}, {9, 8}, {41, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<char> dest(size_t(c.size), '#');
    EXPECT_EQ(base64Encode(source.data(), 30, dest.data(), c.size, 0, BASE64_NO_WRAP), c.written);
    EXPECT_EQ(dest[size_t(c.written)], '\0');
  }
  EXPECT_EQ(base64Encode(source.data(), 30, nullptr, 0, 0, 0), 0);
}

TEST(Base64Test, RoundTrip) {
  for (int length : {0, 1, 2, 3, 4, 5, 57, 100, 255}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> source = patternBytes(length, 7);
    char text[512];
    base64Encode(source.data(), length, text, sizeof text, 0, BASE64_NO_WRAP);
    uint8_t back[512];
    int decoded = base64Decode(text, back, sizeof back);
    // Decoding stops at the first '=', so a padded text gives its whole bytes.
    ASSERT_EQ(decoded, length);
    EXPECT_TRUE(std::equal(source.begin(), source.end(), back));
    EXPECT_EQ(back[length], 0);
  }
}

TEST(Base64Test, Decode) {
  struct Case {
    const char* text;
    int size;
    std::string bytes;
  } cases[] = {
      {"TWFu", 16, "Man"},
      {"TWE=", 16, "Ma"},
      {"TQ==", 16, "M"},
      {"TWFuTWFu", 16, "ManMan"},
      {"TWFu\r\nTWFu", 16, "Man"},  // a line break ends the text
      {"TWF", 16, "Ma"},            // a partial group yields its whole bytes
      {"T", 16, ""},
      {"TW*u", 16, "M"},
      {"", 16, ""},
      {"TWFu", 1, ""},
      {"TWFu", 3, "Ma"},
      {"dXNlcjpwYXNz", 64, "user:pass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> dest(size_t(c.size) + 4, 0xEE);
    int n = base64Decode(c.text, dest.data(), c.size);
    ASSERT_EQ(n, int(c.bytes.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dest.data()), size_t(n)), c.bytes);
    EXPECT_EQ(dest[size_t(n)], 0);  // terminated
    EXPECT_EQ(dest[size_t(c.size)], 0xEE);
  }
}

// The streaming decoder reads what the encoder wrote however the text is
// cut into pieces, line breaks and padding included.
TEST(Base64Test, ChunksDecodeAWrappedTextCutAnywhere) {
  for (int length : {0, 1, 2, 3, 4, 5, 57, 100}) {
    std::vector<uint8_t> source = patternBytes(length, 11);
    char text[512];
    int n = base64Encode(source.data(), length, text, sizeof text, 0, BASE64_MIME_WRAP);
    for (int cut = 0; cut <= n; cut += 5) {
      SCOPED_TRACE(std::to_string(length) + " cut at " + std::to_string(cut));
      Base64Chunks chunks;
      std::string out;
      EXPECT_TRUE(chunks.decode(std::string_view(text, size_t(cut)), &out));
      EXPECT_TRUE(chunks.decode(std::string_view(text + cut, size_t(n - cut)), &out));
      chunks.finish(&out);
      EXPECT_EQ(out, std::string(source.begin(), source.end()));
      EXPECT_FALSE(chunks.ended());
    }
  }
}

}  // namespace
}  // namespace zeq
