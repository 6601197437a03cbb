// The wire side of the mDNS/DNS-SD responder: reading names of a received
// message with every step kept inside it, and building the responder's
// messages in packets of about 1200 bytes, each with a compression table
// of its own for the responder's name parts.
#ifndef ZEQ_SERVICES_MDNS_MESSAGE_H_
#define ZEQ_SERVICES_MDNS_MESSAGE_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace zeq {

constexpr int kMdnsPort = 5353;
constexpr int kDnsHeaderSize = 12;
// The message buffer, the size beyond which no record is started, the size
// at which the next record starts a new packet, and the packet count.
constexpr int kMdnsBufferSize = 8195;
constexpr int kMdnsStopSize = 8092;
constexpr int kMdnsPacketSize = 1200;
constexpr int kMdnsMaxPackets = 32;
constexpr int kDnsMaxName = 255;
constexpr int kDnsMaxLabel = 63;

enum MdnsSection : int { kQuestions = 0, kAnswers = 1, kAuthorities = 2, kAdditionals = 3 };

struct MdnsPacket {
  uint16_t counts[4] = {};  // questions, answers, authority and additional records
  uint8_t* start = nullptr;  // its first record byte
  int length = 0;
};

// Reads the name at |*at| of the message |msg| of |length| bytes into
// |labels| and moves |*at| behind it. Compression pointers are followed;
// each must point before every byte of the name read so far (so no
// pointer loops) and into the message behind the header. False when the name runs outside the message, is
// longer than 255 bytes, or uses a label type of 0x40..0xBF.
bool readDnsName(const uint8_t* msg, int length, int* at, std::vector<std::string>* labels);

// The label |label| equals |text| without regard to (ASCII) case.
bool matchDnsLabel(const std::string& label, const char* text);

// |text| cut to at most 63 bytes without splitting a UTF-8 sequence.
std::string dnsLabelOf(const std::string& text);

// The responder's name parts that a packet's compression table remembers.
enum MdnsNamePart : int {
  kPartInstance0 = 0,  // instance name of row 0 (and 1)
  kPartInstance1,
  kPartType0,  // service type label of row 0 (and 1)
  kPartType1,
  kPartHost,
  kPartLocal,
  kPartTcp,
  kPartCount
};

class MdnsMessage {
 public:
  MdnsMessage() { reset(); }
  void reset();

  // Readies the current packet for one more record: a new packet begins
  // when the current one holds more than 1200 bytes. False when the message
  // is full (more than 8092 bytes, or 32 packets): the build stops there.
  bool startRecord();
  // Ends the record begun by the last startRecord: false, with everything
  // it wrote dropped, when it did not fit into the buffer.
  bool endRecord();
  // One more record in |section| of the current packet.
  void count(MdnsSection section) { packets_[packetCount_ - 1].counts[section]++; }

  void append8(int value);
  void append16(int value);
  void append32(uint32_t value);
  void appendBytes(const void* data, int length);
  // Reserves a 16-bit data length to be filled by endData.
  int beginData();
  void endData(int mark);

  // Names, compressed against the current packet's table.
  void appendDnsLabel(const std::string& label);
  void appendHostName(const std::string& host);
  void appendTypeName(int row, const char* service);
  void appendInstanceName(int row, const std::string& instanceLabel, const char* service);

  // Copies a question section (|counted| questions) in front of anything
  // else of the first packet; the copy keeps its offsets, so pointers in it
  // stay right. The copy does not count towards the packet size at which a
  // new packet begins: the answers travel in the packet of the questions they
  // answer, however many questions there are. A copy that would leave no room
  // for a record is not made (false).
  bool appendQuestionCopy(const uint8_t* questions, int length, int counted);

  bool overflowed() const { return overflow_; }
  bool empty() const { return packetCount_ == 0 || packets_[0].length == 0; }
  int packetCount() const { return packetCount_; }
  const MdnsPacket& packet(int i) const { return packets_[i]; }
  // Records of |section| over all packets.
  int counted(MdnsSection section) const;
  int size() const { return used_; }
  // Packet |i| as sent: the 12-byte header (id, flags with 0x0200 on every
  // packet but the last, the four counts) and its records.
  std::vector<uint8_t> wire(int i, uint16_t id, uint16_t flags) const;

 private:
  MdnsPacket& current() { return packets_[packetCount_ - 1]; }
  // Offset of the next byte from the current packet's DNS header.
  int offset() { return kDnsHeaderSize + current().length; }
  // Writes the name part |part| as a pointer when the packet has it, else
  // notes where it starts and returns false (the caller writes it).
  bool pointTo(int part);

  uint8_t buffer_[kMdnsBufferSize];
  int used_ = 0;
  MdnsPacket packets_[kMdnsMaxPackets];
  int packetCount_ = 0;
  int names_[kPartCount];
  bool overflow_ = false;
  // Bytes at the start of the current packet that do not count towards its
  // size (the question copy of a reply).
  int uncounted_ = 0;
  // The state before the record being written.
  struct Snapshot {
    int used = 0;
    int packetCount = 0;
    MdnsPacket packet;
    int names[kPartCount] = {};
  } before_;
};

}  // namespace zeq

#endif  // ZEQ_SERVICES_MDNS_MESSAGE_H_
