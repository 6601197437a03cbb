// The main of every unit-test binary. Each binary gets a fresh scratch
// appliance root below /tmp, removed when it ends, and a missing root or a
// real network file outside a namespace of the test's own is refused: so no
// unit test can reach this machine's /etc, /var or network settings through
// the product's fixed paths. Tests that need a laid-out root still set their
// own with setApplianceRootForTest.
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "core/paths.h"
#include "gtest/gtest.h"

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  char scratch[] = "/tmp/zeq-unit-root-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    perror("unit test main: mkdtemp");
    return 2;
  }
  zeq::setScratchRootForTest(scratch);
  zeq::requireApplianceRoot();
  zeq::refuseNetworkFilesHere();
  pid_t owner = getpid();
  int result = RUN_ALL_TESTS();
  // Children forked by tests end with _exit and never get here.
  if (getpid() == owner) nftw(scratch, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  return result;
}
