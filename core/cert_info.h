// CertInfo: the one record of certificate fields that the certificate pages
// show and fill. A parse of a certificate or request (cert_parse.h) fills
// its attribute slots; the pages set them for a new certificate or request,
// which validateRequest checks before the generator (cert_generate.h) runs.
// The record and the files are used under cert::mtx.
#ifndef ZEQ_CORE_CERT_INFO_H_
#define ZEQ_CORE_CERT_INFO_H_

#include <stdint.h>

#include <atomic>

namespace zeq {

// Attribute slots; the names in certAttributeNames are also the page
// variables. Slots 22..30 hold the issuer: its slots 0..6 at offset 22, its
// key identifier and e-mail (9 and 10) at offset 20.
enum CertSlot : int {
  CS_CN = 0, CS_ON, CS_OU, CS_LN, CS_SN, CS_CTRY, CS_DC, CS_SAN, CS_SER, CS_KID, CS_MAIL,
  CS_SYEAR, CS_SMON, CS_SDAY, CS_EYEAR, CS_EMON, CS_EDAY, CS_START, CS_END, CS_CT,
  CS_SHA1, CS_SHA2,
  CS_I_CN, CS_I_ON, CS_I_OU, CS_I_LN, CS_I_SN, CS_I_CTRY, CS_I_DC, CS_I_KID, CS_I_MAIL,
};
constexpr int kCertSlots = 31;
constexpr int kIssuerOffset = CS_I_CN;
constexpr int kIssuerTailOffset = CS_I_KID - CS_KID;
constexpr int kCertAreaSize = 1988;
constexpr int kCertTextSize = 4096;
extern const char* const certAttributeNames[kCertSlots];

// certGenState values.
enum : int { CERT_GEN_IDLE = 0, CERT_GEN_VALIDATED = 2, CERT_GEN_RUNNING = 3, CERT_GEN_DONE = 4 };
extern std::atomic<int> certGenState;
// The kind last validated, generated or parsed.
extern std::atomic<int> certKind;
// Subject and issuer name hashes of the last parsed certificate.
extern std::atomic<unsigned long> certSubjectHash;
extern std::atomic<unsigned long> certIssuerHash;

class CertInfo {
 public:
  // The instance, created when missing.
  static CertInfo* instance();
  // The instance or null.
  static CertInfo* existing();
  // Frees the instance unless a generation is validated or running; the
  // state of such a generation is kept. Takes cert::mtx.
  static void discard();

  // Stores |text| (|length| bytes, -1 = up to its terminator) behind
  // |prefix| in slot |slot| + |offset|; with |append| the text continues the
  // slot's value after ',' ('/' for the domain components). 0 when the slot
  // is out of range or the area is full (nothing stored).
  int setAttribute(int slot, const char* text, int length = -1, int offset = 0,
                   const char* prefix = nullptr, bool append = false);
  // Stores |bytes| as lower-case "xx:xx" pairs (in reverse order with
  // |reversed|).
  int setHexAttribut(int slot, bool reversed, const uint8_t* bytes, int count, int offset = 0);
  // The slot's text, "" when empty.
  const char* attribute(int slot) const;
  // Empties every slot and the area.
  void clearAttributes();

  // Reads the request file into the text buffer: 1 on success.
  int loadRequestText();
  const char* requestText() const { return requestText_; }

  int keyBits() const { return keyBits_; }
  void setKeyBits(int bits) { keyBits_ = bits; }
  uint64_t generationStart() const { return generationStart_; }

  // Checks the fields of a new request (kind 6) or self-signed certificate
  // (any other kind): "cn", "on", "ln" set, "ctry" two letters, "cn" at
  // most 64 characters, and for a certificate valid start and end dates in
  // order. On success the state becomes CERT_GEN_VALIDATED. 1 when valid.
  int validateRequest(int kind);

 private:
  CertInfo();

  char area_[kCertAreaSize];
  int fill_ = 0;
  int slots_[kCertSlots];  // offsets into area_, -1 = empty
  char requestText_[kCertTextSize];
  int requestLength_ = 0;
  int keyBits_ = 4096;
  uint64_t generationStart_ = 0;
};

// The slot's text of the instance, "" without one.
const char* certAttribute(int slot);

// A calendar date from 2000 on with the month's real length.
bool isValidDate(int year, int month, int day);

}  // namespace zeq

#endif  // ZEQ_CORE_CERT_INFO_H_
