// Random texts from 0-9, A-Z, a-z for web session keys and the one-time TAN
// that a parameter-setting command mail must carry. Drawn from the OpenSSL
// generator: these texts guard access, so they must not be guessable.
#ifndef ZEQ_CORE_RANDOM_TEXT_H_
#define ZEQ_CORE_RANDOM_TEXT_H_

namespace zeq {

// Fills |count| characters of |dest| (no terminator). 1 on success; 0 when
// the generator failed, with nothing written.
int randomText(char* dest, int count);

// Length of a TAN.
constexpr int kTanLength = 16;

// Draws 16 random characters and a terminator into |dest|, or, when |dest| is
// null, into the current TAN. 1 on success; 0 when the generator failed (the
// destination then keeps its previous text).
int makeTan(char* dest = nullptr);

// The current TAN: "ZtPmw" until the first makeTan without a destination.
// The notification task draws one at its start, before any command mail is
// read, and it reads and replaces it from its own thread only.
const char* currentTan();

}  // namespace zeq

#endif  // ZEQ_CORE_RANDOM_TEXT_H_
