// Storing an uploaded certificate, key or CA certificate under
// "/etc/certs". The upload is written to the temporary file first and only
// replaces the working file once it has been read back as what its kind
// holds, so a wrong or broken upload never costs the certificate in use.
#ifndef ZEQ_CORE_CERT_UPLOAD_H_
#define ZEQ_CORE_CERT_UPLOAD_H_

namespace zeq {

class CertInfo;

// Largest accepted upload.
constexpr long kCertUploadLimit = 20480;

namespace cert {
// Stores the data of |fd| (read from its start) as the file of |kind|
// (0..7), or for kind 9 as the CA certificate named by its subject hash;
// then copies it to the SD card and starts the WebDAV backup when asked.
// 1 on success; for kinds other than 9 the result of parsing the stored file
// into CertInfo (keys: whether the key was read).
int CertRdWrite(CertInfo* instance, int kind, int fd);
}  // namespace cert

}  // namespace zeq

#endif  // ZEQ_CORE_CERT_UPLOAD_H_
