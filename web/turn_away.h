// Turning away a connection no request task may serve: the 503 page, then
// the close. The web server's listener calls it and must never wait on a
// client, or one slow client would stall every accept behind it. Over plain
// HTTP the page goes out as far as the socket takes it at once. Over TLS the
// page needs a handshake first: one helper task does it with a bounded
// wait, and a connection that finds the helper busy is closed at once.
#ifndef ZEQ_WEB_TURN_AWAY_H_
#define ZEQ_WEB_TURN_AWAY_H_

#include "core/owned_connection.h"

namespace zeq {

// Takes |client| (accepted on a listener of |kind|, LISTENER_HTTP or
// LISTENER_HTTPS) and returns without waiting on it.
void turnAway(OwnedConnection client, int kind);

}  // namespace zeq

#endif  // ZEQ_WEB_TURN_AWAY_H_
