#include "web/login_page.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/ticks.h"
#include "core/ip_address.h"
#include "core/logger.h"
#include "core/message_catalog.h"
#include "core/settings.h"
#include "core/tcp.h"
#include "web/page_context.h"
#include "web/login_limits.h"
#include "web/page_registry.h"
#include "web/response_writer.h"
#include "web/session_cookie.h"
#include "web/session_table.h"

namespace zeq {

namespace {

constexpr char kUnit[] = "custom";

// Lines of failures and refusals are written whenever monitoring is on;
// the others only with the access category.
#define LOG_ALWAYS(...)                                                \
  do {                                                                 \
    if (settings().isTrue("monitoring")) {                             \
      mprintf(ERR | ACC, kUnit, __LINE__, __VA_ARGS__);                \
    }                                                                  \
  } while (0)

const char* const kWrongPassword[] = {
    "Failed login: incorrect password for user %s.",
    "Failed login: incorrect password for USB Manager %s.",
    "Failed login: incorrect password for administrator %s.",
};

int64_t now() { return int64_t(nowTicks()); }

LoginClient clientOf(const PageContext& page) {
  TcpConnection* connection = page.connection();
  return connection != nullptr ? LoginClient::of(connection->peer()) : LoginClient();
}

std::string peerText(const PageContext& page) {
  TcpConnection* connection = page.connection();
  if (connection == nullptr) return "?";
  char text[IpAddress::kTextSize];
  connection->peer().toText(text);
  return text;
}

// A failed attempt: counted, and a lock-out logged once when it begins.
void countFailure(const PageContext& page) {
  int failures = 0;
  const int64_t lock = loginLimits().failed(clientOf(page), now(), &failures);
  if (lock > 0) {
    LOG_ALWAYS("Login refused for %s for %d s after %d failed attempts.", peerText(page).c_str(),
               int(lock / 100), failures);
  }
}

}  // namespace

bool samePassword(const char* given, const char* expected) {
  unsigned char a[SHA256_DIGEST_LENGTH], b[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(given), strlen(given), a);
  SHA256(reinterpret_cast<const unsigned char*>(expected), strlen(expected), b);
  return CRYPTO_memcmp(a, b, sizeof a) == 0;
}

PageResult loginPage(const HttpRequest&, PageContext& page, ResponseWriter& response) {
  Settings& s = settings();
  if (!s.isTrue("sessKeys")) {
    MLOG(ACC, kUnit, "free access");
    response.redirectTo("/start.html", false, nullptr);
    return PageResult::pageFile();
  }
  const char* action = page.getFormValue("action");
  if (action == nullptr || strcmp(action, "set") != 0) {
    page.setPageVar("Che", "1");
    return PageResult::pageFile();
  }
  const char* name = page.getFormValue("name");
  const char* password = page.getFormValue("pwd");
  if (loginLimits().lockedFor(clientOf(page), now()) > 0) {
    page.setPageVar("ErrMsg", getmuText("Too many failed logins. Please try again later."));
    return PageResult::pageFile();
  }
  int account = -1;
  for (int candidate : {ACCOUNT_ADMIN, ACCOUNT_USB_MANAGER, ACCOUNT_USER}) {
    if (name != nullptr && s.text(accountNameParam(candidate)) == name) {
      account = candidate;
      break;
    }
  }
  const char* shownName = name != nullptr ? name : "";
  if (account < 0) {
    page.setPageVar(
        "ErrMsg", getmuText("The user name is incorrect. Type your user name and password again."));
    LOG_ALWAYS("Failed login: user %s does not exist.", shownName);
    countFailure(page);
    return PageResult::pageFile();
  }
  if (password == nullptr ||
      !samePassword(password, s.text(accountPasswordParam(account)).c_str())) {
    page.setPageVar(
        "ErrMsg",
        getmuText("The password is incorrect. Check your user name, then type your password again."));
    page.setPageVar("Che", account == ACCOUNT_ADMIN ? "1" : account == ACCOUNT_USB_MANAGER ? "2" : "3");
    MLOG(ACC, kUnit, kWrongPassword[account - ACCOUNT_USER], shownName);
    countFailure(page);
    return PageResult::pageFile();
  }
  SessionView view;
  if (sessionTable().allocate(account, account, &view) < 0) {
    page.setPageVar(
        "ErrMsg", getmuText("The maximum number of users has been reached. Please try again later."));
    LOG_ALWAYS("Access denied for \"%s\", user limit reached", shownName);
    return PageResult::pageFile();
  }
  loginLimits().succeeded(clientOf(page));
  char cookie[128];
  snprintf(cookie, sizeof cookie, "Set-Cookie: %s=%s; PATH=/; HttpOnly; SameSite=Strict%s",
           "SessKey", view.key, page.overTls() ? "; Secure" : "");
  MLOG(ACC, kUnit, "Access granted for \"%s\"", shownName);
  response.redirectTo("/start.html", false, cookie);
  return PageResult::pageFile();
}

PageResult logoutPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  char key[kSessionKeyLength + 1];
  if (findSessionCookie(textOf(request.cookie), key) && sessionTable().find(key, true) >= 0) {
    sessionTable().close(key);
  }
  page.vars().clear();
  return show_page(page, response, "/index.html");
}

}  // namespace zeq
