#include "web/template_page.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/tcp.h"
#include "gtest/gtest.h"
#include "sim/test_root.h"
#include "web/http_parser.h"
#include "web/page_context.h"
#include "web/response_writer.h"

namespace zeq {
namespace {

constexpr char kText[] = "<p>plain text, no tags</p>\n";

// A template page's source, a file or a pipe, is expanded once and its
// output sent whole after a 200 header; a writer with nothing to expand
// leaves the request done.
TEST(TemplatePageTest, TheWritersSourceIsExpandedIntoItsOutput) {
  sim::TestRoot root;
  const std::string path = root.path() + "/page.html";
  for (const bool fromPipe : {false, true}) {
    HttpRequest request;
    request.simple = false;
    PageContext page(&request);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    auto connection = std::make_unique<TcpConnection>(nullptr, nullptr, 0);
    connection->adopt(ends[0], 0, 0);
    ResponseWriter writer(connection.get());
    writer.head().setRequest(&request);
    EXPECT_EQ(expandTemplateSource(writer, page, [](int) {}), TemplateExpansion::kNothing);

    int source = -1;
    if (fromPipe) {
      int pipeEnds[2];
      ASSERT_EQ(pipe(pipeEnds), 0);
      ASSERT_EQ(write(pipeEnds[1], kText, sizeof kText - 1), ssize_t(sizeof kText - 1));
      close(pipeEnds[1]);
      source = pipeEnds[0];
    } else {
      const int out = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
      ASSERT_EQ(write(out, kText, sizeof kText - 1), ssize_t(sizeof kText - 1));
      close(out);
      source = open(path.c_str(), O_RDONLY);
    }
    writer.body().setSource(source);
    int waits = 0;
    ASSERT_EQ(expandTemplateSource(writer, page, [&waits](int) { waits++; }), TemplateExpansion::kSend);
    EXPECT_EQ(waits, 0);  // a pipe with its text written never waits
    EXPECT_EQ(writer.body().source(), -1);
    ASSERT_TRUE(writer.body().hasTemplateOutput());
    // The output is there: a second call expands nothing again.
    EXPECT_EQ(expandTemplateSource(writer, page, [](int) {}), TemplateExpansion::kNothing);

    StreamStep step;
    while ((step = writer.templateStep()) == StreamStep::kMore) {
    }
    EXPECT_EQ(step, StreamStep::kDone);
    std::string received;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) received.append(buffer, size_t(n));
    close(ends[1]);
    EXPECT_EQ(received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << received;
    const std::string length = "Content-Length: " + std::to_string(sizeof kText - 1) + "\r\n";
    EXPECT_NE(received.find(length), std::string::npos) << received;
    const std::string body = "\r\n\r\n" + std::string(kText);
    ASSERT_GE(received.size(), body.size());
    EXPECT_EQ(received.substr(received.size() - body.size()), body) << fromPipe;
  }
}

}  // namespace
}  // namespace zeq
