// Generation of a new RSA key with a self-signed certificate or a
// certificate request from the fields of CertInfo, in the background task
// "CertGenerator". Key and certificate are written to temporary files and
// renamed into place only when both are complete.
#ifndef ZEQ_CORE_CERT_GENERATE_H_
#define ZEQ_CORE_CERT_GENERATE_H_

#include <stdint.h>

namespace zeq {

class CertInfo;

// Starts "CertGenerator" for the validated fields of the instance: the
// task id, or -1 when nothing was validated or the task did not start.
int startCertGenerator();
// True once the last generation has ended (whatever its outcome).
bool certGenerationDone();

// Generates, in the calling thread, what certKind asks for (6 a request,
// anything else a self-signed certificate) from |info|'s fields. The state
// is CERT_GEN_RUNNING meanwhile and CERT_GEN_DONE afterwards. 1 on success.
int generateCertificate(CertInfo* info);

// The serial number's make-up: product id, manufacturing year, month and
// device serial (modulo 10000) as 14 decimal digits, four bits each.
uint64_t certSerialDigits(uint32_t productId, uint32_t year, uint32_t month, uint32_t serial);

// Two years after the given date, 29 February becoming 28 February in a
// year without it.
void twoYearsLater(int* year, int* month, int* day);

}  // namespace zeq

#endif  // ZEQ_CORE_CERT_GENERATE_H_
