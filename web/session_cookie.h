// Finding the session key in a request's Cookie header: the cookie counts
// only when it is named exactly "SessKey" (at the start of the header or
// after ';' and blanks) and its value is exactly 16 letters and digits; the
// first such cookie wins, so "OldSessKey=..." or a cut key never matches.
#ifndef ZEQ_WEB_SESSION_COOKIE_H_
#define ZEQ_WEB_SESSION_COOKIE_H_

namespace zeq {

// Copies the key into |key| (17 bytes, terminated): true when one was found.
bool findSessionCookie(const char* header, char* key);

}  // namespace zeq

#endif  // ZEQ_WEB_SESSION_COOKIE_H_
