// Answers a handler gives by naming a page: the page through a pipe that
// holds one include tag, so it is expanded with the request's variables;
// the wait page and the redirector page.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "web/page_context.h"
#include "web/page_registry.h"
#include "web/response_writer.h"
#include "web/template_page.h"

namespace zeq {

PageResult show_page(PageContext&, ResponseWriter& response, const char* name) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    printf("show_page %s:%d pipe failed: %s\n", "custom", __LINE__, strerror(errno));
    return PageResult::failed();
  }
  response.head().setContentType("text/html");
  char tag[512];
  const int n = snprintf(tag, sizeof tag, "{.%s}\n", name);
  // The tag is far below a pipe's buffer: the write cannot block.
  const bool written = n > 0 && n < int(sizeof tag) && write(fds[1], tag, size_t(n)) == n;
  close(fds[1]);
  if (!written) {
    close(fds[0]);
    return PageResult::failed();
  }
  return PageResult::templateText(fds[0]);
}

PageResult showWaitPage(PageContext& page, ResponseWriter& response, const char* message) {
  if (page.returnPage() == nullptr) page.setReturnPage("/start.html");
  if (message != nullptr && *message != '\0') page.setPageVar("DisplayMsg", message);
  setStandardPageVars(page);
  page.setPageVarf("HowLong", "%d", page.waitSeconds());
  return show_page(page, response, "/wait4.html");
}

PageResult redirectToHttps(PageContext& page, ResponseWriter& response, bool toHttps) {
  page.setReturnPage("/start.html");
  page.setWaitSeconds(toHttps ? -3 : 1);
  return show_page(page, response, "/redirector.html");
}

}  // namespace zeq
