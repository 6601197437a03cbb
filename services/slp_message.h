// The SLP version 1 messages of the discovery responder: a service request
// for the appliance's own service type "service:x-zeqps://" with its X-ZEQ-*
// attributes is read (every length checked against the datagram), what it
// asks for is decided against the appliance's current addresses, and the
// service reply with the appliance's URL is built. No socket and no
// parameter is touched here; services/slp_task.cc does that.
#ifndef ZEQ_SERVICES_SLP_MESSAGE_H_
#define ZEQ_SERVICES_SLP_MESSAGE_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "core/ip_address.h"

namespace zeq {

constexpr int kSlpPort = 427;
constexpr int kSlpHeaderSize = 12;
constexpr int kSlpMaxPredicate = 1024;
constexpr int kSlpLifetimeSeconds = 10800;
constexpr char kSlpServiceType[] = "service:x-zeqps://";

// What a request for the appliance's service type carries.
struct SlpRequest {
  bool hasName = false;
  std::string name;      // the device name asked for (at most 120 characters)
  IpAddress ipv4;        // X-ZEQ-IP; unset when not given
  IpAddress ipv6;        // X-ZEQ-IPv6; unset when not given
  int ipv6Prefix = -1;   // its "/length", -1 when absent
  bool hasMask = false;  // X-ZEQ-IPMASK
  int maskPrefix = 0;    // the mask's leading one bits
  IpAddress gateway;     // X-ZEQ-IPGATE or X-ZEQ-GATEv6, the later one
};

// Reads an SLPv1 service request (version 1, function 1) of |length| bytes.
// False (no reply) for anything else: other versions or functions, a
// header length, previous-responder list or predicate running past the
// datagram, a predicate longer than 1024 bytes, or another service type.
bool parseSlpRequest(const uint8_t* data, int length, SlpRequest* out);

// Reads the attribute list of a predicate (the text between the service
// type and the predicate's last '/') into |out|.
void parseSlpAttributes(const std::string& list, SlpRequest* out);

// The appliance as a request is judged against.
struct SlpDevice {
  std::string name;  // `default_name`
  IpAddress ipv4;    // `ip_addr`
  IpAddress ipv6;    // `ipv6_addr` (unset when none is configured)
};

enum class SlpDecision {
  kNoReply,      // another device was asked for
  kReply,        // the URL, nothing changes
  kReplyLimited, // the URL with ";x-limited-access": a configured address
  kSetIpv4,      // a link-local appliance takes the requested IPv4 address
  kSetIpv6,      // the requested IPv6 address becomes `ipv6_addr`
};
SlpDecision decideSlpRequest(const SlpRequest& request, const SlpDevice& device);

// What the URL shows besides the local address.
struct SlpUrlFields {
  std::string deviceName;
  std::string productName;
  uint32_t softwareVersion = 0;
  bool wlan = false;
  int plainPort = 0;  // `tql_port`, 0 while `tql_sec` is on
  int tlsPort = 0;    // `tql_sslport`
  uint32_t productId = 0;
  uint32_t hwMajor = 0;
  uint32_t hwMinor = 0;
};
// "service:x-zeqps://<address>;x-zeq-name=...", an IPv6 address in brackets,
// ";x-limited-access" appended when |limited|.
std::string buildSlpUrl(const IpAddress& local, const SlpUrlFields& fields, bool limited);

// The service reply to |request| (at least the 12 header bytes, whose bytes
// 5..11 are echoed) carrying one URL.
std::vector<uint8_t> buildSlpReply(const uint8_t* request, const std::string& url);

}  // namespace zeq

#endif  // ZEQ_SERVICES_SLP_MESSAGE_H_
