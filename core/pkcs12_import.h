// Import of a key pair from a PKCS#12 file (the upload page passes the file
// with the password taken from its last line). The imported key and the
// certificate with its CA chain replace the imported pair only when the
// file opened with the password and the key belongs to the certificate.
#ifndef ZEQ_CORE_PKCS12_IMPORT_H_
#define ZEQ_CORE_PKCS12_IMPORT_H_

namespace zeq {

// Imports from |fd| (read from its start; taken over and closed) with
// |password|. 1 on success; on failure the files in use stay as they were.
int importPkcs12(int fd, const char* password);

}  // namespace zeq

#endif  // ZEQ_CORE_PKCS12_IMPORT_H_
