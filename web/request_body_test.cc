#include "web/request_body.h"

#include <unistd.h>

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
