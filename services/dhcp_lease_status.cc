#include "services/dhcp_lease_status.h"

namespace zeq {

void DhcpLeaseStatus::hold(uint32_t seconds, uint64_t start, uint64_t renewAt) {
  std::lock_guard<std::mutex> hold(mutex_);
  lease_ = {seconds, start, renewAt};
}

void DhcpLeaseStatus::renewalBegun() {
  std::lock_guard<std::mutex> hold(mutex_);
  lease_.renewAtTicks = 0;
}

void DhcpLeaseStatus::shift(int64_t delta) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (lease_.startTicks != 0) lease_.startTicks = uint64_t(int64_t(lease_.startTicks) + delta);
}

DhcpLeaseStatus::Lease DhcpLeaseStatus::current() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return lease_;
}

}  // namespace zeq
