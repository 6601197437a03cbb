#include "core/message_catalog.h"

#include <libintl.h>
#include <locale.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <string>

#include "core/paths.h"
#include "core/task.h"

// The C library's catalogue generation: raising it drops the translations
// it has cached, so a changed LANGUAGE takes effect.
extern "C" int _nl_msg_cat_cntr;

namespace zeq {
namespace {

pthread_mutex_t catalogLock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> catalogBound{false};

// The zone file an unset TZ stands for, named as TZ names a file.
constexpr char kSystemZone[] = ":/etc/localtime";

}  // namespace

const char kMessageDomain[] = "ozt";

void initMessageCatalog() {
  // The C library ignores LANGUAGE while the messages locale is plain "C";
  // its UTF-8 variant behaves the same otherwise and lets LANGUAGE choose.
  if (setlocale(LC_MESSAGES, "C.UTF-8") == nullptr) setlocale(LC_MESSAGES, "");
  std::string directory = boardPath("/romfs/locale");
  pthread_mutex_lock(&catalogLock);
  bindtextdomain(kMessageDomain, directory.c_str());
  bind_textdomain_codeset(kMessageDomain, "UTF-8");
  textdomain(kMessageDomain);
  pthread_mutex_unlock(&catalogLock);
  catalogBound.store(true);
}

const char* getmuText(const char* text) {
  if (text == nullptr) return nullptr;
  if (!catalogBound.load()) initMessageCatalog();
  if (pthread_mutex_lock(&catalogLock) != 0) {
    printf("%s(%s) task:%s tryLocking....\n", "getmuText", text, currentTaskName());
    return text;
  }
  const char* translated = gettext(text);
  pthread_mutex_unlock(&catalogLock);
  return translated;
}

void reserveEnvironmentVariable(const char* name, const char* valueWhenAbsent) {
  if (getenv(name) == nullptr) setenv(name, valueWhenAbsent, 0);
}

void reserveEnvironment() {
  reserveEnvironmentVariable("TZ", kSystemZone);
  reserveEnvironmentVariable("LANGUAGE", "");
}

void selectLanguage(const char* value) {
  if (!catalogBound.load()) initMessageCatalog();
  pthread_mutex_lock(&catalogLock);
  // Replaced, never removed: see reserveEnvironmentVariable.
  setenv("LANGUAGE", value != nullptr ? value : "", 1);
  ++_nl_msg_cat_cntr;
  pthread_mutex_unlock(&catalogLock);
}

int setTimeZoneEnvironment(const char* tz) {
  pthread_mutex_lock(&catalogLock);
  int rc = setenv("TZ", tz != nullptr ? tz : kSystemZone, 1);
  tzset();
  pthread_mutex_unlock(&catalogLock);
  return rc;
}

}  // namespace zeq
