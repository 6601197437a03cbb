#include "core/cert_files.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/byte_buffer.h"
#include "core/device_info.h"
#include "core/file_copy.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/small_files.h"
#include "core/task.h"

namespace zeq {
namespace {

constexpr uint32_t kFeatureSdCard = 0x200000;

const char* const kCertFiles[] = {
    "/etc/certs/cert_pkey.pem",  "/etc/certs/cert_fpkey.pem", "/etc/certs/cert_rpriv.pem",
    "/etc/certs/cert_srv.pem",   "/etc/certs/cert_fsrv.pem",  "/etc/certs/cert_rcert.pem",
    "/etc/certs/cert_req.pem",   "/etc/certs/cert_mime.pem",  "/etc/certs/cert.tmp",
};
constexpr int kFixedKinds = sizeof kCertFiles / sizeof kCertFiles[0];

// The kinds that travel to and from the SD card: not the device's own pair,
// which every device makes for itself.
constexpr int kCardKinds[] = {1, 2, 4, 5, 6, 7, 8};

CertHooks hooks;

// The marker of a pair change under way (see replaceCertPair): the fixed
// names of the key and the certificate, one a line.
constexpr const char kPairMarker[] = "/etc/certs/pair.change";

void (*pairStepHook)(CertPairStep) = nullptr;

void pairStep(CertPairStep step) {
  if (pairStepHook != nullptr) pairStepHook(step);
}

std::string markerTempPath() { return boardPath(kPairMarker) + ".new"; }

// Puts the marker naming the pair in place whole: written beside its name,
// flushed, renamed, and the directory flushed.
bool writePairMarker(int keyKind, int certKind) {
  const std::string temp = markerTempPath();
  const std::string text = std::string(certFileName(keyKind)) + "\n" + certFileName(certKind) + "\n";
  unlink(temp.c_str());
  if (!writeTextFile(temp.c_str(), text.c_str()) || !syncFileContent(temp.c_str()) ||
      rename(temp.c_str(), boardPath(kPairMarker).c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return syncDirectoryOf(temp.c_str()) == 1;
}

// The kinds the marker names: their count (0 for a marker that names no
// fixed file), or -1 when there is no marker.
int readPairMarker(const std::string& marker, int kinds[2]) {
  FILE* f = fopen(marker.c_str(), "re");
  if (f == nullptr) return -1;
  int count = 0;
  char line[128];
  while (count < 2 && fgets(line, sizeof line, f) != nullptr) {
    line[strcspn(line, "\n")] = '\0';
    for (int kind = 0; kind < kFixedKinds; kind++) {
      if (strcmp(line, kCertFiles[kind]) == 0) {
        kinds[count++] = kind;
        break;
      }
    }
  }
  fclose(f);
  return count;
}

// The fixed path of a board path below the root.
std::string fixedOf(const std::string& boardName) {
  const std::string& root = applianceRoot();
  if (!root.empty() && boardName.compare(0, root.size(), root) == 0) return boardName.substr(root.size());
  return boardName;
}

// The card copy's fixed path of |fixedPath| below "/etc/certs", or "".
std::string cardPathOf(const char* fixedPath) {
  size_t dirLength = strlen(kCertDir);
  if (strncmp(fixedPath, kCertDir, dirLength) != 0) return "";
  std::string rest = fixedPath + dirLength;
  if (rest.size() > 128) return "";
  return std::string(kCardDir) + rest;
}

// Copies |boardSource| to |fixedTarget| through a temporary file next to it.
int copyInto(const std::string& boardSource, const char* fixedTarget, bool privateCopy) {
  std::string temp = boardPath(fixedTarget) + ".new";
  unlink(temp.c_str());
  if (!copyFile(boardSource.c_str(), temp.c_str(), privateCopy)) {
    unlink(temp.c_str());
    return 0;
  }
  return replaceCertFile(temp, fixedTarget);
}

// A glob result, given back by its owner.
struct GlobResult {
  GlobResult() = default;
  GlobResult(const GlobResult&) = delete;
  GlobResult& operator=(const GlobResult&) = delete;
  ~GlobResult() { globfree(&paths); }
  glob_t paths{};
};

// The CA certificates ("????????.0") of |boardDir| into |*paths|: false
// (and none) when glob failed other than by finding none; with GLOB_ERR in
// |flags| an unreadable folder is such a failure.
bool globCaFiles(const std::string& boardDir, int flags, std::vector<std::string>* paths) {
  paths->clear();
  GlobResult g;
  const std::string pattern = boardDir + "/????????.0";
  const int result = glob(pattern.c_str(), flags, nullptr, &g.paths);
  if (result == GLOB_NOMATCH) return true;
  if (result != 0) return false;
  paths->assign(g.paths.gl_pathv, g.paths.gl_pathv + g.paths.gl_pathc);
  return true;
}

// The same, a folder that cannot be read taken for an empty one.
std::vector<std::string> caFilesIn(const std::string& boardDir) {
  std::vector<std::string> found;
  globCaFiles(boardDir, 0, &found);
  return found;
}

}  // namespace

const char* certFileName(int kind) {
  return kind >= 0 && kind < kFixedKinds ? kCertFiles[kind] : nullptr;
}

std::string certFilePath(int kind) {
  const char* name = certFileName(kind);
  return name ? boardPath(name) : std::string();
}

int certCreationMask(int kind) { return kind >= 3 && kind <= 6 ? 0 : 077; }

std::string caCertFileName(unsigned long subjectHash, const char* dir) {
  char name[300];
  snprintf(name, sizeof name, "%s/%08lx.0", dir, subjectHash);
  return name;
}

int readCertFile(int kind, ByteBuffer* buffer) {
  const char* name = certFileName(kind);
  if (name == nullptr || buffer == nullptr) return 0;
  int fd = open(boardPath(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  for (;;) {
    int room = buffer->room();
    if (room <= 0) break;
    ssize_t n = read(fd, buffer->cursor + buffer->length, size_t(room));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer->length += int(n);
  }
  close(fd);
  return 1;
}

int deleteCertFile(int kind, const char* name) {
  std::vector<std::string> fixedPaths;
  if (kind == CERT_CA) {
    if (name == nullptr || *name == '\0' || strchr(name, '/') != nullptr) return -1;
    fixedPaths.push_back(std::string(kCertDir) + "/" + name);
    fixedPaths.push_back(std::string(kCertDot1xDir) + "/" + name);
  } else if (kind >= 0 && kind < kFixedKinds) {
    fixedPaths.push_back(kCertFiles[kind]);
  } else {
    return -1;
  }
  bool card = certCardBackupActive();
  int result = -1;
  for (const std::string& fixed : fixedPaths) {
    result = unlink(boardPath(fixed).c_str());
    if (card) {
      std::string copy = cardPathOf(fixed.c_str());
      if (!copy.empty()) unlink(boardPath(copy).c_str());
    }
  }
  return result;
}

int replaceCertFile(const std::string& boardTemp, const char* fixedTarget) {
  const std::string target = boardPath(fixedTarget);
  if (!syncFileContent(boardTemp.c_str()) || rename(boardTemp.c_str(), target.c_str()) != 0) {
    perror(fixedTarget);
    unlink(boardTemp.c_str());
    return 0;
  }
  syncDirectoryOf(target.c_str());
  return 1;
}

int writeCertFileWith(const std::string& boardFile, int mask, const std::function<int(BIO*)>& write) {
  unlink(boardFile.c_str());
  mode_t old = umask(mode_t(mask));
  BIO* out = BIO_new_file(boardFile.c_str(), "w");
  umask(old);
  if (out == nullptr) {
    printf("Error opening file %s\n", boardFile.c_str());
    return 0;
  }
  int ok = write(out);
  if (BIO_free(out) != 1) ok = 0;
  if (!ok) unlink(boardFile.c_str());
  return ok;
}

std::string certTempPath(int kind) { return certFilePath(kind) + ".new"; }

int replaceCertPair(int keyKind, int certKind) {
  if (certFileName(keyKind) == nullptr || certFileName(certKind) == nullptr || keyKind == certKind) return 0;
  const std::string keyTemp = certTempPath(keyKind);
  const std::string certTemp = certTempPath(certKind);
  const std::string key = certFilePath(keyKind);
  const std::string cert = certFilePath(certKind);
  // One pair change at a time: the marker has one name.
  cert::Hold hold;
  const bool flushed = syncFileContent(keyTemp.c_str()) && syncFileContent(certTemp.c_str());
  if (flushed) pairStep(CertPairStep::kFlushed);
  if (!flushed || !writePairMarker(keyKind, certKind)) {
    perror(certFileName(certKind));
    unlink(keyTemp.c_str());
    unlink(certTemp.c_str());
    return 0;
  }
  pairStep(CertPairStep::kMarked);
  const std::string marker = boardPath(kPairMarker);
  if (rename(keyTemp.c_str(), key.c_str()) != 0) {
    // Nothing replaced yet: the change is called off, marker first.
    perror(certFileName(keyKind));
    unlink(marker.c_str());
    syncDirectoryOf(marker.c_str());
    unlink(keyTemp.c_str());
    unlink(certTemp.c_str());
    return 0;
  }
  pairStep(CertPairStep::kKeyReplaced);
  if (rename(certTemp.c_str(), cert.c_str()) != 0) {
    // The new key is in place: the marker stays, so that the next start
    // puts its certificate beside it.
    perror(certFileName(certKind));
    syncDirectoryOf(cert.c_str());
    return 0;
  }
  syncDirectoryOf(cert.c_str());
  pairStep(CertPairStep::kCertReplaced);
  unlink(marker.c_str());
  syncDirectoryOf(marker.c_str());
  return 1;
}

int settleCertPairChange() {
  const std::string marker = boardPath(kPairMarker);
  unlink(markerTempPath().c_str());
  int kinds[2];
  if (readPairMarker(marker, kinds) != 2) {
    // No change was under way past its marker (the marker is only ever put
    // in place whole): what a change wrote before it belongs to no pair.
    for (int kind = 0; kind < kFixedKinds; kind++) unlink(certTempPath(kind).c_str());
    if (unlink(marker.c_str()) == 0) syncDirectoryOf(marker.c_str());
    return 0;
  }
  for (int kind : kinds) {
    const std::string temp = certTempPath(kind);
    // A temporary file already renamed is gone: that half is done.
    if (access(temp.c_str(), F_OK) == 0) rename(temp.c_str(), certFilePath(kind).c_str());
  }
  syncDirectoryOf(marker.c_str());
  unlink(marker.c_str());
  syncDirectoryOf(marker.c_str());
  printf("Certificates: the change of %s and %s that a stop cut short is completed.\n", certFileName(kinds[0]),
         certFileName(kinds[1]));
  return 1;
}

void setCertPairStepHookForTest(void (*hook)(CertPairStep step)) { pairStepHook = hook; }

void setCertHooks(const CertHooks& value) { hooks = value; }

CertHooks certHooks() { return hooks; }

bool certCardBackupActive() {
  if ((uint32_t(settings().getInt("sw_features", 0)) & kFeatureSdCard) == 0) return false;
  if (!settings().isTrue("autoSync")) return false;
  return hooks.sdCardState != nullptr && hooks.sdCardState() == 3;
}

int backupCertToSdCard(const char* fixedPath) {
  if (fixedPath == nullptr || !certCardBackupActive()) return 0;
  std::string copy = cardPathOf(fixedPath);
  if (copy.empty()) return 0;
  std::string dest = boardPath(copy);
  size_t slash = dest.rfind('/');
  if (slash != std::string::npos) makeDirs(dest.substr(0, slash));
  int result = copyFile(boardPath(fixedPath).c_str(), dest.c_str(), false);
  if (result) writeDeviceInfoLog(boardPath(kCardDir).c_str());
  return result;
}

void certFilesChanged() {
  if (settings().isTrue("wdav_bupauto") && hooks.startWebDavBackup != nullptr) hooks.startWebDavBackup();
}

int forEachCertificateFile(int (*fn)(const char* fixedPath, void* context), void* context) {
  for (int kind : kCardKinds) {
    if (fileSize(boardPath(kCertFiles[kind]).c_str()) < 0) continue;
    if (!fn(kCertFiles[kind], context)) return 0;
  }
  for (const char* dir : {kCertDir, kCertDot1xDir}) {
    for (const std::string& file : caFilesIn(boardPath(dir))) {
      if (!fn(fixedOf(file).c_str(), context)) return 0;
    }
  }
  sync();
  return 1;
}

int restoreCertificates(const char* boardDir) {
  if (boardDir == nullptr) return 0;
  std::string dir = boardDir;
  for (int kind : kCardKinds) {
    const char* base = strrchr(kCertFiles[kind], '/') + 1;
    std::string source = dir + "/" + base;
    if (fileSize(source.c_str()) < 0) continue;
    copyInto(source, kCertFiles[kind], kind == CERT_IMPORTED_KEY || kind == CERT_REQUEST_KEY);
  }
  for (const std::string& file : caFilesIn(dir)) {
    std::string target = std::string(kCertDir) + file.substr(file.rfind('/'));
    copyInto(file, target.c_str(), false);
  }
  std::string dot1x = dir + "/802.1x";
  for (const std::string& file : caFilesIn(dot1x)) {
    makeDirs(boardPath(kCertDot1xDir));
    std::string target = std::string(kCertDot1xDir) + file.substr(file.rfind('/'));
    if (!copyInto(file, target.c_str(), false)) return 0;
  }
  return 1;
}

bool listCaCertFiles(const char* fixedDir, std::vector<std::string>* boardPaths) {
  return globCaFiles(boardPath(fixedDir), GLOB_ERR, boardPaths);
}

namespace cert {

// Recursive: a certificate page holds it from its handler to the end of
// its template, and the parses and deletions it calls take it again.
pthread_mutex_t mtx = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

void lock() {
  for (;;) {
    int rc = pthread_mutex_trylock(&mtx);
    if (rc == 0) return;
    if (rc != EBUSY) {
      errno = rc;
      printf("%s lock cert::mtx failed?!:%m\n", "lock");
      return;
    }
    Task* task = currentTask();
    if (task != nullptr) {
      task->wait(20);
    } else {
      usleep(2000);
    }
  }
}

void unlock() {
  int rc = pthread_mutex_unlock(&mtx);
  if (rc != 0) {
    errno = rc;
    printf("%s unlock cert::mtx failed?!:%m\n", "unlock");
  }
}

}  // namespace cert
}  // namespace zeq
