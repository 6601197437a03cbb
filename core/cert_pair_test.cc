// A key and its certificate change as one: a child process is killed at
// each moment of a pair change, and the start-up's settling then finds the
// old pair whole or the new one whole, with nothing of the change left.
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/cert_files.h"
#include "core/cert_test_env.h"

namespace zeq {
namespace {

CertPairStep killAt;

void killHere(CertPairStep step) {
  if (step == killAt) raise(SIGKILL);
}

class CertPairTest : public CertTestEnv {
 protected:
  void TearDown() override {
    setCertPairStepHookForTest(nullptr);
    CertTestEnv::TearDown();
  }
  static std::string file(int kind) { return read(certFilePath(kind)); }
  void writePair(int keyKind, int certKind, const std::string& tag, bool temporary) {
    write(temporary ? certTempPath(keyKind) : certFilePath(keyKind), "key " + tag + "\n");
    write(temporary ? certTempPath(certKind) : certFilePath(certKind), "certificate " + tag + "\n");
  }
  // Runs a pair change in a child process that is killed at |step| (or
  // ends when the change got past every step): true when it was killed.
  bool changeKilledAt(int keyKind, int certKind, CertPairStep step) {
    killAt = step;
    pid_t child = fork();
    if (child == 0) {
      setCertPairStepHookForTest(killHere);
      writePair(keyKind, certKind, "new", true);
      _exit(replaceCertPair(keyKind, certKind) == 1 ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  static bool nothingOfTheChangeLeft() {
    for (int kind = CERT_OWN_KEY; kind <= CERT_TEMP; kind++) {
      if (exists(certTempPath(kind))) return false;
    }
    return !exists(boardPath("/etc/certs/pair.change")) && !exists(boardPath("/etc/certs/pair.change.new"));
  }
};

TEST_F(CertPairTest, AKillAtAnyMomentLeavesOneWholePair) {
  const struct {
    CertPairStep step;
    const char* expected;  // the pair found after the next start
  } moments[] = {
      {CertPairStep::kFlushed, "old"},      // both new files written, no marker yet
      {CertPairStep::kMarked, "new"},       // marker in place, nothing renamed
      {CertPairStep::kKeyReplaced, "new"},  // the new key beside the old certificate
      {CertPairStep::kCertReplaced, "new"}, // both renamed, the marker still there
  };
  const struct {
    int key, cert;
  } pairs[] = {{CERT_OWN_KEY, CERT_OWN}, {CERT_IMPORTED_KEY, CERT_IMPORTED}, {CERT_REQUEST_KEY, CERT_REQUEST}};
  for (const auto& pair : pairs) {
    for (const auto& moment : moments) {
      SCOPED_TRACE(testing::Message() << "kinds " << pair.key << "/" << pair.cert << ", step "
                                      << int(moment.step));
      writePair(pair.key, pair.cert, "old", false);
      ASSERT_TRUE(changeKilledAt(pair.key, pair.cert, moment.step));
      EXPECT_EQ(settleCertPairChange(), strcmp(moment.expected, "new") == 0 ? 1 : 0);
      EXPECT_EQ(file(pair.key), std::string("key ") + moment.expected + "\n");
      EXPECT_EQ(file(pair.cert), std::string("certificate ") + moment.expected + "\n");
      EXPECT_TRUE(nothingOfTheChangeLeft());
      // A second start finds nothing more to do.
      EXPECT_EQ(settleCertPairChange(), 0);
      EXPECT_EQ(file(pair.cert), std::string("certificate ") + moment.expected + "\n");
    }
  }
}

TEST_F(CertPairTest, AChangeThatIsNotKilledNeedsNoSettling) {
  writePair(CERT_IMPORTED_KEY, CERT_IMPORTED, "old", false);
  // The kill is never reached: the hook waits for a step that is not one.
  ASSERT_FALSE(changeKilledAt(CERT_IMPORTED_KEY, CERT_IMPORTED, CertPairStep(99)));
  EXPECT_EQ(file(CERT_IMPORTED_KEY), "key new\n");
  EXPECT_EQ(file(CERT_IMPORTED), "certificate new\n");
  EXPECT_TRUE(nothingOfTheChangeLeft());
  EXPECT_EQ(settleCertPairChange(), 0);
  EXPECT_EQ(file(CERT_IMPORTED), "certificate new\n");
}

TEST_F(CertPairTest, AMissingNewFileCallsTheChangeOff) {
  writePair(CERT_OWN_KEY, CERT_OWN, "old", false);
  write(certTempPath(CERT_OWN_KEY), "key new\n");
  EXPECT_EQ(replaceCertPair(CERT_OWN_KEY, CERT_OWN), 0);
  EXPECT_EQ(file(CERT_OWN_KEY), "key old\n");
  EXPECT_EQ(file(CERT_OWN), "certificate old\n");
  EXPECT_TRUE(nothingOfTheChangeLeft());
  EXPECT_EQ(replaceCertPair(CERT_OWN_KEY, CERT_OWN_KEY), 0);
}

TEST_F(CertPairTest, AMarkerThatNamesNoPairIsDiscardedWithTheLeftovers) {
  writePair(CERT_IMPORTED_KEY, CERT_IMPORTED, "old", false);
  for (const char* marker : {"", "/etc/certs/cert_fpkey.pem\n", "/etc/passwd\n/etc/certs/cert_fsrv.pem\n"}) {
    SCOPED_TRACE(marker);
    writePair(CERT_IMPORTED_KEY, CERT_IMPORTED, "new", true);
    write(boardPath("/etc/certs/pair.change"), marker);
    EXPECT_EQ(settleCertPairChange(), 0);
    EXPECT_EQ(file(CERT_IMPORTED_KEY), "key old\n");
    EXPECT_EQ(file(CERT_IMPORTED), "certificate old\n");
    EXPECT_TRUE(nothingOfTheChangeLeft());
  }
}

}  // namespace
}  // namespace zeq
