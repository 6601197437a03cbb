#include "web/web_application.h"

#include <stdio.h>

#include <string>

#include "core/paths.h"
#include "core/run_state.h"
#include "params/product_info.h"
#include "web/page_table.h"
#include "web/session_table.h"

namespace zeq {

namespace {

constexpr char kSessionFile[] = "/var/sessions.raw";

}  // namespace

WebApplication::WebApplication() : PageRegistry(pageTable, kPageTableRows) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  sessionTable().load(boardPath(kSessionFile).c_str(), warmStarts);
}

WebApplication::~WebApplication() { saveSessions(); }

void WebApplication::saveSessions() {
  if (saved_) return;
  saved_ = true;
  sessionTable().save(boardPath(kSessionFile).c_str());
}

const char* WebApplication::productName() { return productInfo().product_name; }

}  // namespace zeq
