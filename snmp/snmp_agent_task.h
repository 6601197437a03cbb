// The SNMP agent: the task "NET-SNMPD" whose thread runs the SNMP library's
// agent start-up, a receive loop of our own that waits on the library's
// sockets and on the task's message pipe together, and the library's
// shutdown. Only this thread calls the library: requests, the MIB handlers
// with their parameter writes, the configuration re-read and the traps that
// other threads queue (services/trap_queue.h) all run here.
//
// The library reads only "/var/snmpd.conf" of the appliance root (written by
// snmpd_conf.h) and keeps its persistent state in "/var/net-snmp" of the root.
#ifndef ZEQ_SNMP_SNMP_AGENT_TASK_H_
#define ZEQ_SNMP_SNMP_AGENT_TASK_H_

#include <stdint.h>

#include <string>

#include "core/task.h"

namespace zeq {

class SnmpAgentTask : public Task {
 public:
  SnmpAgentTask();
  ~SnmpAgentTask() override;

  void run() override;
  // TASK_MSG_RECONFIGURE rewrites the configuration file; the loop then
  // re-reads it before it serves the next request.
  int onMessage(const TaskMessage& message) override;
};

// The agent thread's whole life: library settings, start-up, the receive
// loop, shutdown, thread exit. |iface| is not used (the sockets follow the
// management interface, core/listen_config.h).
[[noreturn]] void snmpd_main(const char* path, const char* iface);

// The receive loop; returns when TASK_MSG_EXIT arrives or select fails.
void snmpdReceiveLoop();

// The read end of the calling thread's task pipe, -1 without a task.
int currentTaskPipeFd();
// Calls the calling thread's task's onMessage with a message of |flags|.
void forwardToTaskHandler(uint32_t flags);
// Ends the calling thread (the task object then deletes itself).
[[noreturn]] void libsnmp_threads_exit();

// The start-up step: when `snmpv1` or `snmpv3` is on and no agent runs,
// writes the configuration file and starts "NET-SNMPD". |*outFlag| (when
// given) is set to 1 when a trap target is configured. Returns 1 when an
// agent was started.
int startSnmpAgentTask(int* outFlag);

// Whether an agent task exists (from its creation to its thread's end).
bool snmpAgentRunning();

// The local engine ID's bytes while an agent runs, else "".
std::string snmpLocalEngineId();

}  // namespace zeq

#endif  // ZEQ_SNMP_SNMP_AGENT_TASK_H_
