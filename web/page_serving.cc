// Answers a handler gives by naming a page: the page through a pipe that
// holds one include tag, so it is expanded with the request's variables;
// the wait page and the redirector page.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "web/http_request.h"
#include "web/page_registry.h"

namespace zeq {

int show_page(PageRegistry*, HttpRequestTask* request, const char* page) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    printf("show_page %s:%d pipe failed: %s\n", "custom", __LINE__, strerror(errno));
    return -1;
  }
  request->response().setContentType("text/html");
  char tag[512];
  const int n = snprintf(tag, sizeof tag, "{.%s}\n", page);
  // The tag is far below a pipe's buffer: the write cannot block.
  const bool written = n > 0 && n < int(sizeof tag) && write(fds[1], tag, size_t(n)) == n;
  close(fds[1]);
  if (!written) {
    close(fds[0]);
    return -1;
  }
  return (fds[0] << 8) | BUFFER_READ;
}

int showWaitPage(PageRegistry* registry, HttpRequestTask* request, const char* message) {
  if (request->returnPage == nullptr) request->returnPage = "/start.html";
  if (message != nullptr && *message != '\0') request->setPageVar("DisplayMsg", message);
  request->setStandardPageVars();
  char seconds[16];
  snprintf(seconds, sizeof seconds, "%d", request->waitSeconds);
  request->setPageVar("HowLong", seconds);
  return show_page(registry, request, "/wait4.html");
}

int redirectToHttps(PageRegistry* registry, HttpRequestTask* request, bool toHttps) {
  request->returnPage = "/start.html";
  request->waitSeconds = toHttps ? -3 : 1;
  return show_page(registry, request, "/redirector.html");
}

}  // namespace zeq
