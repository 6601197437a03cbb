// DhcpLeaseStatus: the lease the DHCP client ("Bootp") holds, as the IPv4
// page shows it: its length, the tick it was taken at and the tick its
// renewal is due. The client is its only writer: it sets all three at once
// when it takes an ACK, after it has fixed the deadlines it then waits on,
// and clears the renewal when the renewal begins; so a renewal shown due is
// one the client waits for. The web request tasks read it at any time, the
// time task moves the stamps when it steps the clock. The wiring keeps the
// one the client writes beyond the client's thread, as the pages read it
// whether a client runs or not.
#ifndef ZEQ_SERVICES_DHCP_LEASE_STATUS_H_
#define ZEQ_SERVICES_DHCP_LEASE_STATUS_H_

#include <stdint.h>

#include <mutex>

namespace zeq {

class DhcpLeaseStatus {
 public:
  // A renewal that never comes (a lease without end).
  static constexpr uint64_t kNever = UINT64_MAX;

  struct Lease {
    uint32_t seconds = 0;       // its length; 0: no end
    uint64_t startTicks = 0;    // when it was taken; 0: none taken yet
    uint64_t renewAtTicks = 0;  // when the client renews it; 0: no renewal waited for, kNever
  };

  // The client took a lease of |seconds| at tick |start| and renews it at
  // tick |renewAt|.
  void hold(uint32_t seconds, uint64_t start, uint64_t renewAt);
  // The renewal began (or the lease is gone): none is waited for.
  void renewalBegun();
  // The clock was stepped: the lease's start moves by |delta| ticks (the
  // renewal stays when the client waits for it).
  void shift(int64_t delta);
  Lease current() const;

 private:
  mutable std::mutex mutex_;
  Lease lease_;
};

}  // namespace zeq

#endif  // ZEQ_SERVICES_DHCP_LEASE_STATUS_H_
