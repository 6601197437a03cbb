// Base64 (standard alphabet, '=' padding) for mail bodies, SMTP AUTH lines
// and HTTP Basic credentials: the one alphabet and decoding table, whole
// texts and texts that come in pieces.
#ifndef ZEQ_CORE_BASE64_H_
#define ZEQ_CORE_BASE64_H_

#include <string>
#include <string_view>

namespace zeq {

// Line widths of base64Encode.
enum : int {
  BASE64_NO_WRAP = 0,     // one header or protocol line: never a line break
  BASE64_MIME_WRAP = 76,  // MIME bodies (the RFC 2045 limit)
};

// Encodes |length| bytes of |source| into |dest| of |size| bytes and
// terminates it. With a |wrapWidth| above 0, CR LF follows every group after
// which the current line holds wrapWidth - startColumn characters or more
// (the first line starts at |startColumn|, later ones at 0), also after the
// last group. Encoding stops early when |dest| is too small (see
// base64EncodedSize). Returns the number of characters written.
int base64Encode(const void* source, int length, char* dest, int size, int startColumn,
                 int wrapWidth);

// The |size| base64Encode needs for the whole of |length| bytes, terminator
// included.
int base64EncodedSize(int length, int startColumn, int wrapWidth);

// Decodes |text| into |dest| of |size| bytes up to its terminator or the
// first byte outside the alphabet ('=', CR and LF included: a wrapped text is
// unwrapped by the caller), or until size - 1 bytes are decoded. |dest| is
// kept terminated. Returns the number of whole bytes decoded.
int base64Decode(const char* text, void* dest, int size);

// Base64 over pieces that may split a group (the lines of a mail body):
// characters outside the alphabet (line ends, '=' padding) are skipped, and
// '-', which no encoded text holds, ends the data (a MIME boundary line).
class Base64Chunks {
 public:
  // Decodes |text| into |out|: false once the data has ended.
  bool decode(std::string_view text, std::string* out);
  // The last group of 2 or 3 characters: 1 or 2 bytes.
  void finish(std::string* out);
  bool ended() const { return ended_; }

 private:
  int pending_[4] = {};
  int count_ = 0;
  bool ended_ = false;
};

}  // namespace zeq

#endif  // ZEQ_CORE_BASE64_H_
