// The process-wide run state of the daemon: how this run began (warm-start
// count from the start script, crash accounting) and how it is to end (stop
// requests and the shutdown type that becomes the exit status). Signal
// handlers and every task may write the stop fields, so they are atomics.
#ifndef ZEQ_CORE_RUN_STATE_H_
#define ZEQ_CORE_RUN_STATE_H_

#include <stdint.h>

#include <atomic>

namespace zeq {

// Exit statuses the start script acts on.
enum : int {
  SHUTDOWN_NORMAL = 0,
  SHUTDOWN_UPDATE_RESTART = 1,  // restart after an application-image update
  SHUTDOWN_COLD_RESTART = 2,
  SHUTDOWN_POWER_OFF = 3,
  SHUTDOWN_PURGE = 9,
};

// Stop requests: SIGTERM/SIGINT, every ShutDown task, the link-loss timer.
extern std::atomic<int> shutdownRequests;
// The exit status, written by whoever requests the stop.
extern std::atomic<int> shutdownType;
// SIGINTs received.
extern std::atomic<int> sigInts;
// SIGTERMs and SIGINTs received. The handler only counts; the supervision
// loop stamps the tick of the last one (reading ticks takes the GPIO lock,
// which the interrupted thread may hold).
extern std::atomic<int> stopSignals;
// SIGPIPEs received: a write to a peer that closed its end raises one (the
// write then fails with EPIPE). Counted and never printed, since remote
// peers choose how many there are.
extern std::atomic<int> brokenPipes;

// atoi of KickOff, -1 when it was absent.
extern int warmStarts;
// The crash count of this boot ("/var/crashes").
extern int crashCount;
// "/var/alive" was left by the previous run.
extern bool previousRunCrashed;

// The process's arguments and environment, as main received them.
extern char** processArgv;
extern char** processEnvp;

// Ports of the web server (HTTP, HTTPS, IPP) and the SNMP agent: -1 until
// main settles them (80, 443, 631, 161).
extern int httpPort;
extern int httpsPort;
extern int ippPort;
extern int snmpPort;

}  // namespace zeq

#endif  // ZEQ_CORE_RUN_STATE_H_
