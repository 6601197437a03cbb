// The key sizes the generation form may ask for: 2048, 3072 or 4096 bits,
// 2048 when it asks for none. Anything else is refused: a huge size would
// keep the generator busy for good, a small one makes a weak key.
#ifndef ZEQ_WEB_CERT_RSA_BITS_H_
#define ZEQ_WEB_CERT_RSA_BITS_H_

namespace zeq {

// The key size of the form value |text| (null: absent), 0 when refused.
int rsaBitsOf(const char* text);

}  // namespace zeq

#endif  // ZEQ_WEB_CERT_RSA_BITS_H_
