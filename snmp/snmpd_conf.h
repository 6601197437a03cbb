// The SNMP agent's configuration file "/var/snmpd.conf", written from the
// parameters: listening addresses, the SNMPv3 engine and users, the
// communities, up to two trap targets and the system group. The file is the
// library's only configuration; main writes it before the agent starts and
// the agent's thread rewrites it on every configuration change.
//
// Values land in a line-based syntax, so every field is checked again here
// (the parameters refuse such values, but a stored file may predate that):
// an account, community or target whose value would break its line is left
// out with a monitor line.
#ifndef ZEQ_SNMP_SNMPD_CONF_H_
#define ZEQ_SNMP_SNMPD_CONF_H_

#include <string>
#include <vector>

namespace zeq {

class Param;
class ParamTable;
class Task;
struct ProductInfo;

// The enterprise number rooting the private MIB, the sysObjectID and the
// trap objects.
constexpr unsigned kEnterpriseNumber = 32473;

// "rwuser" for the rights choice "readwrite", "rouser" for "readonly", null
// otherwise (no SNMPv3 access for that account).
const char* snmpUserDirective(Param* rights);

struct SnmpdConf {
  std::string text;
  bool target[2] = {false, false};  // trap target 1 and 2 configured
  // The target (0 for target 1, 1 for target 2) of each trap line of the
  // text, in the order of the lines: the library opens one session per line
  // in that order. A configured target may have no line ("---", or a v3
  // target the administrator account cannot serve).
  std::vector<int> trapLineTargets;
  bool anyTarget() const { return target[0] || target[1]; }
};

// The file's text from |table| and |product| for the agent port |port|.
SnmpdConf buildSnmpdConf(ParamTable& table, const ProductInfo& product, int port);

// Writes boardPath("/var/snmpd.conf") from the process's parameters, mode
// 0600, through a temporary file renamed over the old one. Publishes the
// targets in trapTargets() (each count 0 when configured, -1 when not) and
// sets |*outFlag| (when given) to 1 when a target exists. 1 written; 0 when the file
// could not be written (the old file, the counters and |*outFlag| stay).
// |task| is the task the file is written for (unused; may be null).
int writeSnmpdConf(Task* task, int* outFlag);

// The trap line targets (SnmpdConf::trapLineTargets) of the file written
// last: the |line|-th trap session the library opens belongs to this target;
// -1 when the file had fewer trap lines.
int trapLineTarget(size_t line);

}  // namespace zeq

#endif  // ZEQ_SNMP_SNMPD_CONF_H_
