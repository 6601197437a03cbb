#include "web/https_only.h"

#include "core/paths.h"
#include "core/settings.h"
#include "core/small_files.h"

namespace zeq {

bool plainHttpRefused(bool overTls) {
  if (overTls || settings().isTrue("http_allowed")) return false;
  return fileSize(boardPath("/etc/certs/cert_pkey.pem").c_str()) >= 0 ||
         fileSize(boardPath("/etc/certs/cert_fsrv.pem").c_str()) >= 0;
}

}  // namespace zeq
