// The one road of every writer from outside (web forms, SNMP sets, command
// mails, SLP, WPS) and of the tasks that store what they found (start-up,
// address take-over, time, USB server): a batch of parameters given by name and text is set by
// the classes' own rules, committed, saved and announced to the tasks, and
// each parameter's fate comes back on its own.
//
//   const ParamWrite writes[] = {{"sys_name", "Lab"}, {"tql_port", "9300"}};
//   ParamWriteReport report = writeParams(paramTable(), writes);
//   for (const ParamWriteResult& r : report.results) show(r.name, r.accepted ? r.value : r.error);
//   if (report.commitBits & COMMIT_RESTART) ... the caller decides on the restart
//   if (report.saveFailed) ... the values hold in memory, not in the file
//
// Rules every writer gets alike:
// - "****" given to a secret keeps the secret (a masked form sent back); the
//   value a result shows for a secret is always "****", never the secret.
// - Refused items leave their parameter as it was; the accepted ones of the
//   batch are committed together, once.
// - Names are whole parameter names; one with control characters, or one
//   that the product does not have, is refused without a lookup of its value.
// - A save that fails is reported (saveFailed) and logged once per cause
//   with its error, on the console and in the monitor log; the committed
//   values stay in effect and reach the file with the next good save.
// - The restart bit is only reported: whether and when to restart belongs to
//   the writer (a page asks, SNMP leaves it to its action scalar).
#ifndef ZEQ_PARAMS_PARAM_WRITE_H_
#define ZEQ_PARAMS_PARAM_WRITE_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zeq {

class Param;
class ParamTable;

// One parameter to write: its name and its value as text (neither needs a
// terminator).
struct ParamWrite {
  std::string_view name;
  std::string_view value;
};

enum class ParamWriteStatus {
  kAccepted,     // set (or unchanged); |value| shows the value now held
  kRefused,      // the class refused the text; |error| says what it takes
  kUnknownName,  // no such parameter on this product
  kBadName,      // empty, too long, or with control characters
};

struct ParamWriteResult {
  std::string name;  // as given
  ParamWriteStatus status = ParamWriteStatus::kRefused;
  std::string value;  // kAccepted: the value as text, "****" for a secret
  std::string error;  // otherwise: why, for the writer to show
  bool accepted() const { return status == ParamWriteStatus::kAccepted; }
};

struct ParamWriteReport {
  std::vector<ParamWriteResult> results;  // one per write, in order
  int commitBits = 0;                     // COMMIT_* of ptable.h
  bool saveFailed = false;                // COMMIT_SAVE was set and the file could not be written
};

// Sets each of |writes| by its text (Param::setText), then commitWrites.
ParamWriteReport writeParams(ParamTable& table, std::span<const ParamWrite> writes);

// Sets one parameter by text, without committing: the result as above.
ParamWriteResult writeParamText(ParamTable& table, std::string_view name, std::string_view value);

// Whom the tail of a write tells that the services must reconfigure.
enum class CommitAnnounce {
  kBroadcast,      // every task, by TASK_MSG_RECONFIGURE (forms, SNMP, uploads)
  kUnlessRestart,  // the same, but not when a restart follows (command mails)
  kNone,           // nobody: the writer's own task applies what it changed, and
                   // a restart, when one is asked for, follows (start-up,
                   // address take-over, SLP, the time and the USB server)
};

struct CommitOptions {
  CommitAnnounce announce = CommitAnnounce::kBroadcast;
  // Bits of sets made before the commit (command mails) added to the
  // commit's own.
  int pendingBits = 0;
};

// The tail of every write: commits |table|, saves "/etc/params.dat" when the
// bits ask for it (|*saveFailed| when that fails) and announces the change
// as |options| say. Returns the commit bits.
int commitWrites(ParamTable& table, bool* saveFailed = nullptr, const CommitOptions& options = {});

// The value of |param| as a writer is shown it: its text, "****" for a set
// secret.
std::string shownValue(Param& param);

}  // namespace zeq

#endif  // ZEQ_PARAMS_PARAM_WRITE_H_
