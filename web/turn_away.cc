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

// |ticks| 0: only what the socket takes now.
void writeBusyPage(TcpConnection* client, int ticks) {
  char page[1024];
  const int length = formatStatusPage(503, false, false, StatusPageText(), page, sizeof page);
  if (length > 0) client->writeAll(page, length, ticks, ticks == 0);
}

// The one task that answers turned-away TLS clients; the slot is free again
// when it ends, on every path.
class TurnAwayTask : public Task {
 public:
  explicit TurnAwayTask(OwnedConnection client) : Task("HTTP_503"), client_(std::move(client)) {
    client_->setOwner(this);
  }
  ~TurnAwayTask() override {
    client_.reset();
    helperBusy = false;
  }

  void run() override {
    if (client_->tlsAccept(kHandshakeTicks)) writeBusyPage(client_.get(), kPageWriteTicks);
  }

 private:
  OwnedConnection client_;
};

}  // namespace

void turnAway(OwnedConnection client, int kind) {
  if (kind != LISTENER_HTTPS) {
    writeBusyPage(client.get(), 0);
    return;
  }
  if (kTaskSlots - countAliveTasks() <= kSlotsLeftFree) return;
  bool idle = false;
  if (!helperBusy.compare_exchange_strong(idle, true)) return;
  auto helper = std::make_unique<TurnAwayTask>(std::move(client));
  if (helper->start(0x8000) >= 0) helper.release();  // its thread's now
}

}  // namespace zeq
