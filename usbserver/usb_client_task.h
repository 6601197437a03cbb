// The client task "UsbSrvdPrcs": one per accepted connection of the USB
// server. It completes the TLS handshake when the connection came in on the
// TLS listener, runs the client protocol on its socket (client_requests.h), reaps
// the devices it owns, carries out pending resets, closes a connection idle
// for longer than `tql_heartbeat` and releases its devices at the end.
//
// It keeps the ownership rule of the device records (usb_device.h): what
// another client asks of a device this task owns (take-over, close, set
// configuration, abort endpoint) is handed to this task's thread as work,
// carried out between two polls, and its result given back to the asking
// thread; access notices of the timer task are queued for this thread to
// write. A write to the connection that fails or times out ends the
// connection (client_connection.h).
#ifndef ZEQ_USBSERVER_USB_CLIENT_TASK_H_
#define ZEQ_USBSERVER_USB_CLIENT_TASK_H_

#include <stdint.h>

#include <atomic>
#include <functional>

#include "core/epoll_handler.h"
#include "core/owned_connection.h"
#include "core/task.h"
#include "usbserver/client_connection.h"
#include "usbserver/usb_device.h"

namespace zeq {

// Client tasks in existence (the limit is counted on it) and those inside
// their protocol loop.
extern std::atomic<int> SrvPrcs;
extern std::atomic<int> activeClientTasks;

// The cipher of the latest TLS handshake, for the settings page.
void tqlCipherText(char* out, int size);

// What another client asks of a device's owner to let it go.
enum : uint8_t {
  RELEASE_TAKE_OVER = 1,  // the owner gets notice 17, no reset
  RELEASE_CLOSE = 2,      // a close request of another client: release and reset
  RELEASE_REPOWER = 3,    // as a close, but the port is power-cycled instead of a reset,
                          // which takes the device away: the owner gets notice 17
};

// Private message of the client tasks: "look at the work handed to you".
constexpr uint32_t TASK_MSG_USB_RELEASE = 0x20000;

// How long another client's request waits for the owner's thread to take
// it up; one not taken up by then is withdrawn and answered 3 / 16.
constexpr int kOwnerRequestTicks = 200;

class UsbClientTask : public Task {
 public:
  // Serves |connection|, a client accepted by the USB server.
  explicit UsbClientTask(OwnedConnection connection);
  ~UsbClientTask() override;
  void run() override;

  EpollHandler* handler() const { return handler_; }

 private:
  OwnedConnection connection_;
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
// released, reset or port power-cycle by quirk, release reported, state 2);
// with |powerCycle| the port is power-cycled instead of the reset.
void closeOwnedDevice(int index, bool powerCycle = false);


// Work on device |index| for its owner's thread: its result is the reply's
// error (0 for success).
using OwnerWork = std::function<int()>;
// Results of runInOwnerThread.
enum : int {
  OWNER_BUSY = -1,  // not taken up within the time: withdrawn, nothing done
  NO_OTHER_OWNER = 0,  // the device is not in use by another client (any more)
  OWNER_DONE = 1,  // carried out by the owner's thread; |result| holds its result
};
// Hands |work| to the thread of the client task that owns |index| and waits
// up to |ticks| for that thread to take it up (then for it to finish),
// serving the work handed to the caller meanwhile, so that two clients
// asking each other never wait for each other.
int runInOwnerThread(int index, OwnerWork work, int ticks, int* result);

// Runs |work| on device |index| in the thread of its owner: at once when
// that is the caller (whose connection is |handler|), else through
// runInOwnerThread. The work's result, EBUSY when the owner did not take it
// up in time, |notInUse| when no client uses the device (any more).
int runAsOwner(EpollHandler* handler, int index, const OwnerWork& work, int notInUse);

// Asks the owner of |index| (a client task other than the caller, which may
// be any thread: a page, the SNMP agent) to let it go: true when
// the device is no longer in use by another client, false when the owner
// did not take the request up in time (it keeps the device).
bool requestDeviceRelease(int index, uint8_t kind, int ticks);

// Carries out the work other clients handed to the calling task.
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
