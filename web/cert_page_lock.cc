#include "web/cert_page_lock.h"

#include <memory>

#include "core/cert_files.h"
#include "web/page_context.h"

namespace zeq {

namespace {

// The certificate lock, kept until the page's template is expanded.
class CertLockHold : public PageContext::Hold {
  cert::Hold hold_;
};

}  // namespace

void holdCertLock(PageContext& page) { page.holdUntilExpanded(std::make_unique<CertLockHold>()); }

}  // namespace zeq
