// The device banner: the block of text that heads event mails and uploaded
// logs, so that a reader sees at once which appliance wrote them (title,
// name, address, uptime, serial number, versions, local time).
#ifndef ZEQ_CORE_DEVICE_BANNER_H_
#define ZEQ_CORE_DEVICE_BANNER_H_

#include <stdint.h>
#include <time.h>

#include "core/byte_buffer.h"

namespace zeq {

// Appends the banner with |title| to |buffer| from the device identity
// (core/device_info.h), the parameters `ip_addr`, `life`, `debugflags` and
// `ntp_tzone`, the warm-start count, the uptime and the local time. Every
// piece goes through ByteBuffer::appendf, so a full buffer cuts the banner
// short without harm. Returns 1.
int writeDeviceBanner(ByteBuffer* buffer, const char* title);

// The same at uptime |ticks| (1/100 s) and local time |local| (null: not
// available, the time line is left out).
int writeDeviceBannerAt(ByteBuffer* buffer, const char* title, uint64_t ticks,
                        const struct tm* local);

}  // namespace zeq

#endif  // ZEQ_CORE_DEVICE_BANNER_H_
