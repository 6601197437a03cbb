// The web application: the registry over the page table that "HTTPD" keeps
// while it runs. It takes the login sessions a warm start left in
// "/var/sessions.raw" when it is built and saves them there when it goes.
#ifndef ZEQ_WEB_WEB_APPLICATION_H_
#define ZEQ_WEB_WEB_APPLICATION_H_

#include "web/page_registry.h"

namespace zeq {

class WebApplication : public PageRegistry {
 public:
  WebApplication();
  ~WebApplication() override;
  const char* productName() override;
  // Saves the sessions now (once; the destructor then does not).
  void saveSessions();

 private:
  bool saved_ = false;
};

}  // namespace zeq

#endif  // ZEQ_WEB_WEB_APPLICATION_H_
