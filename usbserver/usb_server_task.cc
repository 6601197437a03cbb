#include "usbserver/device_table.h"
#include "usbserver/usb_server_task.h"

#include <sys/epoll.h>

#include <utility>

#include "core/heat_control.h"
#include "core/listen_config.h"
#include "core/net_interface.h"
#include "core/owned_connection.h"
#include "core/settings.h"
#include "core/tcp.h"
#include "core/ticks.h"
#include "params/product_info.h"
#include "usbserver/port_numbering.h"
#include "usbserver/port_power.h"
#include "usbserver/power_limit.h"
#include "usbserver/usb_client_task.h"
#include "usbserver/usb_device.h"
#include "usbserver/usb_startup.h"

namespace zeq {

EpollEntry listenerWatchTable[kListenerSlots][2];

namespace {

constexpr int kServerPollMs = 1000;
// Clients taken from the queue of a listener about to close, at most.
constexpr int kMaxDrainedClients = 64;
constexpr uint64_t kHeatTicks = 100;

void clearRow(EpollEntry& row) { row = {nullptr, nullptr, -1}; }

struct WatchTableInit {
  WatchTableInit() {
    for (auto& slot : listenerWatchTable) {
      for (auto& row : slot) clearRow(row);
    }
  }
} watchTableInit;

}  // namespace

void dropListenerWatcher(Task* task) {
  for (auto& slot : listenerWatchTable) {
    for (auto& row : slot) {
      if (row.owner == task) clearRow(row);
    }
  }
}

int onListenerReadable(EpollEntry* watcher, uint32_t) {
  if (watcher == nullptr || watcher->owner == nullptr) return -1;
  static_cast<UsbServerTask*>(watcher->owner)->acceptClient(watcher->fd);
  return 0;
}

UsbServerTask::UsbServerTask() : Task("UsbSrvd") {
  dropListenerWatcher(this);
  startUsbDeviceLayer();
}

UsbServerTask::~UsbServerTask() {
  closeListeners();
  for (int i = 0; i < maxDevices && i < kUsbDeviceTableSize; i++) {
    if (usbDevices[i].state != USB_EMPTY) usbDevices[i].clear();
  }
}

int UsbServerTask::onMessage(const TaskMessage& message) {
  if (message.flags & TASK_MSG_RECONFIGURE) reconfigure_ = true;
  return int(message.flags & ~uint32_t(TASK_MSG_RECONFIGURE));
}

bool usbListenSpec(NetInterface* iface, int slot, int kind, ListenSpec* out) {
  Settings& s = settings();
  int port = 0;
  if (kind == kPlainListener) {
    port = s.isTrue("tql_sec") ? 0 : s.getInt("tql_port", 0);
  } else if (kind == kTlsListener) {
    port = s.getInt("tql_sslport", 0);
  }
  return buildListenSpec(iface, slot, port, out);
}

int UsbServerTask::openListeners() {
  slotCount_ = usbPortCount() + 2;
  if (slotCount_ > kListenerSlots) slotCount_ = kListenerSlots;
  int open = 0;
  for (int slot = 0; slot < kListenerSlots; slot++) {
    for (int kind : {kPlainListener, kTlsListener}) {
      ListenSpec spec;
      const bool wanted = slot < slotCount_ && usbListenSpec(mainInterface, slot, kind, &spec);
      if (wanted) clientMaxseg_ = spec.maxseg;
      ListenerSlot& listeners = listeners_[slot][kind];
      const ListenerSlot::Change change = listeners.update(
          this, wanted ? &spec : nullptr,
          [this, slot, kind](TcpConnection* old) { retireListener(slot, kind, old, true); });
      if (change == ListenerSlot::Change::kOpened || change == ListenerSlot::Change::kReplaced) {
        TcpConnection* listener = listeners.listener();
        EpollEntry& row = listenerWatchTable[slot][kind];
        row = {this, onListenerReadable, listener->fd()};
        if (addEpoll(&row, EPOLLIN) != 0) {
          clearRow(row);
          listeners.close(nullptr);
        }
      }
      if (listeners.listener() != nullptr) open++;
    }
  }
  return open > 0 ? 1 : 0;
}

void UsbServerTask::retireListener(int slot, int kind, TcpConnection* listener, bool drain) {
  int drained = 0;
  while (drain && drained < kMaxDrainedClients && acceptFrom(listener, kind == kTlsListener)) drained++;
  removeEpoll(listener->fd());
  clearRow(listenerWatchTable[slot][kind]);
}

void UsbServerTask::closeListeners() {
  for (int slot = 0; slot < kListenerSlots; slot++) {
    for (int kind : {kPlainListener, kTlsListener}) {
      listeners_[slot][kind].close(
          [this, slot, kind](TcpConnection* old) { retireListener(slot, kind, old, false); });
    }
  }
}

void UsbServerTask::acceptClient(int fd) {
  for (int slot = 0; slot < kListenerSlots; slot++) {
    for (int kind : {kPlainListener, kTlsListener}) {
      TcpConnection* listener = listeners_[slot][kind].listener();
      if (listener != nullptr && listener->fd() == fd) {
        acceptFrom(listener, kind == kTlsListener);
        return;
      }
    }
  }
}

bool UsbServerTask::acceptFrom(TcpConnection* listener, bool secure) {
  OwnedConnection client(listener->acceptClient(0));
  if (client == nullptr) return false;
  // A TLS client is handshaken by its own task.
  client->setState(secure ? ConnectionState::kAccepted : ConnectionState::kConnected);
  // Too many clients: this one is ended as it goes out of scope.
  if (SrvPrcs > 2 * usbPortCount()) return true;
  client->setNoDelay();
  if (clientMaxseg_ > 0) client->setMaxSegment(clientMaxseg_);
  UsbClientTask* task = new UsbClientTask(std::move(client));
  if (task->start(0x8000) < 0) delete task;
  return true;
}

int UsbServerTask::plainPort(int slot) const {
  const TcpConnection* listener =
      slot >= 0 && slot < kListenerSlots ? listeners_[slot][kPlainListener].listener() : nullptr;
  return listener != nullptr ? listener->port() : 0;
}

int UsbServerTask::tlsPort(int slot) const {
  const TcpConnection* listener =
      slot >= 0 && slot < kListenerSlots ? listeners_[slot][kTlsListener].listener() : nullptr;
  return listener != nullptr ? listener->port() : 0;
}

void UsbServerTask::run() {
  // The ports come on only once the GPIO device has finished its start-up.
  requestUsbPortsOn(this);
  openListeners();
  uint32_t product = productInfo().hw_project;
  if (product != 305 && product != 307) MinMMap = 0;

  uint64_t lastHeat = 0, lastPowerCheck = 0;
  bool first = true;
  for (;;) {
    pollEvents(kServerPollMs);
    uint64_t now = nowTicks();
    if (first || now - lastHeat >= kHeatTicks) {
      heatControl();
      lastHeat = now;
    }
    if (first || now - lastPowerCheck >= kPowerCheckTicks) {
      runPowerLimitCheck(now);
      lastPowerCheck = now;
    }
    // The hourly system-monitor entry joins here with the system
    // information.
    first = false;
    if (reconfigure_.exchange(false)) openListeners();
  }
}

}  // namespace zeq
