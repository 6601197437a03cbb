// The daemon's process: start-up in a fixed order, supervision of the tasks
// from the main thread, and the orderly stop whose shutdown type becomes the
// exit status for the start script (0 stop, 1 and 2 restart, 3 power off,
// 9 purge).
#include "daemon/master.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "core/cert_files.h"
#include "core/cert_info.h"
#include "core/clock_check.h"
#include "core/crash_count.h"
#include "core/device_info.h"
#include "core/gpio.h"
#include "core/gpio_task.h"
#include "core/load_history.h"
#include "core/logger.h"
#include "core/message_catalog.h"
#include "core/monitor_log.h"
#include "core/net_interface.h"
#include "core/network_setup.h"
#include "core/paths.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/sd_card.h"
#include "core/shutdown_task.h"
#include "core/signals.h"
#include "core/small_files.h"
#include "core/status_display.h"
#include "core/supervision.h"
#include "core/system_info.h"
#include "core/sys_monitor.h"
#include "core/task.h"
#include "core/heap_policy.h"
#include "core/ticks.h"
#include "core/time_text.h"
#include "core/timer_task.h"
#include "core/tls_context.h"
#include "daemon/daemon_wiring.h"
#include "params/param_file.h"
#include "params/param_write.h"
#include "params/product_info.h"
#include "params/ptable.h"
#include "services/event_ring.h"
#include "services/relay_events.h"
#include "services/services_wiring.h"
#include "snmp/snmp_wiring.h"
#include "usbserver/port_power.h"
#include "usbserver/usb_server_task.h"
#include "usbserver/usb_wiring.h"
#include "web/web_wiring.h"

namespace zeq {
namespace {

constexpr const char kUnit[] = "master.cpp";
// The version word of the task framework, as the start-up status line shows it.
constexpr int kTaskLibraryVersion = 0x0102;
// Product with a power-off after a long loss of the wired link.
constexpr uint32_t kLinkLossProduct = 294;
// `sw_features`: the product has a card slot.
constexpr uint32_t kSdCardFeature = 0x200000;
// Start-up's commits: the tasks they would tell start after them.
constexpr CommitOptions kStartUpCommit{.announce = CommitAnnounce::kNone};

// The product as the core's units need it; set once the filter has run.
uint32_t productId = 0;
uint32_t hwMajor = 0;

// Moves a root-certificate link of an older release to the 802.1X folder.
// Only a symbolic link is touched: a plain root certificate stays where it is.
void moveOldRootCertificateLink() {
  std::string link = boardPath("/etc/certs/cert_root.pem");
  struct stat st;
  if (lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
  char resolved[PATH_MAX];
  if (realpath(link.c_str(), resolved) == nullptr) return;
  struct stat target;
  if (stat(resolved, &target) == 0 && target.st_size > 512) {
    std::string dir = boardPath("/etc/certs/802.1x");
    makeDirs(dir);
    const char* base = strrchr(resolved, '/');
    std::string moved = dir + "/" + (base ? base + 1 : resolved);
    if (symlink(resolved, moved.c_str()) != 0 && errno != EEXIST) {
      perror(moved.c_str());
      return;  // keep the old link rather than lose the reference
    }
  }
  unlink(link.c_str());
}

// The product and the release as the device information file, the default
// certificate, the banners, mails and pages show them. Set once, before the
// first task that may write the device information file (the card task).
void publishDeviceIdentity(const ProductInfo& product) {
  DeviceIdentity id = deviceIdentity();
  id.productName = product.product_name;
  id.defaultName = product.default_name;
  id.productId = product.hw_project;
  id.year = product.year;
  id.month = product.month;
  id.serial = product.serial_no;
  memcpy(id.mac, product.ethaddr, sizeof id.mac);
  id.hwMajor = int(product.hw_major);
  id.hwMinor = int(product.hw_minor);
  id.firmware = kFirmwareVersionNumber;
  id.softwareVersion = kSoftwareVersion;
  id.softwareVersionText = softwareVersionText();
  setDeviceIdentity(id);
}

void createCertificateDirs() {
  struct {
    const char* dir;
    const char* error;
  } dirs[] = {
      {"/etc/certs", "Error: certificate not found (at %s)."},
      {"/etc/certs/802.1x", "Error: 802.1 certificates not found (at %s)."},
  };
  for (const auto& d : dirs) {
    std::string path = boardPath(d.dir);
    struct stat st;
    if (stat(path.c_str(), &st) == 0) continue;
    if (mkdir(path.c_str(), 0755) != 0) MLOG(ERR, kUnit, d.error, d.dir);
  }
}

// Waits for the wired link; a stop request ends the wait too, and with a
// radio Wi-Fi takes over when the wired link stays down. False when
// start-up is to go no further.
bool waitForLink(bool wifiRadioPresent) {
  uint64_t t0 = nowTicks();
  for (;;) {
    if (eth0Interface.isUp(nullptr, true)) return true;
    if (shutdownRequests.load() > 0) return false;
    signalRelayEvent(RELAY_NET_DOWN);
    if (wifiRadioPresent && nowTicks() - t0 > 800) {
      settings().setText("wifi", "on");
      return true;
    }
    if (productId == kLinkLossProduct && nowTicks() - t0 > kLinkLossPowerOffTicks) {
      printf("\n+++ GlobalReturnPOff +++\n");
      GlobalReturnPOff();
      printf("\n+++ GlobalReturnPOff never reached!+++\n");
      fflush(stdout);
      // A board that stays on ends the run as a power-off.
      shutdownType = SHUTDOWN_POWER_OFF;
      shutdownRequests++;
      return false;
    }
    usleep(500 * 1000);
  }
}

void printBanner() {
  const ProductInfo& product = productInfo();
  Settings& s = settings();
  printf("\r\n#\r\n##\r\n#### %s %s alive on %s ip:%s/%d  wifi:%d HTTP:%d HTTPS:%d IPP:%d LPD:%d "
         "alive:%d:%d crash(es):%d(%d) pid:%d ####\r\n##\r\n#\r\n",
         product.default_name, "ozt", mainInterface->name(), s.text("ip_addr").c_str(),
         s.getInt("ip_pfxlen", 0), s.isTrue("wifi") ? 1 : 0, httpPort, httpsPort, ippPort, 515,
         s.getInt("life", 0), warmStarts, previousRunCrashed ? 1 : 0, crashCount, int(getpid()));
  fflush(stdout);
  MLOG(STA, kUnit,
       "System status: device %s (IP address %s/%d, SW:%d,%d) wifi:%d is up and running. "
       "Restarts: %d (warm = %d, crashed/s:%d/%d).",
       product.default_name, s.text("ip_addr").c_str(), s.getInt("ip_pfxlen", 0),
       int(kSoftwareVersion & 0xffff), kTaskLibraryVersion, s.isTrue("wifi") ? 1 : 0,
       s.getInt("life", 0), warmStarts, previousRunCrashed ? 1 : 0, crashCount);
}

// Event-mode relay: a change of either relay input switches the relay.
void watchRelayInputs(int* relayInputState) {
  Settings& s = settings();
  if (!(uint32_t(s.getInt("sw_features", 0)) & GpioProduct::kRelay)) return;
  if (s.text("relay_ctrl") != "eve") return;
  int inputs = int(gpioDevice().inputWord() & 3);
  for (int bit = 0; bit < 2; bit++) {
    int mask = 1 << bit;
    if ((inputs ^ *relayInputState) & mask) signalRelayEvent(relayPowerCode(bit, (inputs & mask) != 0));
  }
  *relayInputState = inputs;
}

// The wired link changed to |state|: the link event for "Notify", the relay
// the display's "E5" and the log line.
void reportLinkChange(const LinkChange& change, int state) {
  if (statusDisplay() != nullptr && settings().isTrue("disp_lnk")) {
    showStatusCode('E', '5', isLinkUpState(productId, hwMajor, state) ? DISPLAY_REMOVE
                                                                     : DISPLAY_QUEUE | DISPLAY_BLINK_SLOW);
  }
  reportEvent(NOTIFY_NETWORK_LINK, state);
  signalRelayEvent(change.relayEvent);
  MLOG(STA, kUnit, "System status: network link is %s.", change.logWord);
}

void writeUsbfsMemoryLimit() {
  struct sysinfo info;
  if (sysinfo(&info) != 0) return;
  uint64_t total = uint64_t(info.totalram) * info.mem_unit;
  writeTextFile(boardPath("/sys/module/usbcore/parameters/usbfs_memory_mb").c_str(),
                total <= (uint64_t(128) << 20) ? "16" : "512");
}

// The main thread's loop while tasks run. Ends when no task is left or 5 s
// after the last stop signal.
void supervise() {
  Settings& s = settings();
  StopClock stopClock;
  uint64_t t1 = nowTicks();
  uint64_t statusClock = 0;
  bool statusClockSet = false;
  bool firstBlock = true;
  int linkState = 0;
  int loopRounds = 0;
  uint64_t linkLossSince = 0;  // product 294: tick the link went, 0 = up
  bool shutDownStarted = false;
  int relayInputState = 0;
  int powerInputState = 0;
  int blocks = 0;
  int loadInterval = -1;  // the sampling interval in blocks last seen
  int loadCountdown = 0;

  while (countAliveTasks() != 0) {
    uint64_t now = nowTicks();
    if (stopClock.expired(stopSignals.load(), now)) break;

    if (!statusClockSet) {
      statusClock = now;
      statusClockSet = true;
    } else if (now - statusClock > 3000) {
      MLOG(STA, kUnit, "System status: %d threads are alive. Loop: %d. Shutdowns: %d (%d,%d,%d) %d.",
           countAliveTasks(), loopRounds, shutdownRequests.load(), int(uint32_t(statusClock)),
           int(uint32_t(now - statusClock)), 100, int(uint32_t(now)));
      statusClock = now;
      // What the last 30 s freed goes back, busy or idle.
      trimHeap();
    }
    loopRounds++;

    if (now - t1 > 100) {
      // One load sample every interval + 1 blocks; a new interval starts
      // the history afresh.
      int interval = loadIntervalBlocks(s.text("deltaload"));
      if (interval != loadInterval) {
        resetLoadHistory();
        loadInterval = interval;
        loadCountdown = 0;
      }
      if (interval != 0 && --loadCountdown < 0) {
        sampleSystemLoad();
        loadCountdown = interval;
      }
      if (firstBlock) {
        linkState = initialLinkState(productId);
        firstBlock = false;
      }
      // The display rotates its codes every second block.
      StatusDisplay* display = statusDisplay();
      if (display != nullptr && (blocks++ & 1)) display->poll();
      int state = 0;
      if (!s.isTrue("wifi")) {
        eth0Interface.pollLinkState(&state);
        LinkChange change = linkChange(productId, hwMajor, linkState, state);
        if (change.changed) {
          reportLinkChange(change, state);
          if (change.startLossTimer) linkLossSince = now == 0 ? 1 : now;
          if (change.stopLossTimer) linkLossSince = 0;
          linkState = state;
          setJackStates(productId, hwMajor, powerInputState, state);
        }
      }
      if (productId == 295 && s.isTrue("beepLnk") && !isLinkUpState(productId, hwMajor, state)) {
        gpioDevice().beep(0);
      }
      if (display != nullptr && display->stateWord() != powerInputState) {
        powerInputState = display->stateWord();
        setJackStates(productId, hwMajor, powerInputState, linkState);
      }
      watchRelayInputs(&relayInputState);
      if (linkLossSince != 0 && now - linkLossSince > kLinkLossPowerOffTicks) {
        shutdownType = SHUTDOWN_POWER_OFF;
        shutdownRequests++;
        linkLossSince = 0;
      }
      t1 = nowTicks();
    }

    if (shutdownRequests.load() > 0 && !shutDownStarted) {
      shutDownStarted = true;
      startShutDown(1);
    }
    runPortRepowerTimers();
    struct timespec pass = {0, 100 * 1000};
    nanosleep(&pass, nullptr);
  }
}

// Whether any thread besides the calling one still runs.
bool otherThreadsRun() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return true;  // cannot tell: assume so
  int threads = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') threads++;
  }
  closedir(dir);
  return threads > 1;
}

int orderlyStop() {
  const ProductInfo& product = productInfo();
  int type = shutdownType.load();
  MonitorLog& log = monitorLog();
  if (log.isReady()) {
    sysMonitorEntry(SYSMON_DOWN);
    MLOG(STA, kUnit, "System status: %s has shut down (type of shutdown = %d).", product.default_name,
         type);
    log.close();
    log.disable();
  }
  // A product powering off after its link was lost leaves the interface up.
  takeDownNetwork(mainInterface, productId == kLinkLossProduct && type == SHUTDOWN_POWER_OFF);
  CertInfo::discard();
  flushInputFilter();
  tlsShutdown();

  // Tasks that outlived the grace, and helper threads that are no tasks (a
  // beep, the simulated board's channels), may still use the parameters and
  // the process-wide objects: then nothing shared is freed and the process
  // ends without destructors.
  bool tasksLeft = countAliveTasks() != 0 || otherThreadsRun();
  if (!tasksLeft) {
    setLogFilter(nullptr);
    setSettings(nullptr);
    paramTable().clear();
    // clearenv frees the environment array that those threads may read.
    clearenv();
  }
  if (type == SHUTDOWN_POWER_OFF) {
    printf("\n+++ GlobalReturnPOff +++\n");
    GlobalReturnPOff();
    printf("\n+++ GlobalReturnPOff never reached!+++\n");
  }
  gpioDevice().close();
  removeAliveFile();
  printf("done %d.\n", type);
  fflush(stdout);
  if (tasksLeft) _exit(type);
  return type;
}

}  // namespace

int runDaemon(int argc, char** argv, char** envp) {
  (void)argc;
  // Line-buffered even into a pipe: the start script reads the banner and
  // "done" as they happen.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // Before the tasks' threads: they would otherwise each get an arena.
  setHeapPolicy();
  // Before the first thread: the variables tasks change later.
  reserveEnvironment();
  reserveSnmpEnvironment();
  const char* kickOff = getenv("KickOff");
  msSinceStart(1);
  umask(077);
  installCrashHandlers();
  warmStarts = warmStartsFrom(kickOff);

  CrashAccount crashes = accountCrashes();
  crashCount = crashes.crashCount;
  previousRunCrashed = crashes.previousRunCrashed;

  tryToGetTime();

  // The settings: the stored file, then what this product lacks hidden.
  ParamTable& params = paramTable();
  CommitEffectRegistry& rows = params.commitEffects();
  wireDaemon(rows, WiringStage::kParamStore);
  params.loadParams(kParamsFile);
  params.applyProductFilter();
  const ProductInfo& product = productInfo();
  productId = product.hw_project;
  hwMajor = product.hw_major;
  Settings& s = settings();
  setLogDeviceName(product.default_name);
  publishDeviceIdentity(product);

  if (!monitorLog().makeDirs()) printf("*** ERROR can not open/create monitoring file?! ***\n");
  moveOldRootCertificateLink();
  // Before the card task, the supplicant or TLS read a certificate: a key
  // and certificate whose change a power loss cut short become one pair.
  settleCertPairChange();
  writeTextFile(boardPath("/proc/sys/vm/dirty_expire_centisecs").c_str(), "100");
  writeTextFile(boardPath("/proc/sys/vm/dirty_writeback_centisecs").c_str(), "100");
  if ((uint32_t(s.getInt("sw_features", 0)) & kSdCardFeature) && s.isTrue("autoSync")) {
    // A cold start takes the card's settings over.
    if (warmStarts == 0) usleep(500 * 1000);
    (new SdCardTask(product.default_name, warmStarts == 0))->start(0x10000);
    if (warmStarts == 0) usleep(500 * 1000);
  }

  if (crashCount != 0) s.setInt("crashes", s.getInt("crashes", 0) + 1);
  if (s.exists("ip_mask")) {
    s.setInt("ip_pfxlen", migratedPrefixLength(s.text("ip_mask"), s.getInt("ip_pfxlen", 24)));
  }
  s.setInt("life", s.getInt("life", 0) + 1);
  // The first commit applies the loaded values; the start count changes on
  // every start, so every start saves the files. Nothing runs yet to hear a
  // broadcast.
  commitWrites(params, nullptr, kStartUpCommit);

  GpioDevice& gpio = gpioDevice();
  gpio.setProduct({productId, hwMajor, int(product.usb_ports_phy), uint32_t(s.getInt("sw_features", 0))});
  wireDaemon(rows, WiringStage::kGpioKnown);
  if (gpio.open()) (new GpioTask(&gpio))->start(0x8000);

  processArgv = argv;
  processEnvp = envp;
  setNetProduct({productId, hwMajor, product.phy0_addr, int(product.usb_ports_phy)});
  eth0Interface.setName("eth0");
  eth0Interface.open();
  eth0Interface.up();
  wireDaemon(rows, WiringStage::kInterfaceOpen);
  if (monitorLog().isReady()) {
    SysMonitorStartInfo info;
    info.warmStarts = warmStarts;
    info.life = s.getInt("life", 0);
    info.hwMajor = int(product.hw_major);
    info.hwMinor = int(product.hw_minor);
    info.firmware = kFirmwareVersionNumber;
    info.softwareVersion = kSoftwareVersion;
    info.crashCount = crashCount;
    setSysMonitorStartInfo(info);
    sysMonitorEntry(SYSMON_UP);
  }
  // Wi-Fi products look for their radio; without one the wired link is the
  // only way.
  bool wifiRadioPresent = false;
  if (productHasWifi(productId)) {
    usleep(1500 * 1000);
    wifiRadioPresent = wifiPresent();
    if (wifiRadioPresent) s.setInt("wifi_surveyhits", 0);
  }

  if (waitForLink(wifiRadioPresent)) {
    signalRelayEvent(RELAY_NET_UP);
    installRunHandlers();
    mainInterface = &eth0Interface;
    if (wifiRadioPresent && s.isTrue("wifi")) {
      wlan0Interface.setName("wlan0");
      wlan0Interface.open();
      mainInterface = &wlan0Interface;
    }
    // The supplicant on the radio, or on the wired port for its
    // authentication.
    startWifiManager(wifiRadioPresent);
    if (httpPort == -1) httpPort = 80;
    if (httpsPort == -1) httpsPort = 443;
    if (ippPort == -1) ippPort = 631;
    if (snmpPort == -1) snmpPort = 161;
    printBanner();
    createCertificateDirs();
    tlsStartup();
    initMessageCatalog();
    bool softAp = wifiRadioPresent && s.isTrue("wifi") && s.text("wifi_mode") == "softap";
    bool linkLocal = setupInterfaceAddress(mainInterface, softAp);
    // A link-local fallback chosen there is committed and saved like any
    // other change; from here on commits configure the interface again.
    commitWrites(params, nullptr, kStartUpCommit);
    wireDaemon(rows, WiringStage::kAddressApplied);
    // The address take-over belongs to the address configuration above; it
    // starts once commits configure the interface, so that a take-over's
    // commit applies what it stored.
    startAddressTakeOver(mainInterface, linkLocal);
    // The services on the address (the input filter came with it above):
    // syslog client, web server, then time, DHCP client, SLP and discovery.
    // SNMP agent and notification follow the USB server, whose state they
    // report.
    startSyslogClient();
    startWebServer(mainInterface);
    startNetworkServices(mainInterface);
    wireDaemon(rows, WiringStage::kServicesStarted);
    // The USB server: device table, hotplug listener, ports on, listeners.
    startUsbServer();
    wireDaemon(rows, WiringStage::kUsbServerStarted);
    startSnmpAgent();
    startNotify();
    (new TimerTask())->start(0x8000);
    signalRelayEvent(RELAY_RESTART);
    IpAddress announced;
    announced.fromText(s.text("ip_addr").c_str());
    mainInterface->sendGratuitousArp(announced);
    startWebDavBackupAtStartUp();
    writeUsbfsMemoryLimit();
  } else {
    // A stop request during the link wait: straight to the orderly stop; the
    // loop still ends the tasks that run through a ShutDown task.
    installRunHandlers();
  }
  supervise();
  return orderlyStop();
}

}  // namespace zeq
