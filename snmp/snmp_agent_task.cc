#include "snmp/snmp_agent_task.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/library/fd_event_manager.h>
#include <net-snmp/library/large_fd_set.h>

#include "core/listen_config.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/small_files.h"
#include "params/ptable.h"
#include "services/trap_queue.h"
#include "services/trap_targets.h"
#include "snmp/library_log.h"
#include "snmp/mib_modules.h"
#include "snmp/snmpd_conf.h"
#include "snmp/too_big_answer.h"

namespace zeq {

namespace {

const char kUnit[] = "snmp_agent";
const char kTaskName[] = "NET-SNMPD";
const char kAppType[] = "snmpd";
const char kConfPath[] = "/var/snmpd.conf";
const char kPersistentDir[] = "/var/net-snmp";

std::atomic<bool> agentExists{false};

// The engine ID the library settled on, copied out on the agent's thread
// so that the pages never call the library.
std::mutex engineIdMutex;
std::string engineId;

void publishEngineId() {
  u_char id[64];
  const size_t length = snmpv3_get_engineID(id, sizeof id);
  std::lock_guard<std::mutex> lock(engineIdMutex);
  engineId.assign(reinterpret_cast<const char*>(id), length);
}

// The receive loop's running flag: set at its start, cleared by TASK_MSG_EXIT.
bool running = false;

// Whether the parameters want the agent to listen at all.
bool agentWanted() {
  ParamTable& table = paramTable();
  auto on = [&table](const char* name) {
    Param* p = table.findParam(name);
    return p != nullptr && !p->hasFlag(PF_UNAVAILABLE) && p->isTrue();
  };
  return on("snmpv1") || on("snmpv3");
}

// Forgets every SNMPv3 user the library holds, so that after a re-read only
// the users of the current file exist, with its keys.
void forgetUsmUsers() {
  struct usmUser* user = usm_get_userList();
  while (user != nullptr) {
    struct usmUser* next = user->next;
    usm_remove_user(user);
    usm_free_user(user);
    user = next;
  }
}

// The library would also open the TCP listener of its multiplexing
// protocol (port 199, on every interface) for sub-agents; the agent has none
// and serves only its UDP listeners, so that module is never started.
void leaveOutMultiplexer() {
  static bool done = false;
  if (done) return;
  char modules[] = "-smux";  // the library cuts the list in place
  add_to_init_list(modules);
  done = true;
}

// The library's persistent state lives in the appliance root, never in the
// host's directories; the users are not kept there (the file is the truth).
void setLibraryDefaults(const char* path) {
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 0);
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_MASTER, 0);
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_TIMEOUT, -1);
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_RETRIES, -1);
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_CACHE_TIMEOUT, 5);
  snmp_log_syslogname(kAppType);
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPTYPE, kAppType);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_OPTIONALCONFIG, path);
  std::string persistent = boardPath(kPersistentDir);
  makeDirs(persistent);
  chmod(persistent.c_str(), 0700);
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, persistent.c_str());
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
  // No MIB files: the agent needs none, and the host's must not count. The
  // library takes its module list only from the environment (an empty list
  // loads nothing). The daemon reserved MIBS before its first thread
  // (reserveSnmpEnvironment), so this only ever replaces a value in place.
  netsnmp_set_mib_directory("");
  const char* mibs = getenv("MIBS");
  if (mibs == nullptr || *mibs != '\0') setenv("MIBS", "", 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
  installLibraryLog();
  leaveOutMultiplexer();
}

// SNMPv3 replay protection needs the engine's boot count to grow with every
// start. The library keeps the count, with the engine ID it belongs to, in
// its persistent file, but reads no file of its own here (only ours, so that
// the user keys it also stores there never come back). These two lines alone
// are handed to its parser, which applies them while init_snmp reads the
// configuration: a changed engine ID still starts the count at 1.
void rememberEngineBoots() {
  const char* dir = netsnmp_ds_get_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR);
  if (dir == nullptr) return;
  std::string path = std::string(dir) + "/" + kAppType + ".conf";
  FILE* in = fopen(path.c_str(), "r");
  if (in == nullptr) return;
  char line[512];
  while (fgets(line, sizeof(line), in) != nullptr) {
    if (strncmp(line, "engineBoots ", 12) != 0 && strncmp(line, "oldEngineID ", 12) != 0) continue;
    line[strcspn(line, "\r\n")] = '\0';
    netsnmp_config_remember(line);
  }
  fclose(in);
}

// Listening sockets follow the parameters: closed while both SNMP versions
// are off (the thread stays), opened again when one comes back.
bool listening = false;

void followListeningWish() {
  bool wanted = agentWanted();
  if (wanted && !listening) {
    if (init_master_agent() == 0) {
      listening = true;
    } else {
      snmp_log(LOG_ERR, "Server Exiting with code 1\n");
    }
  } else if (!wanted && listening) {
    shutdown_master_agent();
    listening = false;
  }
  if (!wanted) {
    trapTargets().withdraw();
  }
}

void reconfigure() {
  sigset_t hup, old;
  sigemptyset(&hup);
  sigaddset(&hup, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &hup, &old);
  netsnmp_logging_restart();
  snmp_log(LOG_INFO, "Reconfiguring daemon\n");
  snmp_log(LOG_INFO, "NET-SNMP version %s restarted\n", netsnmp_get_version());
  forgetUsmUsers();
  // With both versions off the file grants nothing; it is read again when
  // one comes back, and the listeners stay closed meanwhile.
  if (agentWanted()) update_config();
  publishEngineId();
  followListeningWish();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Reads and drops what is already in the pipe, up to |count| bytes, in
// pieces of at most 256; never waits for more.
void drainExtraBytes(int fd, uint32_t count) {
  char piece[256];
  while (count > 0) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) return;
    size_t want = count < sizeof(piece) ? count : sizeof(piece);
    ssize_t n = read(fd, piece, want);
    if (n <= 0) return;
    count -= static_cast<uint32_t>(n);
    fprintf(stderr, "read extra bytes:%d/%u\n", static_cast<int>(n), count);
  }
}

}  // namespace

SnmpAgentTask::SnmpAgentTask() : Task(kTaskName) { agentExists.store(true); }

SnmpAgentTask::~SnmpAgentTask() {
  agentExists.store(false);
  std::lock_guard<std::mutex> lock(engineIdMutex);
  engineId.clear();
}

void SnmpAgentTask::run() {
  std::string path = boardPath(kConfPath);
  snmpd_main(path.c_str(), nullptr);
}

int SnmpAgentTask::onMessage(const TaskMessage& message) {
  if (message.flags & TASK_MSG_RECONFIGURE) {
    int dropped = 0;
    writeSnmpdConf(this, &dropped);
  }
  return static_cast<int>(message.flags);
}

int currentTaskPipeFd() {
  Task* task = currentTask();
  return task != nullptr ? task->pipeReadFd() : -1;
}

void forwardToTaskHandler(uint32_t flags) {
  Task* task = currentTask();
  if (task == nullptr) return;
  TaskMessage message{0, flags, 0, 0};
  task->onMessage(message);
}

void libsnmp_threads_exit() {
  Task* task = currentTask();
  fprintf(stderr, "%s(%d) myTask:%p %d %s pthread_exit ...\n", __func__, __LINE__, static_cast<void*>(task),
          task != nullptr ? task->id() : -1, task != nullptr ? task->name() : "---");
  pthread_exit(nullptr);
}

void snmpd_main(const char* path, const char* iface) {
  (void)iface;
  setLibraryDefaults(path);
  fprintf(stderr, "%s(%s)...\n", __func__, path);
  if (!installTooBigAnswer()) MLOG(ERR, kUnit, "SNMP agent: responses too big to send will go unanswered");
  if (init_agent(kAppType) != 0) {
    snmp_log(LOG_ERR, "Agent initialization failed\n");
    libsnmp_threads_exit();
  }
  initMibModules();
  rememberEngineBoots();
  init_snmp(kAppType);
  publishEngineId();
  listening = false;
  followListeningWish();
  if (agentWanted() && !listening) {
    snmp_shutdown(kAppType);
    shutdown_agent();
    libsnmp_threads_exit();
  }
  snmp_store(kAppType);
  netsnmp_addrcache_destroy();
  snmp_log(LOG_INFO, "NET-SNMP version %s\n", netsnmp_get_version());
  if (!netsnmp_ds_get_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_QUIT_IMMEDIATELY)) snmpdReceiveLoop();
  snmp_shutdown(kAppType);
  if (listening) shutdown_master_agent();
  listening = false;
  shutdown_agent();
  libsnmp_threads_exit();
}

void snmpdReceiveLoop() {
  int fd = currentTaskPipeFd();
  netsnmp_large_fd_set readfds, writefds, exceptfds;
  netsnmp_large_fd_set_init(&readfds, FD_SETSIZE);
  netsnmp_large_fd_set_init(&writefds, FD_SETSIZE);
  netsnmp_large_fd_set_init(&exceptfds, FD_SETSIZE);
  std::vector<bool> bound;
  bool reconfigureDue = false;
  running = true;
  while (running) {
    if (reconfigureDue) {
      reconfigureDue = false;
      reconfigure();
    }
    NETSNMP_LARGE_FD_ZERO(&readfds);
    NETSNMP_LARGE_FD_ZERO(&writefds);
    NETSNMP_LARGE_FD_ZERO(&exceptfds);
    int numfds = 0;
    struct timeval timeout = {0x7fffffff, 0};
    int block = 0;
    snmp_select_info2(&numfds, &readfds, &timeout, &block);
    for (int i = 0; i < numfds; i++) {
      if (!NETSNMP_LARGE_FD_ISSET(i, &readfds)) continue;
      if (static_cast<size_t>(i) >= bound.size()) bound.resize(static_cast<size_t>(i) + 1, false);
      if (bound[static_cast<size_t>(i)]) continue;
      bind_fd_to_device(i);
      bound[static_cast<size_t>(i)] = true;
    }
    netsnmp_external_event_info2(&numfds, &readfds, &writefds, &exceptfds);
    if (fd > 0) {
      if (fd >= static_cast<int>(readfds.lfs_setsize)) netsnmp_large_fd_set_resize(&readfds, fd + 1);
      NETSNMP_LARGE_FD_SET(fd, &readfds);
      if (numfds < fd + 1) numfds = fd + 1;
    }
    int count = netsnmp_large_fd_set_select(numfds, &readfds, &writefds, &exceptfds, block ? nullptr : &timeout);
    if (count > 0 && fd > 0 && NETSNMP_LARGE_FD_ISSET(fd, &readfds)) {
      TaskMessage message{};
      ssize_t n;
      do {
        n = read(fd, &message, sizeof(message));
      } while (n < 0 && errno == EINTR);
      count--;
      if (n != static_cast<ssize_t>(sizeof(message))) {
        running = false;
      } else if (message.flags & TASK_MSG_EXIT) {
        running = false;
      } else if (message.flags & TASK_MSG_RECONFIGURE) {
        fprintf(stderr, "snmpd/select message HUP call msgHdlr\n");
        forwardToTaskHandler(TASK_MSG_RECONFIGURE);
        // Every descriptor is bound to the management device again after the
        // re-read: that is a setsockopt on the sockets in place, never a new
        // socket (the agent's listeners stay open, and a request queued in
        // them waits for the re-read), while the trap sessions the re-read
        // makes anew may reuse the numbers of the ones it closed. Only a
        // change of the SNMP versions closes or opens the listeners.
        bound.assign(bound.size(), false);
        reconfigureDue = true;
      } else {
        drainExtraBytes(fd, message.arg2);
      }
    }
    if (count > 0) {
      // A request that came with a configuration change waits for the re-read.
      if (!reconfigureDue) {
        netsnmp_dispatch_external_events2(&count, &readfds, &writefds, &exceptfds);
        if (count > 0) snmp_read2(&readfds);
      }
    } else if (count == 0) {
      snmp_timeout();
    } else if (count < 0) {
      if (errno == EINTR) continue;
      snmp_log_perror("select");
      break;
    }
    snmp_store_if_needed();
    run_alarms();
    netsnmp_check_outstanding_agent_requests();
    sendQueuedTraps();
    flushLibraryLog();
  }
  netsnmp_large_fd_set_cleanup(&readfds);
  netsnmp_large_fd_set_cleanup(&writefds);
  netsnmp_large_fd_set_cleanup(&exceptfds);
  snmp_log(LOG_INFO, "Received TERM or STOP signal...  shutting down...\n");
  // What each trap target got in this run (-1: not configured).
  fprintf(stderr, "SNMP traps sent: target 1 %d, target 2 %d\n", trapTargets().sent(0), trapTargets().sent(1));
}

int startSnmpAgentTask(int* outFlag) {
  if (!agentWanted() || agentExists.load()) return 0;
  SnmpAgentTask* task = new SnmpAgentTask;
  writeSnmpdConf(task, outFlag);
  // The loop waits on the pipe itself and reads whole messages.
  setNonBlocking(task->pipeReadFd(), 0);
  if (task->start(0x10000) < 0) {
    MLOG(ERR, kUnit, "Cannot start the SNMP agent");
    delete task;
    return 0;
  }
  return 1;
}

bool snmpAgentRunning() { return agentExists.load(); }

std::string snmpLocalEngineId() {
  std::lock_guard<std::mutex> lock(engineIdMutex);
  return engineId;
}

}  // namespace zeq
