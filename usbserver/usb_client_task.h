// The client task "UsbSrvdPrcs": one per accepted connection of the USB
// server. It completes the TLS handshake when the connection came in on the
// TLS listener, runs the client protocol on its socket (client_requests.h), reaps
// the devices it owns, carries out pending resets, closes a connection idle
// for longer than `tql_heartbeat` and releases its devices at the end.
//
// One rule keeps device records and connections safe across threads: only
// the owner's thread closes a device it owns, frees its fd watcher and its
// URB wrappers, and sends its notices. Another client that takes a device
// over or closes it flags the record (releaseRequest) and wakes the owner,
// then waits a bounded time for the device to come free. Every write to a
// client connection holds that connection's write lock for the whole
// message (client_connection.h).
#ifndef ZEQ_USBSERVER_USB_CLIENT_TASK_H_
#define ZEQ_USBSERVER_USB_CLIENT_TASK_H_

#include <stdint.h>

#include <atomic>

#include "core/epoll_handler.h"
#include "core/task.h"
#include "usbserver/client_connection.h"
#include "usbserver/usb_device.h"

namespace zeq {

class TcpConnection;

// Client tasks in existence (the limit is counted on it) and those inside
// their protocol loop.
extern std::atomic<int> SrvPrcs;
extern std::atomic<int> activeClientTasks;

// The cipher of the latest TLS handshake, for the settings page.
void tqlCipherText(char* out, int size);

// What another client asks of a device's owner.
enum : uint8_t {
  RELEASE_NONE = 0,
  RELEASE_TAKE_OVER = 1,  // the owner gets notice 17, no reset
  RELEASE_CLOSE = 2,      // a close request of another client: release and reset
};

// Private message of the client tasks: "look at your release requests".
constexpr uint32_t TASK_MSG_USB_RELEASE = 0x20000;

class UsbClientTask : public Task {
 public:
  explicit UsbClientTask(TcpConnection* connection);
  ~UsbClientTask() override;
  void run() override;

  EpollHandler* handler() const { return handler_; }

 private:
  TcpConnection* connection_;
  EpollHandler* handler_ = nullptr;
  ClientSession session_;
};

// --- Device ownership (usable from any client thread). ---

// The task id of the client task owning device |index|, -1 for none.
int deviceOwnerTaskId(int index);
// Marks |index| as owned by the calling client task through |handler|,
// with |watcher| as its usbfs fd watcher; state 3.
void takeDeviceOwnership(int index, EpollHandler* handler, EpollHandler* watcher);

// In the owner's thread: ends the use of |index| the way a take-over or a
// vanished device does (URBs dropped, fd closed, notice 17, release
// reported, owner cleared, state 2).
void releaseDeviceFromOwner(int index, bool sendGoneNotice);
// In the owner's thread: the release of a close request (interfaces
// released, reset or port power-cycle by quirk, release reported, state 2).
void closeOwnedDevice(int index);

// Asks the owner of |index| (another client task) to let it go and waits up
// to |ticks| for the device to come free, serving the caller's own release
// requests meanwhile. True when the device is no longer in use by that owner.
bool requestDeviceRelease(int index, uint8_t kind, int ticks);

// Serves the release requests for the devices the calling task owns.
void serveReleaseRequests();

// Releases every device |handler| owns: reset (a failing one power-cycles
// the port), URBs dropped, fd closed, release reported, state 2.
void releaseAllOpenDevices(EpollHandler* handler);
// The pending resets: of the caller's own devices and of devices nobody
// owns; a device another client owns is left to that client.
void runPendingResets();

// Drops the wrappers, the watcher (retired: freed after the epoll batch) and
// the fd of |d|; the state stays.
void dropDeviceIo(UsbDevice& d);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_USB_CLIENT_TASK_H_
