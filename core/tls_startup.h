// The TLS library's start and stop for the process, its "legacy" provider
// switch that follows `security`, and the default self-signed certificate
// of the first start. Built on the contexts (tls_context.h) and the TLS of
// TcpConnection (tls_connection.h), which the start installs.
#ifndef ZEQ_CORE_TLS_STARTUP_H_
#define ZEQ_CORE_TLS_STARTUP_H_

#include <time.h>

#include "core/commit_effect.h"

namespace zeq {

// Once per process: the default certificate when the own pair is not a
// valid pair (generated in the background), the providers, the library and
// the TLS of TcpConnection. The result of making the own key private.
int tlsStartup();
// Unloads the providers, once a running certificate generation has ended
// (waiting at most 30 s for it).
void tlsShutdown();

// Loads the "legacy" provider for `security` 1 and 4, unloads it otherwise.
void tlsFollowSecurity(int security);
bool tlsLegacyProviderLoaded();
// The commit of `security` follows it with tlsFollowSecurity.
void registerTlsCommitEffects(CommitEffectRegistry& rows);

// The contact address in the default certificate.
constexpr const char kMakerContact[] = "support@zeqtronik.com";
// Fills CertInfo with the default certificate's fields at |now|.
void prepareDefaultCertificate(time_t now);

}  // namespace zeq

#endif  // ZEQ_CORE_TLS_STARTUP_H_
