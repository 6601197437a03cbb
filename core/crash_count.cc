#include "core/crash_count.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/paths.h"

namespace zeq {
namespace {

bool writeText(const std::string& path, const char* text) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) {
    perror(path.c_str());
    return false;
  }
  bool ok = fputs(text, f) >= 0;
  if (fclose(f) != 0) ok = false;
  if (!ok) perror(path.c_str());
  return ok;
}

}  // namespace

int warmStartsFrom(const char* kickOff) { return kickOff == nullptr ? -1 : atoi(kickOff); }

CrashAccount accountCrashes(const std::string& crashesPath, const std::string& alivePath) {
  CrashAccount account;
  if (FILE* f = fopen(crashesPath.c_str(), "r")) {
    int n = 0;
    if (fscanf(f, "%d", &n) == 1) account.crashCount = n;
    fclose(f);
  }
  struct stat st;
  if (stat(alivePath.c_str(), &st) != 0) {
    account.previousRunCrashed = false;
    writeText(alivePath, "1");
  } else {
    account.previousRunCrashed = true;
    account.crashCount++;
    char text[16];
    snprintf(text, sizeof text, "%d", account.crashCount);
    writeText(crashesPath, text);
  }
  return account;
}

CrashAccount accountCrashes() {
  return accountCrashes(boardPath("/var/crashes"), boardPath("/var/alive"));
}

void removeAliveFile() { unlink(boardPath("/var/alive").c_str()); }

}  // namespace zeq
