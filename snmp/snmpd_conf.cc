#include "snmp/snmpd_conf.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "core/logger.h"
#include "core/paths.h"
#include "core/run_state.h"
#include "params/config_words.h"
#include "params/param_ip.h"
#include "params/param_list.h"
#include "params/product_info.h"
#include "params/ptable.h"
#include "services/trap_targets.h"

namespace zeq {

namespace {

const char kUnit[] = "snmpd_conf";
const char kConfPath[] = "/var/snmpd.conf";
// The library refuses shorter pass phrases and passwords.
constexpr size_t kMinKeyText = 8;

void appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string* out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof(line)) {
    out->append(line, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(args, format);
  vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  big.resize(static_cast<size_t>(n));
  out->append(big);
}

// Reads parameters by name; a missing one reads as unset.
struct Reader {
  ParamTable& table;

  std::string text(const char* name, int index = -1) const {
    Param* p = index < 0 ? table.findParam(name) : table.findParam(name, -1, static_cast<uint32_t>(index));
    return p != nullptr ? p->text() : std::string();
  }
  bool on(const char* name) const {
    Param* p = table.findParam(name);
    return p != nullptr && !p->hasFlag(PF_UNAVAILABLE) && p->isTrue();
  }
  P3List* list(const char* name, int index = -1) const {
    Param* p = index < 0 ? table.findParam(name) : table.findParam(name, -1, static_cast<uint32_t>(index));
    return dynamic_cast<P3List*>(p);
  }
  std::string label(const char* name) const {
    P3List* l = list(name);
    return l != nullptr ? l->label() : std::string();
  }
  bool is(const char* name, const char* keyword, int index = -1) const {
    P3List* l = list(name, index);
    return l != nullptr && l->is(keyword);
  }
};

bool oneLine(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// One SNMPv3 account ("admin_" or "any_"): its lines, and whether it has
// privacy. Nothing when it has no access or a value would break the lines.
bool writeAccount(const Reader& r, const char* prefix, std::string* out) {
  auto name = [prefix](const char* field) { return std::string(prefix) + field; };
  const char* directive = snmpUserDirective(r.table.findParam(name("rights").c_str()));
  std::string user = r.text(name("name").c_str());
  if (directive == nullptr || user.empty()) return false;
  std::string password = r.text(name("pwd").c_str());
  std::string phrase = r.text(name("passphrase").c_str());
  bool cipher = !r.is(name("cipher").c_str(), "---");
  if (!isConfigBareWord(user) || !isConfigQuotedField(password) ||
      (!password.empty() && password.size() < kMinKeyText) || (cipher && !isConfigQuotedField(phrase))) {
    MLOG(ERR, kUnit, "SNMP account %sname left out of the agent configuration: a value does not fit it", prefix);
    return false;
  }
  if (!password.empty() && cipher && phrase.size() < kMinKeyText) {
    MLOG(STA, kUnit, "SNMP account %s written without privacy: its pass phrase is shorter than %zu characters",
         user.c_str(), kMinKeyText);
    cipher = false;
  }
  appendf(out, "createUser %s ", user.c_str());
  const char* level = "noauth";
  bool privacy = false;
  if (!password.empty()) {
    appendf(out, " %s '%s'", r.label(name("hash").c_str()).c_str(), password.c_str());
    level = "auth";
    if (cipher) {
      appendf(out, " %s '%s' ", r.label(name("cipher").c_str()).c_str(), phrase.c_str());
      level = "priv";
      privacy = true;
    }
  }
  appendf(out, "\n%s \"%s\" %s\n", directive, user.c_str(), level);
  return privacy;
}

// The trap line targets of the file written last (writer: main before the
// agent starts, then the agent thread; reader: the agent thread).
std::mutex lineTargetsMutex;
std::vector<int> lastLineTargets;

// Trap target |n| (1 or 2): true when configured; its lines into |out|, and
// its index into |lineTargets| when it wrote a trap line.
bool writeTarget(const Reader& r, int n, bool adminPrivacy, std::string* out, std::vector<int>* lineTargets) {
  Param* to = r.table.findParam("trapto_", -1, static_cast<uint32_t>(n));
  std::string community = r.text("trapcommu_", n);
  if (to == nullptr || community.empty() || !to->isSet()) return false;
  if (!isConfigBareWord(community)) {
    MLOG(ERR, kUnit, "SNMP trap target %d left out of the agent configuration: its community does not fit it", n);
    return false;
  }
  std::string address = to->text();
  if (r.is("trapversion_", "v1", n)) {
    appendf(out, "trapsink %s %s\n", address.c_str(), community.c_str());
    lineTargets->push_back(n - 1);
  } else if (r.is("trapversion_", "v3", n)) {
    std::string user = r.text("admin_name");
    std::string password = r.text("admin_pwd");
    std::string phrase = r.text("admin_passphrase");
    if (!isConfigBareWord(user) || password.size() < kMinKeyText || !isConfigQuotedField(password) ||
        (adminPrivacy && !isConfigQuotedField(phrase))) {
      MLOG(ERR, kUnit, "SNMPv3 trap target %d left out of the agent configuration: the administrator account "
           "gives it no user and password", n);
      return true;
    }
    appendf(out, "trapsess -v 3 -u %s -l auth%sPriv -a %s -A '%s'", user.c_str(), adminPrivacy ? "" : "No",
            r.label("admin_hash").c_str(), password.c_str());
    if (adminPrivacy) appendf(out, " -x %s -X '%s'", r.label("admin_cipher").c_str(), phrase.c_str());
    appendf(out, " %s\n", address.c_str());
    appendf(out, "authtrapenable\t2\n");
    lineTargets->push_back(n - 1);
  }
  return true;
}

}  // namespace

const char* snmpUserDirective(Param* rights) {
  P3List* list = dynamic_cast<P3List*>(rights);
  if (list == nullptr) return nullptr;
  if (list->is("readwrite")) return "rwuser";
  if (list->is("readonly")) return "rouser";
  return nullptr;
}

SnmpdConf buildSnmpdConf(ParamTable& table, const ProductInfo& product, int port) {
  Reader r{table};
  SnmpdConf conf;
  std::string& out = conf.text;
  bool ipv6 = r.on("ipv6");
  appendf(&out, "agentaddress udp:%d", port);
  if (ipv6) {
    appendf(&out, ",udp6:%d\n", port);
  } else {
    out += '\n';
  }
  bool adminPrivacy = false;
  if (r.on("snmpv3")) {
    appendf(&out, "engineID ZEQ%02X%02X%02X\n", product.ethaddr[3], product.ethaddr[4], product.ethaddr[5]);
    adminPrivacy = writeAccount(r, "admin_", &out);
    writeAccount(r, "any_", &out);
  }
  if (r.on("snmpv1")) {
    std::string community = r.text("snmpv1_community");
    if (isConfigBareWord(community)) {
      char access = r.on("snmpv1_ronly") ? 'o' : 'w';
      appendf(&out, "r%ccommunity  %s\n", access, community.c_str());
      if (ipv6) appendf(&out, "r%ccommunity6 %s\n", access, community.c_str());
    } else {
      MLOG(ERR, kUnit, "SNMP community left out of the agent configuration: its value does not fit it");
    }
  }
  for (int n = 1; n <= 2; n++) conf.target[n - 1] = writeTarget(r, n, adminPrivacy, &out, &conf.trapLineTargets);
  appendf(&out, "sysObjectID .1.3.6.1.4.1.%u.1.1\n", kEnterpriseNumber);
  std::string name = r.text("sys_name");
  if (name.empty() || !oneLine(name)) name = product.default_name;
  appendf(&out, "sysName     %s\n", name.c_str());
  appendf(&out, "sysDescr    ZEQ %s; SN %03u%04u%02u%05u, HW %u.%u, FW %d, SW %u.%u.%u\n", product.product_name,
          product.hw_project, product.year, product.month, product.serial_no, product.hw_major, product.hw_minor,
          kFirmwareVersionNumber, kSoftwareVersion >> 24, (kSoftwareVersion >> 16) & 0xff,
          kSoftwareVersion & 0xffff);
  std::string contact = r.text("sys_contact");
  if (!contact.empty() && oneLine(contact)) appendf(&out, "sysContact  %s\n", contact.c_str());
  std::string location = r.text("sys_descr");
  if (!location.empty() && oneLine(location)) appendf(&out, "sysLocation %s\n", location.c_str());
  return conf;
}

int writeSnmpdConf(Task* task, int* outFlag) {
  (void)task;
  SnmpdConf conf = buildSnmpdConf(paramTable(), productInfo(), snmpPort > 0 ? snmpPort : 161);
  std::string path = boardPath(kConfPath);
  std::string temporary = path + ".new";
  // Created with its final mode, never readable by others on the way.
  unlink(temporary.c_str());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    MLOG(ERR, kUnit, "Cannot create %s: %s", kConfPath, strerror(errno));
    return 0;
  }
  const char* p = conf.text.data();
  size_t left = conf.text.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (fchmod(fd, 0600) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    MLOG(ERR, kUnit, "Cannot write %s: %s", kConfPath, strerror(errno));
    unlink(temporary.c_str());
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(lineTargetsMutex);
    lastLineTargets = conf.trapLineTargets;
  }
  trapTargets().publish(conf.target[0], conf.target[1]);
  if (outFlag != nullptr && conf.anyTarget()) *outFlag = 1;
  return 1;
}

int trapLineTarget(size_t line) {
  std::lock_guard<std::mutex> lock(lineTargetsMutex);
  return line < lastLineTargets.size() ? lastLineTargets[line] : -1;
}

}  // namespace zeq
