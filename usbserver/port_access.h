// The per-port access checks the client protocol applies: port-key proofs
// (a digest over the connection's nonce and the port's key, so the key
// itself never crosses the network), the vendor/product ID filter and the
// binding of a port to one IP-VLAN.
#ifndef ZEQ_USBSERVER_PORT_ACCESS_H_
#define ZEQ_USBSERVER_PORT_ACCESS_H_

#include <stdint.h>
#include <time.h>

namespace zeq {

struct EpollHandler;

// The 20-byte SHA-1 proof of key |key| (1..40) for |nonce|: false when the
// key is missing or not set.
bool portKeyProofSha1(int key, uint32_t nonce, uint8_t out[20]);
// The 13-character DES crypt proof (salt + 11 characters) plus its NUL.
bool portKeyProofDes(int key, uint32_t nonce, char out[14]);

// 0 when |port| needs no key; the number of a matching key valid now, 1000
// for one valid for ever; -1 otherwise. |sha| picks the entry layout of
// |keyBlock| (22-byte SHA-1 or 12-byte DES entries after the 4-byte head).
int checkPortKey(int port, uint32_t nonce, bool sha, const uint8_t* keyBlock);

// Whether the port's ID filter lets device |index| through (1 when the
// port's mode has no filter).
int idFilterPasses(int index, int port);
int deviceIdAllowed(int index, int port);

// Whether |port| belongs to the IP-VLAN the client of |handler| came in by.
int portInClientVlan(int port, const EpollHandler* handler);

// Whether `tql_prereset_` of |port| is on: a first open resets the device.
bool portPrereset(int port);

// Seconds of validity left now of a key schedule ("sMtWTFS:hh:hh:yy:mm:dd:hh"),
// 0 when not valid; |week| picks the weekly form, else the dated one.
int keyValidityWindow(const char* schedule, bool week);
// The same at local time |now|.
int keyValidityWindowAt(const char* schedule, bool week, const struct tm& now);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_PORT_ACCESS_H_
