// UNIX datagram sockets of Connection: an automatic client path is removed
// again when the socket closes, so client sockets never pile up below /var.
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "core/connection.h"
#include "core/paths.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

std::string boundPath(const Connection& c) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (getsockname(c.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return "";
  return reinterpret_cast<const sockaddr_un*>(&local)->sun_path;
}

TEST(ConnectionUnix, TheBoundPathGoesWithTheSocket) {
  makeDirs(boardPath("/var"));
  Connection c(nullptr, nullptr, -1);
  ASSERT_TRUE(c.bindUnix(nullptr));
  std::string path = boundPath(c);
  ASSERT_FALSE(path.empty());
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(c.close(), 1);
  EXPECT_NE(stat(path.c_str(), &st), 0) << path << " outlived its socket";
  // A destroyed connection takes its path along too.
  {
    Connection d(nullptr, nullptr, -1);
    ASSERT_TRUE(d.bindUnix(nullptr));
    path = boundPath(d);
  }
  EXPECT_NE(stat(path.c_str(), &st), 0) << path;
}

}  // namespace
}  // namespace zeq
