#include "web/cert_8021x_vars.h"

#include <string.h>

#include <string>
#include <vector>

#include "core/cert_files.h"
#include "core/cert_info.h"
#include "core/cert_parse.h"
#include "web/page_context.h"

namespace zeq {

int setCert8021xVars(PageContext& page) {
  // The parses refill the one CertInfo; the values are copied out before
  // anyone else may parse.
  cert::Hold hold;
  std::vector<std::string> paths;
  listCaCertFiles(kCertDot1xDir, &paths);
  int count = 0;
  for (const std::string& found : paths) {
    const char* path = found.c_str();
    const char* name = strrchr(path, '/') + 1;
    if (!parseCertificate(CERT_CA, path)) {
      // A broken trust entry goes, with the certificate it names.
      deleteCertFile(CERT_CA, name);
      continue;
    }
    if (certSubjectHash.load() != certIssuerHash.load()) continue;
    count++;
    char value[300];
    if (certWebValue(CERT_CA, "cn", value, sizeof value) > 0) page.setPageVarIndexed("CAcertCN_", count, value);
    page.setPageVarIndexedf("CAcertOHash_", count, "%08lx", certSubjectHash.load());
    if (certWebValue(CERT_CA, "end", value, sizeof value) > 0) page.setPageVarIndexed("CAcertExp_", count, value);
  }
  page.setPageVarf("CAcerts#", "%d", count);
  return 1;
}

}  // namespace zeq
