// MoCatalog: the translations of one compiled message catalogue (the
// ".mo" files that msgfmt makes from po/), read once and looked up by
// original text from any thread without a lock: after load nothing in it
// changes. The file is checked whole before it is used, since it is read
// from the appliance's file system: every table entry and string inside the
// file and terminated, a charset the pages can carry (UTF-8 or ASCII), and
// a translation that would change the conversions a printf-style text
// expects is left out, so a damaged catalogue can never make a formatted
// text read arguments that are not there.
#ifndef ZEQ_CORE_MO_CATALOG_H_
#define ZEQ_CORE_MO_CATALOG_H_

#include <stddef.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zeq {

class MoCatalog;

// What reading a catalogue gave: the catalogue, or why there is none.
struct MoLoad {
  enum class Status {
    kLoaded,
    kMissing,  // no such file: the language has no catalogue
    kRefused,  // a file that is there but not a usable catalogue
  };
  Status status = Status::kMissing;
  std::unique_ptr<const MoCatalog> catalog;
  std::string error;  // kRefused, kMissing: the reason, for the log
};

class MoCatalog {
 public:
  // Checks and indexes the bytes of a catalogue file.
  static MoLoad parse(std::string bytes);
  // Reads the file at |path| (at most kMaxFileSize bytes) and parses it.
  static MoLoad load(const std::string& path);

  // The translation of |text|, or null when the catalogue has none. The
  // pointer lives as long as the catalogue.
  const char* find(std::string_view text) const;
  // How many translations it holds.
  size_t size() const { return entries_.size(); }
  // Translations left out because their conversions did not match.
  int dropped() const { return dropped_; }

  // A catalogue larger than this is refused (ours is some 60 KiB).
  static constexpr size_t kMaxFileSize = 16u << 20;

 private:
  MoCatalog() = default;

  std::string bytes_;
  std::unordered_map<std::string_view, const char*> entries_;
  int dropped_ = 0;
};

// The printf conversions of |text| in order ("%-5d %s" gives "ds"); "%%"
// is none. A positional conversion ("%2$s") gives its argument's place.
// Exposed for the tests.
std::string printfConversions(std::string_view text);

}  // namespace zeq

#endif  // ZEQ_CORE_MO_CATALOG_H_
