// ParamTable: the single table of all parameters in name order. It finds a
// parameter by name or by family prefix and index, counts and enumerates the
// parameters visible on this product, and commits changes: after a writer has
// set values (Param::set or a typed setter), one commit walks the changed
// parameters, logs each change, applies the changes that act on hardware or
// running services at once (the rows their owners registered,
// commit_effects.h), and answers with result bits
// what the writer still has to do:
//
//   COMMIT_CHANGED (0x80)      something was committed
//   COMMIT_SAVE (0x01)         save "/etc/params.dat" (commitAndSave does it)
//   COMMIT_RECONFIGURE (0x02)  broadcast TASK_MSG_RECONFIGURE
//   COMMIT_RESTART (0x04)      restart through the "ShutDown" task
//
// Writers from outside the daemon (forms, SNMP, mails) go through the one
// road of param_write.h, which sets, commits, saves and announces.
//
// The global table is paramTable(), built on first use from the catalogue
// (params/catalogue.h: an array of ParamRow, see params/param_row.h for the
// row format). Tests build their own small tables from rows of real entries:
//
//   const ParamRow rows[] = {{"monitoring", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000}};
//   ParamTable table(rows);
//
// The handle array never changes after construction and each value has its
// own mutex, so the table itself has no lock. Two commits may overlap; each
// change is committed by exactly one of them (Param::takeChange).
#ifndef ZEQ_PARAMS_PTABLE_H_
#define ZEQ_PARAMS_PTABLE_H_

#include <stdint.h>

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/ip_address.h"
#include "params/commit_effects.h"
#include "params/param.h"
#include "params/param_int.h"
#include "params/param_ip.h"
#include "params/param_list.h"
#include "params/param_mac.h"
#include "params/param_row.h"
#include "params/param_string.h"
#include "params/table_settings.h"

namespace zeq {

struct ProductInfo;

// Commit result bits.
enum : int {
  COMMIT_SAVE = 0x01,
  COMMIT_RECONFIGURE = 0x02,
  COMMIT_RESTART = 0x04,
  COMMIT_CHANGED = 0x80,
};

// findParam's index meaning "the name is whole, no index".
constexpr uint32_t kWholeName = 0x80000000u;
// Longest name (or prefix) findParam looks up.
constexpr int kMaxParamName = 60;

class ParamTable {
 public:
  // Takes the parameters and sorts them by name (byte order).
  explicit ParamTable(std::vector<std::unique_ptr<Param>> params);
  // Builds the parameters of |rows| (families expanded).
  explicit ParamTable(std::span<const ParamRow> rows);
  ~ParamTable();
  ParamTable(const ParamTable&) = delete;
  ParamTable& operator=(const ParamTable&) = delete;

  // The parameter named by the first |length| characters of |name| (length
  // < 0: all of it) when |index| is kWholeName; otherwise the one named by
  // that prefix followed by the decimal |index| taken as an unsigned 16-bit
  // number (index 0: none). None when the name is longer than 60, unknown,
  // or PF_UNAVAILABLE.
  Param* findParam(const char* name, int length = -1, uint32_t index = kWholeName) const;
  Param* findParam(std::string_view name) const {
    return findParam(name.data(), static_cast<int>(name.size()));
  }
  // The same, typed: null also when the parameter is of another class.
  template <class T>
  T* find(std::string_view name) const {
    return dynamic_cast<T*>(findParam(name));
  }
  template <class T>
  T* find(std::string_view prefix, uint32_t index) const {
    return dynamic_cast<T*>(findParam(prefix.data(), static_cast<int>(prefix.size()), index));
  }

  // Old names still accepted in parameter files (7 to 32 characters):
  // "ip4vlan..." is "ipvlan...", "..._gate" is "..._router".
  Param* findAlias(const char* name, int length = -1) const;

  // The highest index N of the family |prefix| (compared without regard to
  // case) among the parameters that are neither PF_UNAVAILABLE nor PF_NO_SNMP;
  // 0 when none.
  int maxIndex(const char* prefix, int length = -1) const;

  // The parameters whose flags have no bit of |mask| and not PF_UNAVAILABLE:
  // their number, and the n-th of them (from 0) in name order.
  int countVisible(uint32_t mask) const;
  Param* visibleAt(int n, uint32_t mask) const;

  // The handle array (one pointer per parameter, in name order) and its count.
  Param* const* items(int* count) const;
  int size() const { return static_cast<int>(handles_.size()); }

  // Commits every changed parameter: the result bits above (0: nothing).
  // Each committed parameter runs the effect rows registered here, in their
  // order (commit_effects.h); volatile ones run none.
  int commitParams();
  CommitEffects& commitEffects() { return effects_; }
  // The table through the core's Settings reader.
  Settings& settings() { return settings_; }
  // commitParams, then saveParams("/etc/params.dat") when COMMIT_SAVE is set.
  int commitAndSave();
  // Writes the parameter files through the saver that the file unit
  // registers (CommitHooks::saveParams): 0, or -1 when the files cannot be
  // written or no saver is registered.
  int saveParams(const char* path);

  // Parameter files (param_file.cc). Loads the file at the fixed path |path|
  // ("/etc/params.dat"): 1 when some value was accepted, else 0 (also
  // without a file). Not a commit: main applies the product filter next.
  int loadParams(const char* path);
  // Loads an uploaded file from |*fd|, which the stream then owns (*fd
  // becomes -1): 1/0 as above, -1 for a descriptor that cannot be read.
  // The uploader then commits, saves and announces with commitWrites
  // (param_write.h), like every writer from outside.
  int loadParamsFd(int* fd);
  // Sets every parameter that a line of |stream| names: 1 when any set was
  // accepted. |upload| hashes PF_HASHED texts instead of taking the stored hash.
  int parseParamsFile(FILE* stream, bool upload);

  // Product filter (product_filter.cc): hides what the product lacks, cuts
  // the port families, sets the count parameters. Runs once, after loadParams.
  void applyProductFilter();
  void applyProductFilter(const ProductInfo& product);

  // Deletes every parameter and clears its handle (orderly stop).
  void clear();

 private:
  void sortHandles();

  std::vector<std::unique_ptr<Param>> owned_;
  std::vector<Param*> handles_;
  std::vector<std::unique_ptr<char[]>> names_;  // names of family members
  CommitEffects effects_;
  TableSettings settings_{*this};
};

// The global table of the catalogue.
ParamTable& paramTable();

// The wildcard IPv4 form of the IP-filter page (address and mask in host
// order, 10.1.0.0 = 0x0a010000): "10.1.*" is 10.1.0.0 with
// mask 255.255.0.0, "*" everything, "a.b.c.d" one host. False for one to
// three numbers without '*' and for octets outside 0..255. With
// |description| (of |size| bytes), writes " IpAddr:%s IpMask:%s" into it.
bool parseIpMask(const char* text, uint32_t* address, uint32_t* mask, char* description = nullptr,
                 size_t size = 0);

}  // namespace zeq

#endif  // ZEQ_PARAMS_PTABLE_H_
