#include "web/update_pages.h"

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "core/unique_fd.h"
#include "core/update_header.h"
#include "core/update_status.h"
#include "gtest/gtest.h"
#include "web/http_parser.h"
#include "web/response_writer.h"

namespace zeq {
namespace {

std::string var(const PageContext& page, const char* name) {
  const char* value = page.vars().find(name);
  return value != nullptr ? value : "<none>";
}

class UpdatePages : public ::testing::Test {
 protected:
  void SetUp() override { resetUpdateStatusForTest(); }
  void TearDown() override { resetUpdateStatusForTest(); }

  // Puts the status where a running or ended update would have it.
  static void enter(UpdateState state, int percent, int error, const char* comment) {
    resetUpdateStatusForTest();
    ASSERT_TRUE(claimUpdate());
    setUpdateComment(comment);
    setUpdatePercent(percent);
    finishUpdateStatus(state, error);
  }
};

// The line the state page answers and the variables of the progress page,
// by state: the percentage stops at 98 while writing and shows 99 once
// written, 100 only when the device restarts.
TEST_F(UpdatePages, ProgressTextByState) {
  struct Case {
    UpdateState state;
    int percent;
    int error;
    const char* comment;
    const char* line;
    int shown;
    const char* display;
  } cases[] = {
      {UpdateState::kIdle, 0, 0, "", "Idle (ready for update)|1|0|", 0, "Idle (ready for update)"},
      {UpdateState::kFailed, 0, 7, "bad.bin", "Update bad.bin:Error:7 Done:0|1|0|", 0, "Update bad.bin:Error:7 Done:0"},
      {UpdateState::kFailed, 37, 102, "fw.bin", "Update fw.bin:Error:102 Done:37|1|37|", 37,
       "Update fw.bin:Error:102 Done:37"},
      // The name came with the upload: escaped on the page, as sent in the line.
      {UpdateState::kFailed, 0, 255, "<b>x\".bin", "Update <b>x\".bin:Error:255 Done:0|1|0|", 0,
       "Update &lt;b&gt;x&quot;.bin:Error:255 Done:0"},
      {UpdateState::kStarted, 0, 0, "", "Update is starting. Please wait...|1|0|", 0,
       "Update is starting. Please wait..."},
      {UpdateState::kVerifying, 42, 0, "", "Update in progress: 42&#37; done. Please wait...|1|42|", 42,
       "Update in progress: 42&#37; done. Please wait..."},
      {UpdateState::kWriting, 57, 0, "", "Update in progress: 57&#37; done. Please wait...|1|57|", 57,
       "Update in progress: 57&#37; done. Please wait..."},
      {UpdateState::kWriting, 98, 0, "", "Update in progress: 98&#37; done. Please wait...|1|98|", 98,
       "Update in progress: 98&#37; done. Please wait..."},
      {UpdateState::kWriting, 100, 0, "", "Update in progress: 98&#37; done. Please wait...|1|98|", 98,
       "Update in progress: 98&#37; done. Please wait..."},
      {UpdateState::kWritten, 100, 0, "", "Update in progress: 99&#37; done. Please wait...|1|99|", 99,
       "Update in progress: 99&#37; done. Please wait..."},
      {UpdateState::kRestarting, 100, 0, "", "The device is restarting.|18|100|", 100, "The device is restarting."},
  };
  for (const Case& c : cases) {
    enter(c.state, c.percent, c.error, c.comment);
    std::string line = "left over";
    EXPECT_EQ(updateProgressText(&line, nullptr), c.shown) << c.line;
    EXPECT_EQ(line, c.line);

    HttpRequest request;
    PageContext page(&request);
    std::string text;
    EXPECT_EQ(updateProgressText(&text, &page), c.shown) << c.line;
    EXPECT_EQ(text + line.substr(text.size()), line) << "the page's text is the line's";
    EXPECT_EQ(var(page, "DisplayMsg"), c.display);
    EXPECT_EQ(var(page, "Done"), std::to_string(c.shown));
    EXPECT_EQ(var(page, "Idle"), c.state == UpdateState::kRestarting ? "18" : "1");
    EXPECT_EQ(var(page, "FlasherInfo"), *c.comment ? c.comment : "<none>");
  }
}

// The state page answers the line as plain text: the uploaded file's name
// in it is never read as markup by a browser that opens the page.
TEST_F(UpdatePages, TheStateLineIsPlainText) {
  enter(UpdateState::kFailed, 0, 7, "<img src=x onerror=alert(1)>.bin");
  HttpRequest request;
  request.path = "/maintenance/updatestate.html";
  request.simple = false;  // an HTTP/1.1 request
  PageContext page(&request);
  ResponseWriter response;
  response.head().setRequest(&request);
  EXPECT_EQ(updateStatePage(request, page, response), PageResult::answered());
  const std::string answer(reinterpret_cast<const char*>(response.out().area()), size_t(response.out().length()));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\nContent-Type: text/plain"), std::string::npos) << answer;
  const std::string line = "Update <img src=x onerror=alert(1)>.bin:Error:7 Done:0|1|0|";
  EXPECT_NE(answer.find("\r\n\r\n" + line + "\r\n\r\n"), std::string::npos) << answer;
}

// Uploads the check refuses: nothing posted, a short file, one without
// magic, a payload size that wraps in 32 bits, or any upload while another
// update holds the claim. Each gets the refusal page, keeps its upload and
// leaves the update free or, when another holds it, as it was.
TEST_F(UpdatePages, RefusedUploadsLeaveTheUpdateAsItWas) {
  auto updateFile = [](uint32_t payloadSize, size_t payloadBytes, uint32_t magic) {
    UpdateHeader header;
    header.init(magic, kImageInitramfs);
    header.setPayloadSize(payloadSize);
    return std::string(reinterpret_cast<const char*>(header.bytes), sizeof header.bytes) +
           std::string(payloadBytes, 'x');
  };
  struct Case {
    const char* what;
    int method;
    std::string bytes;
    UpdateState before;
  } cases[] = {
      {"a GET", METHOD_GET, updateFile(10, 10, kUpdateMagic), UpdateState::kIdle},
      {"header cut", METHOD_POST, updateFile(10, 10, kUpdateMagic).substr(0, 100), UpdateState::kIdle},
      {"payload one past the file", METHOD_POST, updateFile(11, 10, kUpdateMagic), UpdateState::kFailed},
      {"size that wraps", METHOD_POST, updateFile(0xffffffc0, 64, kUpdateMagic), UpdateState::kIdle},
      {"no magic", METHOD_POST, updateFile(10, 10, 0x56414446), UpdateState::kIdle},
      {"while verifying", METHOD_POST, updateFile(10, 10, kUpdateMagic), UpdateState::kVerifying},
      {"while writing", METHOD_POST, updateFile(10, 10, kUpdateMagic), UpdateState::kWriting},
      {"while restarting", METHOD_POST, updateFile(10, 10, kUpdateMagic), UpdateState::kRestarting},
  };
  for (const Case& c : cases) {
    enter(c.before, 0, c.before == UpdateState::kFailed ? 7 : 0, "earlier.bin");
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    UniqueFd fd(dup(fileno(f)));
    fclose(f);
    ASSERT_EQ(write(fd.get(), c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
    HttpRequest request;
    request.method = c.method;
    PageContext page(&request);
    page.setUploadFd(fd.get());
    ResponseWriter response;
    const PageResult result = updateCheckPage(request, page, response);
    EXPECT_EQ(result.kind, PageResultKind::kTemplate) << c.what;
    if (result.fd >= 0) close(result.fd);
    EXPECT_EQ(var(page, "DisplayMsg"), "Unrecognizable update file: the file is wrong or corrupted.") << c.what;
    EXPECT_STREQ(page.returnPage(), "/maintenance/update.html") << c.what;
    EXPECT_EQ(page.uploadFd(), fd.get()) << c.what << ": the upload stays with the request";
    // A free update is cleared for the next one; a running one is untouched.
    const bool wasFree = c.before == UpdateState::kIdle || c.before == UpdateState::kFailed;
    const UpdateStatus now = updateStatus();
    EXPECT_EQ(now.state, c.method == METHOD_POST && wasFree ? UpdateState::kIdle : c.before) << c.what;
    if (!wasFree) {
      EXPECT_EQ(now.comment, "earlier.bin") << c.what;
    }
    // A refused upload is the update page's news until the next one; a GET
    // uploads nothing and a running update keeps its own text.
    const bool refusalShown = c.method == METHOD_POST && wasFree;
    EXPECT_EQ(now.refused, refusalShown) << c.what;
  }
}

// After a refusal the update page still says so once the wait page has
// gone back to it, with the file's name escaped; the state line that the
// progress page polls stays the idle one; the next upload clears it.
TEST_F(UpdatePages, TheLastRefusalStaysOnTheUpdatePageUntilTheNextUpload) {
  HttpRequest post;
  post.method = METHOD_POST;
  post.uploadName = "<i>bad</i>.bin";
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  UniqueFd fd(dup(fileno(f)));
  fclose(f);
  ASSERT_EQ(write(fd.get(), "short", 5), 5);
  {
    PageContext page(&post);
    page.setUploadFd(fd.get());
    ResponseWriter response;
    const PageResult result = updateCheckPage(post, page, response);
    if (result.fd >= 0) close(result.fd);
  }
  const char* shown =
      "Update &lt;i&gt;bad&lt;/i&gt;.bin: Unrecognizable update file: the file is wrong or corrupted.";
  for (int visit = 0; visit < 2; visit++) {
    HttpRequest get;
    PageContext page(&get);
    ResponseWriter response;
    const PageResult result = updatePage(get, page, response);
    if (result.fd >= 0) close(result.fd);
    EXPECT_EQ(var(page, "DisplayMsg"), shown) << "visit " << visit;
  }
  std::string line;
  updateProgressText(&line, nullptr);
  EXPECT_EQ(line, "Idle (ready for update)|1|0|");

  // A file sent without a name: the refusal alone.
  {
    HttpRequest unnamed;
    unnamed.method = METHOD_POST;
    PageContext page(&unnamed);
    page.setUploadFd(fd.get());
    ResponseWriter response;
    const PageResult result = updateCheckPage(unnamed, page, response);
    if (result.fd >= 0) close(result.fd);
    HttpRequest get;
    PageContext shown(&get);
    const PageResult again = updatePage(get, shown, response);
    if (again.fd >= 0) close(again.fd);
    EXPECT_EQ(var(shown, "DisplayMsg"), "Unrecognizable update file: the file is wrong or corrupted.");
  }

  // The next upload claims the update: the refusal is gone with it.
  ASSERT_TRUE(claimUpdate());
  releaseUpdateClaim();
  HttpRequest get;
  PageContext page(&get);
  ResponseWriter response;
  const PageResult result = updatePage(get, page, response);
  if (result.fd >= 0) close(result.fd);
  EXPECT_EQ(var(page, "DisplayMsg"), "Idle (ready for update)");
}

}  // namespace
}  // namespace zeq
