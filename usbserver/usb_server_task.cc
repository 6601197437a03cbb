#include "usbserver/device_table.h"
#include "usbserver/usb_server_task.h"

#include <sys/epoll.h>

#include "core/heat_control.h"
#include "core/listen_config.h"
#include "core/net_interface.h"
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
  int opened = 0;
  for (int slot = 0; slot < slotCount_; slot++) {
    TcpConnection** listeners[2] = {&plainListener_[slot], &tlsListener_[slot]};
    for (int kind : {kPlainListener, kTlsListener}) {
      ListenSpec spec;
      if (!usbListenSpec(mainInterface, slot, kind, &spec)) continue;
      clientMaxseg_ = spec.maxseg;
      TcpConnection* listener = TcpConnection::create_listener(this, spec);
      if (listener == nullptr) continue;  // the other slots still get theirs
      EpollEntry& row = listenerWatchTable[slot][kind];
      row = {this, onListenerReadable, listener->fd};
      if (addEpoll(&row, EPOLLIN) != 0) {
        clearRow(row);
        listener->disconnect();
        delete listener;
        continue;
      }
      *listeners[kind] = listener;
      opened++;
    }
  }
  return opened > 0 ? 1 : 0;
}

void UsbServerTask::closeListeners() {
  for (int slot = 0; slot < kListenerSlots; slot++) {
    TcpConnection** listeners[2] = {&plainListener_[slot], &tlsListener_[slot]};
    for (int kind = 0; kind < 2; kind++) {
      TcpConnection*& listener = *listeners[kind];
      if (listener == nullptr) continue;
      removeEpoll(listener->fd);
      listener->disconnect();
      delete listener;
      listener = nullptr;
      clearRow(listenerWatchTable[slot][kind]);
    }
  }
}

void UsbServerTask::acceptClient(int fd) {
  TcpConnection* listener = nullptr;
  bool secure = false;
  for (int slot = 0; slot < kListenerSlots && listener == nullptr; slot++) {
    if (plainListener_[slot] != nullptr && plainListener_[slot]->fd == fd) {
      listener = plainListener_[slot];
    } else if (tlsListener_[slot] != nullptr && tlsListener_[slot]->fd == fd) {
      listener = tlsListener_[slot];
      secure = true;
    }
  }
  if (listener == nullptr) return;
  TcpConnection* client = listener->accept_client(0);
  if (client == nullptr) return;
  // A TLS client is handshaken by its own task.
  client->state = secure ? CONN_ACCEPTED : CONN_CONNECTED;
  if (SrvPrcs > 2 * usbPortCount()) {
    client->disconnect();
    delete client;
    return;
  }
  client->set_nagleon();
  if (clientMaxseg_ > 0) client->set_maxseg(clientMaxseg_);
  UsbClientTask* task = new UsbClientTask(client);
  if (task->start(0x8000) < 0) delete task;
}

int UsbServerTask::plainPort(int slot) const {
  return slot >= 0 && slot < kListenerSlots && plainListener_[slot] ? plainListener_[slot]->port : 0;
}

int UsbServerTask::tlsPort(int slot) const {
  return slot >= 0 && slot < kListenerSlots && tlsListener_[slot] ? tlsListener_[slot]->port : 0;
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
    if (reconfigure_.exchange(false)) {
      closeListeners();
      openListeners();
    }
  }
}

}  // namespace zeq
