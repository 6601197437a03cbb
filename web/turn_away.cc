#include "web/turn_away.h"

#include <atomic>
#include <memory>

#include "core/tcp.h"
#include "web/http_request.h"
#include "web/status_pages.h"

namespace zeq {
namespace {

// The helper's whole time for one handshake and for the page after it.
constexpr int kHandshakeTicks = 100;
constexpr int kPageWriteTicks = 100;
// The helper never takes the last task slots from the rest of the daemon.
constexpr int kSlotsLeftFree = 2;

std::atomic<bool> helperBusy{false};

struct ClosedOnExit {
  void operator()(TcpConnection* client) const {
    client->disconnect();
    delete client;
  }
};
using Client = std::unique_ptr<TcpConnection, ClosedOnExit>;

// |ticks| 0: only what the socket takes now.
void writeBusyPage(TcpConnection* client, int ticks) {
  char page[1024];
  const int length = formatStatusPage(503, false, false, StatusPageText(), page, sizeof page);
  if (length > 0) client->write_all(page, length, ticks, ticks == 0);
}

// The one task that answers turned-away TLS clients; the slot is free again
// when it ends, on every path.
class TurnAwayTask : public Task {
 public:
  explicit TurnAwayTask(TcpConnection* client) : Task("HTTP_503"), client_(client) {
    client_->setOwner(this);
  }
  ~TurnAwayTask() override {
    client_.reset();
    helperBusy = false;
  }

  void run() override {
    if (client_->tls_accept(kHandshakeTicks) == 1) writeBusyPage(client_.get(), kPageWriteTicks);
  }

 private:
  Client client_;
};

}  // namespace

void turnAway(TcpConnection* raw, int kind) {
  Client client(raw);
  if (kind != LISTENER_HTTPS) {
    writeBusyPage(client.get(), 0);
    return;
  }
  if (kTaskSlots - countAliveTasks() <= kSlotsLeftFree) return;
  bool idle = false;
  if (!helperBusy.compare_exchange_strong(idle, true)) return;
  TurnAwayTask* helper = new TurnAwayTask(client.release());
  if (helper->start(0x8000) < 0) delete helper;
}

}  // namespace zeq
