// The certificate files under "/etc/certs": one fixed file per kind (own,
// imported and request keys and certificates, the request, the mail
// recipient's certificate, a temporary file) and the CA certificates named
// by their subject hash, in "/etc/certs" and "/etc/certs/802.1x". Also the
// certificate lock, deletions and the copies to and from the SD card.
//
// Fixed paths ("/etc/certs/...") are resolved with boardPath() here; callers
// pass and receive fixed paths.
#ifndef ZEQ_CORE_CERT_FILES_H_
#define ZEQ_CORE_CERT_FILES_H_

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include <openssl/bio.h>

namespace zeq {

struct ByteBuffer;

enum CertKind : int {
  CERT_OWN_KEY = 0,       // the device's private key
  CERT_IMPORTED_KEY = 1,  // private key imported from PKCS#12
  CERT_REQUEST_KEY = 2,   // private key of the certificate request
  CERT_OWN = 3,           // the device's self-signed certificate
  CERT_IMPORTED = 4,      // imported certificate followed by its CA chain
  CERT_ISSUED = 5,        // certificate issued for the request
  CERT_REQUEST = 6,       // the certificate request
  CERT_MIME = 7,          // recipient certificate for encrypted mails
  CERT_TEMP = 8,          // temporary certificate
  CERT_CA = 9,            // CA certificates, named by subject hash
};

constexpr const char kCertDir[] = "/etc/certs";
constexpr const char kCertDot1xDir[] = "/etc/certs/802.1x";
constexpr const char kCardDir[] = "/var/slot1";

// The fixed path of kinds 0..8; null for the others.
const char* certFileName(int kind);
// boardPath of certFileName; "" for kinds without a fixed file.
std::string certFilePath(int kind);
// The creation mask of uploads of |kind|: 0 for kinds 3..6, else 077.
int certCreationMask(int kind);
// The fixed path of a CA certificate: "%s/%08lx.0" in |dir|.
std::string caCertFileName(unsigned long subjectHash, const char* dir = kCertDir);

// The CA certificates of the fixed folder |fixedDir| ("????????.0", the
// names their subject hashes give them), as board paths in name order, in
// |*boardPaths|: false (and no paths) when the folder cannot be read; a
// folder without any is no error.
bool listCaCertFiles(const char* fixedDir, std::vector<std::string>* boardPaths);

// Reads the kind's file into the free room of |buffer|: 1 when it could be
// opened.
int readCertFile(int kind, ByteBuffer* buffer);

// Removes the kind's file (kind 9: the file |name| in "/etc/certs" and in
// "/etc/certs/802.1x"; nothing without a name), and its SD-card copy while
// the card backup is active. The result of the last unlink, -1 when nothing
// was to be removed.
int deleteCertFile(int kind, const char* name);

// Replaces |fixedTarget| by the file |boardTemp| (already complete) in one
// rename, the file's content flushed to the disk before and the directory
// after. 1 on success; the temporary file is removed on failure.
int replaceCertFile(const std::string& boardTemp, const char* fixedTarget);

// Writes the file |boardFile| (created afresh with the creation mask
// |mask|) through |write|: 1 when it and the close succeeded; a failed file
// is removed.
int writeCertFileWith(const std::string& boardFile, int mask, const std::function<int(BIO*)>& write);

// The temporary name of the fixed file of |kind| that a new version is
// written to before it replaces the file.
std::string certTempPath(int kind);

// A key and its certificate change as one: whatever moment a power loss
// or a kill strikes, the next start finds the old pair whole or the new one
// whole. Both temporary files are flushed, then a marker naming the pair
// ("/etc/certs/pair.change") is put in place; from that moment the change
// counts as made, and the renames that follow are completed by
// settleCertPairChange at the next start when they were cut short. Without
// the marker the temporary files are mere leftovers and the old pair stays.
//
// Moves the temporary files of |keyKind| and |certKind| into place. 1 on
// success; 0 with the old pair in place (temporary files removed), or, when
// only the second rename failed, with the marker left for the next start.
int replaceCertPair(int keyKind, int certKind);
// At start-up, before anything reads a certificate file: completes the pair
// change the marker names, or removes the temporary files a change left
// before its marker. 1 when a change was completed, else 0.
int settleCertPairChange();

// Tests only: the moments of a pair change, and a function called at each
// (none: nothing is called). A test kills the process there.
enum class CertPairStep { kFlushed, kMarked, kKeyReplaced, kCertReplaced };
void setCertPairStepHookForTest(void (*hook)(CertPairStep step));

// What the certificate units need from units built later: the SD card's
// state (3 = mounted read-write) and the WebDAV backup. Unset hooks mean no
// card and no backup.
struct CertHooks {
  int (*sdCardState)() = nullptr;
  void (*startWebDavBackup)() = nullptr;
};
void setCertHooks(const CertHooks& hooks);
// The hooks as set; one unit changes its own field and sets them back.
CertHooks certHooks();

// True when certificate files are mirrored on the SD card: the product has
// a card slot, `autoSync` is on and the card is mounted read-write.
bool certCardBackupActive();
// Copies the file |fixedPath| (below "/etc/certs") to the same place below
// "/var/slot1" while the backup is active, then writes the device
// information file there. The copy result, else 0.
int backupCertToSdCard(const char* fixedPath);
// Starts the WebDAV backup when `wdav_bupauto` is on.
void certFilesChanged();

// Calls |fn| with the fixed path of each existing file of kinds 1, 2, 4..8
// and of every CA certificate in "/etc/certs" and "/etc/certs/802.1x"
// (never the device's own key and certificate). 0 at the first failure,
// else 1 after a sync.
int forEachCertificateFile(int (*fn)(const char* fixedPath, void* context), void* context);

// Copies the certificate files found in |boardDir| (a card's copy) over
// those of "/etc/certs": each through a temporary file and a rename, so that
// a failing copy leaves the working file as it was. 1 on success.
int restoreCertificates(const char* boardDir);

namespace cert {
// Guards CertInfo and the certificate files (recursive: a thread that
// holds it may take it again, and must release it as often).
extern pthread_mutex_t mtx;
// Takes mtx by repeated tries: a task waits 0.2 s between tries, another
// thread 2 ms.
void lock();
void unlock();

// Holds the lock for a scope (or for the life of whatever owns it).
class Hold {
 public:
  Hold() { lock(); }
  ~Hold() { unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};
}  // namespace cert

}  // namespace zeq

#endif  // ZEQ_CORE_CERT_FILES_H_
