#include "web/cert_page_lock.h"

#include <memory>

#include "core/cert_files.h"
#include "web/page_context.h"

namespace zeq {

namespace {

class CertLockHold : public PageContext::Hold {
 public:
  CertLockHold() { cert::lock(); }
  ~CertLockHold() override { cert::unlock(); }
  CertLockHold(const CertLockHold&) = delete;
  CertLockHold& operator=(const CertLockHold&) = delete;
};

}  // namespace

void holdCertLock(PageContext& page) { page.holdUntilExpanded(std::make_unique<CertLockHold>()); }

}  // namespace zeq
