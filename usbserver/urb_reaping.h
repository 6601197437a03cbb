// Reaping: the callback of a device's usbfs fd watcher runs in the owner's
// thread, takes the completed usbfs URBs from the kernel and turns each
// into what follows from it: the next sub-URB of its transfer, a partial or
// final completion, the start of the transfer waiting behind it, queued
// read-ahead data, or the freeing of a discarded wrapper. A vanished device
// becomes notice 17 and its release.
#ifndef ZEQ_USBSERVER_URB_REAPING_H_
#define ZEQ_USBSERVER_URB_REAPING_H_

#include <linux/usbdevice_fs.h>
#include <stdint.h>

namespace zeq {

struct EpollHandler;

// The callback of a device's usbfs fd watcher. Never ends the connection;
// -1 takes the fd out of the epoll set (a sub-URB reaped out of order).
int cb_usbSrv(EpollHandler* watcher, uint32_t events, int spare);

// Handles one reaped usbfs URB of device |index|: 0, or -1 when it was not
// the sub-URB its wrapper expected (the fd then leaves the epoll set).
int handleReapedUrb(int index, usbdevfs_urb* urb);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_URB_REAPING_H_
