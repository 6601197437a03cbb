// S/MIME protection of a mail body: encrypted for the recipient certificate
// of "/etc/certs/cert_mime.pem" when `smtp_encrypt` is on, otherwise signed
// with the device's key pair as a detached signature (with the signer
// certificate only while `smtp_attpkey` is on).
#ifndef ZEQ_CORE_SMIME_H_
#define ZEQ_CORE_SMIME_H_

namespace zeq {

struct ByteBuffer;

// Reads the body from the file |inPath| or, without one, from the content
// of |inBuffer|, and writes the S/MIME message into the file |outPath| or,
// without one, into |outBuffer|: its content is replaced, and a buffer
// without storage gets storage of the message's size. A message that does
// not fit the buffer fails (it is never cut). 1 on success.
int smimeProcess(const char* inPath, const ByteBuffer* inBuffer, ByteBuffer* outBuffer, const char* outPath);

// Largest S/MIME message produced into a buffer.
constexpr long kSmimeLimit = 0xFFFFF;

}  // namespace zeq

#endif  // ZEQ_CORE_SMIME_H_
