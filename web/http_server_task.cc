#include "web/http_server_task.h"

#include <errno.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "core/listen_config.h"
#include "core/net_interface.h"
#include "core/settings.h"
#include "core/tcp.h"
#include "core/ticks.h"
#include "web/http_request.h"
#include "web/page_registry.h"
#include "web/peer_share.h"
#include "web/turn_away.h"
#include "web/web_application.h"

namespace zeq {
namespace {

// The pause after accept ran out of descriptors, so the loop does not spin.
constexpr useconds_t kDescriptorBackoffUs = 100000;
// A burst of connections (a browser's parallel fetches, or a host beyond
// its share that is turned away) waits in the listen queue while "HTTPD"
// works through it, instead of having its handshakes dropped and retried a
// second later.
constexpr int kListenBacklog = 64;
// Connections taken per wake-up of a listener, so that one busy listener
// does not keep the others and the task's messages waiting.
constexpr int kAcceptsPerWakeUp = 16;
// How often connections waiting for a task look for one: often enough that
// the wait for a task just freed is short against a page load.
constexpr int kWaitingPollMs = 10;

}  // namespace

HttpServerTask::HttpServerTask(int httpPort, int httpsPort, int ippPort, NetInterface* iface,
                               WebApplication* application)
    : Task("HTTPD"), ports_{httpPort, httpsPort, ippPort}, iface_(iface), application_(application) {
  if (httpPort < 0 && httpsPort < 0) perror("HTTPD stopps, no ports are specified?!");
}

HttpServerTask::~HttpServerTask() {
  closeListeners();
  // The sessions are kept for a warm start even while request tasks still
  // use the registry (the wiring keeps it for them).
  if (application_ != nullptr) application_->saveSessions();
}

int HttpServerTask::onMessage(const TaskMessage& message) {
  if (message.flags & TASK_MSG_RECONFIGURE) rebuild_ = true;
  return int(message.flags & ~uint32_t(TASK_MSG_RECONFIGURE));
}

void HttpServerTask::netOpen() {
  slotCount_ = settings().isTrue("ipvlan_mgmt") ? kHttpSlots : 1;
  for (int slot = 0; slot < kHttpSlots; slot++) {
    for (int kind = 0; kind < 2; kind++) {
      ListenSpec spec;
      const bool wanted = slot < slotCount_ && ports_[kind] > 0 && iface_ != nullptr &&
                          listenerWanted(ListenerRole::kManagement, slot) &&
                          buildListenSpec(iface_, slot, ports_[kind], &spec);
      spec.backlog = kListenBacklog;
      Watch& watch = watches_[slot][kind];
      ListenerSlot& listeners = listeners_[slot][kind];
      const ListenerSlot::Change change = listeners.update(
          this, wanted ? &spec : nullptr,
          [this, &watch](TcpConnection* old) { retireListener(watch, old, true); });
      if (change == ListenerSlot::Change::kKept) {
        if (watch.listener != nullptr) watch.maxseg = spec.maxseg;
        continue;
      }
      if (change != ListenerSlot::Change::kOpened && change != ListenerSlot::Change::kReplaced) continue;
      TcpConnection* listener = listeners.listener();
      watch.entry = {this, onListenerReadable, listener->fd()};
      watch.server = this;
      watch.listener = listener;
      watch.kind = kind;
      watch.maxseg = spec.maxseg;
      if (addEpoll(&watch.entry, EPOLLIN) != 0) {
        listeners.close(nullptr);
        watch = {};
      }
    }
  }
}

void HttpServerTask::retireListener(Watch& watch, TcpConnection* listener, bool drain) {
  if (drain && watch.listener == listener) {
    for (int i = 0; i < kListenBacklog; i++) {
      acceptConnection(listener, watch.kind, watch.maxseg);
      if (queueEmpty_) break;
    }
  }
  removeEpoll(listener->fd());
  watch = {};
}

void HttpServerTask::closeListeners() {
  for (int slot = 0; slot < kHttpSlots; slot++) {
    for (int kind = 0; kind < 2; kind++) {
      Watch& watch = watches_[slot][kind];
      listeners_[slot][kind].close(
          [this, &watch](TcpConnection* old) { retireListener(watch, old, false); });
    }
  }
}

int HttpServerTask::listeningPort(int slot, int kind) const {
  if (slot < 0 || slot >= kHttpSlots || kind < 0 || kind > 1) return 0;
  const TcpConnection* listener = watches_[slot][kind].listener;
  return listener != nullptr ? listener->port() : 0;
}

int HttpServerTask::onListenerReadable(EpollEntry* entry, uint32_t) {
  Watch* watch = reinterpret_cast<Watch*>(entry);
  for (int i = 0; i < kAcceptsPerWakeUp; i++) {
    watch->server->acceptConnection(watch->listener, watch->kind, watch->maxseg);
    if (watch->server->queueEmpty_) break;
  }
  return 0;
}

int HttpServerTask::acceptConnection(TcpConnection* listener, int kind, int maxseg) {
  OwnedConnection client(new TcpConnection(this, listener->iface(), listener->vlan()));
  // The listener does not block: a client that went away before this
  // accept leaves nothing to wait for.
  queueEmpty_ = !client->accept(*listener);
  if (queueEmpty_) {
    const int error = errno;
    client.reset();
    if (error == EMFILE || error == ENFILE) usleep(kDescriptorBackoffUs);
    return 0;
  }
  client->setState(kind == LISTENER_HTTPS ? ConnectionState::kAccepted : ConnectionState::kConnected);
  client->setNoDelay();
  if (maxseg > 0) client->setMaxSegment(maxseg);
  if (!waiting_.empty()) serveWaiting();  // those waiting come first
  const int id = startRequestTask(client, kind);
  if (id != 0) return id;
  if (!waiting_.add(client, kind, nowTicks())) turnAway(std::move(client), kind);
  return 0;
}

int HttpServerTask::startRequestTask(OwnedConnection& client, int kind) {
  PeerShare share;
  if (mayStartRequestTask()) share = PeerShare::take(client->peer());
  if (!share.held()) return 0;
  auto task = std::make_unique<HttpRequestTask>(std::move(client), kind, std::move(share));
  // A task that could not start closes the connection as it goes.
  const int id = task->start(0x8000);
  if (id < 0) return -1;
  task.release();  // its thread's now
  return id;
}

void HttpServerTask::serveWaiting() {
  waiting_.serve(
      nowTicks(),
      [this](OwnedConnection& client, int kind) { return startRequestTask(client, kind) != 0; },
      turnAway);
}

void HttpServerTask::run() {
  netOpen();
  for (;;) {
    // A waiting connection is offered the tasks that end meanwhile.
    pollEvents(waiting_.empty() ? 1000 : kWaitingPollMs);
    if (!waiting_.empty()) serveWaiting();
    if (rebuild_.exchange(false)) netOpen();
  }
}

}  // namespace zeq
