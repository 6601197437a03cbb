// The daemon's process: start-up, supervision of the tasks and the orderly
// stop. Each build of zeqd has a main of its own that prepares what the
// board lacks (if anything) and then calls runDaemon.
#ifndef ZEQ_DAEMON_MASTER_H_
#define ZEQ_DAEMON_MASTER_H_

namespace zeq {

// Runs the daemon until its orderly stop; returns the shutdown type, the
// exit status the start script reads (0 stop, 1 and 2 restart, 3 power off,
// 9 purge).
int runDaemon(int argc, char** argv, char** envp);

}  // namespace zeq

#endif  // ZEQ_DAEMON_MASTER_H_
