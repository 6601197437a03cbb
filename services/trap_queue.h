// The queue of SNMP trap jobs between the threads that raise events and the
// SNMP agent's thread, the only thread that talks to the SNMP library. A job
// is plain data (no library types). A producer queues it and wakes the agent
// with a TASK_MSG_NOTIFY message; the agent's receive loop drains the queue at
// the end of each turn, after its own requests, and hands every job to the
// registered sender. The queue holds at most 32 jobs: a full queue drops its
// oldest job and counts it.
//
// The queue's mutex is a leaf lock: it is never held while a job is sent, so
// a sender may take any other lock (the event ring's, a parameter's).
#ifndef ZEQ_SERVICES_TRAP_QUEUE_H_
#define ZEQ_SERVICES_TRAP_QUEUE_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace zeq {

// One variable of a trap: its OID and a value of one of these types.
struct TrapVarbind {
  enum class Type : uint8_t {
    kInteger,      // |number|
    kUnsigned,     // |number| as Unsigned32/Gauge32
    kTimeTicks,    // |number|
    kOctets,       // |octets|
    kIpAddress,    // the 4 bytes of |octets|
    kObjectId,     // |objectId|
  };
  std::vector<uint32_t> oid;
  Type type = Type::kInteger;
  int64_t number = 0;
  std::string octets;
  std::vector<uint32_t> objectId;
};

struct TrapJob {
  enum class Kind : uint8_t {
    kV1Trap,        // a v1 trap to the v1 targets: generic and specific trap
    kNotification,  // a v2c/v3 notification: |varbinds| start with
                    // sysUpTime.0 and snmpTrapOID.0
  };
  Kind kind = Kind::kNotification;
  int genericTrap = 0;
  int specificTrap = 0;
  std::vector<uint32_t> enterprise;  // kV1Trap: empty = the sysObjectID
  std::vector<TrapVarbind> varbinds;
};

// Sends one job through the SNMP library; runs in the agent's thread.
using TrapSender = void (*)(const TrapJob& job);

class TrapQueue {
 public:
  static constexpr size_t kCapacity = 32;

  // Appends |job|; when the queue is full its oldest job is dropped first.
  // False when a job was dropped.
  bool push(TrapJob job);
  // Takes every queued job and hands each to |sender| (none: they are
  // dropped), without holding the lock while sending. Returns the jobs taken.
  size_t drain(TrapSender sender);

  size_t size() const;
  uint64_t dropped() const;

 private:
  mutable std::mutex mutex_;
  std::deque<TrapJob> jobs_;
  uint64_t dropped_ = 0;
};

// The process's queue.
TrapQueue& trapQueue();

// Queues |job| on the process's queue and wakes the agent ("NET-SNMPD") with
// {TASK_MSG_NOTIFY, 0, 0}. False when an older job had to be dropped.
bool queueTrap(TrapJob job);

// The sender the agent hands jobs to; registered by the code that builds the
// library's trap PDUs. Null (the default) drops the jobs.
void setTrapSender(TrapSender sender);
TrapSender trapSender();

// Drains the process's queue into the registered sender: the jobs taken.
size_t sendQueuedTraps();

}  // namespace zeq

#endif  // ZEQ_SERVICES_TRAP_QUEUE_H_
