// The protocol state of the mDNS/DNS-SD responder, without sockets: the
// two service rows ("_http" and "_https" over "_tcp" in "local") with the
// records pending for them, the probe state, the messages the responder
// builds (answers, legacy unicast replies, announcements, host and service
// probes) and the reading of received messages: questions schedule
// records, known answers suppress them, foreign data for the appliance's
// names are conflicts that restart probing. Times are ticks handed in by
// the caller.
#ifndef ZEQ_SERVICES_MDNS_RESPONDER_H_
#define ZEQ_SERVICES_MDNS_RESPONDER_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "core/ip_address.h"
#include "services/mdns_message.h"

namespace zeq {

// Record bits of a service row.
enum : uint8_t {
  kMdnsSrv = 0x01,
  kMdnsPtr = 0x02,
  kMdnsTxt = 0x04,
  kMdnsA = 0x08,
  kMdnsAaaa = 0x10,
  kMdnsAnyQuestion = 0x20,
  kMdnsHost = 0x40,     // the host's address records
  kMdnsDelayed = 0x80,  // waits for the delayed answer to a service-type question
};

// Message kinds the responder sends.
enum MdnsKind : int {
  kMdnsAnswerNow = 1,     // pending records but PTR, rows waiting skipped
  kMdnsLegacyReply = 2,   // unicast to a querier not on port 5353
  kMdnsAnnouncement = 3,
  kMdnsHostProbe = 4,
  kMdnsServiceProbe = 5,
  kMdnsAnswerAll = 7,     // every pending record with additional records
};

// DNS types the responder knows.
enum : int { kDnsA = 1, kDnsPtr = 12, kDnsTxt = 16, kDnsAaaa = 28, kDnsSrv = 33, kDnsAny = 255 };

struct MdnsService {
  const char* name;
  uint16_t port;
  uint8_t pending;
  uint8_t additional;
};

// What the responder announces of the host, read before each turn.
struct MdnsHost {
  IpAddress ipv4;     // `ip_addr`
  bool ipv6On = false;  // `ipv6`
  IpAddress ipv6;     // the interface's IPv6 address, unset when none
};

// What reading one message found.
struct MdnsReading {
  bool read = false;       // false: dropped whole (too short, over 100 records)
  bool conflict = false;   // probing starts over, pending records dropped
  bool truncated = false;  // more known answers follow in another message
  int questionsEnd = 0;    // end of the question section, 0 when it was not read whole
};

class MdnsResponder {
 public:
  static constexpr int kProbeSteps = 3;
  static constexpr int kMaxRecords = 100;
  static constexpr uint32_t kPtrTtl = 7200;
  static constexpr uint32_t kRecordTtl = 60;

  MdnsResponder();

  // Probe state 0 and no delayed answer; with |names| the instance name is
  // emptied and the host label becomes |hostName|.
  void restart(bool names, const std::string& hostName = std::string());
  // Ports of the two rows (0: the row announces nothing); bits cleared.
  void setPorts(int http, int https);
  void setInstanceName(const std::string& name) { instance_ = dnsLabelOf(name); }
  void setHost(const MdnsHost& host) { host_ = host; }
  void setResponderAddress(const IpAddress& address) { responderAddress_.assign(address); }
  const IpAddress& responderAddress() const { return responderAddress_; }

  // Builds a message of |kind|. A legacy reply copies the question section
  // of |query| (the received message), which ends at |questionsEnd| (from
  // its MdnsReading). False when there is nothing to send.
  bool build(int kind, const uint8_t* query = nullptr, int questionsEnd = 0);
  const MdnsMessage& message() const { return message_; }

  // Reads a received message (|now| in ticks).
  MdnsReading read(const uint8_t* data, int length, uint64_t now);
  // The multicast answer due after a message: 0 (none), kMdnsAnswerNow or
  // kMdnsAnswerAll.
  int answerKind(uint64_t now) const;
  bool anyPending() const;

  // The own name at |*at|: 2 the host, 0 or 1 the row of a service type or
  // (with |*instance| set) of an instance; -1 any other name; -2 when the
  // name runs outside the message. |*at| moves behind the name.
  int classifyQueryName(const uint8_t* msg, int length, int* at, bool* instance) const;
  // 0 when SRV data (|data|, |length| bytes, in the message |msg|) equal the
  // row's own, else below 0 when the appliance's sort earlier (it loses),
  // above 0 when later; 2 when the data cannot be read.
  int compareSrvData(const uint8_t* msg, int msgLength, int data, int length, int row) const;

  int probeState = 0;
  uint64_t nextAnswerTicks = 0;
  MdnsService services[2];
  uint64_t lastAddressConflictTicks = 0;
  uint64_t lastSrvConflictTicks = 0;

 private:
  enum Target { kForeign, kHostName, kInstanceName, kServiceType };
  enum BuildFlags {
    kFlush = 1,
    kWithAdditional = 2,
    kKeepPending = 4,
    kAdditionalPass = 8,
    kSkipPtr = 16,
    kSkipDelayed = 32,
  };
  enum ScheduleKind { kAsked = 0, kAskedForType = 1, kKnown = 2 };

  // One record of the message; false when the message is full.
  bool processMdnsRecord(const uint8_t* msg, int length, int* at, MdnsSection section, uint64_t now,
                         bool* conflict);
  void scheduleMdnsRecord(int row, int type, Target target, ScheduleKind kind, uint64_t now);
  bool appendServiceRecords(MdnsSection section, int flags);
  bool appendRecord(int row, uint8_t bit, MdnsSection section, int flags);
  bool appendAddressRecords(MdnsSection section, int flags);
  bool appendAddressRecord(const IpAddress& address, MdnsSection section, int cls, uint32_t ttl);
  bool buildMdnsProbe();
  bool buildServiceProbe();

  MdnsMessage message_;
  std::string hostName_;
  std::string instance_;
  MdnsHost host_;
  IpAddress responderAddress_;
  uint8_t written_[2] = {};  // records of the answer section of the message being built
  bool addressesWritten_ = false;
  unsigned delayTurn_ = 0;
};

}  // namespace zeq

#endif  // ZEQ_SERVICES_MDNS_RESPONDER_H_
