#include "core/mo_catalog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <utility>

#include "core/unique_fd.h"

namespace zeq {

namespace {

constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kMagicSwapped = 0xde120495;
constexpr size_t kHeaderSize = 28;

uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

class Reader {
 public:
  Reader(std::string_view bytes, bool swapped) : bytes_(bytes), swapped_(swapped) {}
  uint32_t word(size_t at) const {
    uint32_t v;
    memcpy(&v, bytes_.data() + at, sizeof v);
    return swapped_ ? swap32(v) : v;
  }
  // The string of table entry |index| of the table at |table|: its bytes up
  // to the terminator the file must hold at its end, or false.
  bool string(uint32_t table, uint32_t index, std::string_view* out) const {
    const uint64_t entry = uint64_t(table) + uint64_t(index) * 8;
    if (entry + 8 > bytes_.size()) return false;
    const uint64_t length = word(size_t(entry));
    const uint64_t offset = word(size_t(entry) + 4);
    if (offset + length >= bytes_.size() || bytes_[size_t(offset + length)] != '\0') return false;
    *out = bytes_.substr(size_t(offset), size_t(length));
    return true;
  }

 private:
  std::string_view bytes_;
  bool swapped_;
};

MoLoad refused(std::string error) {
  MoLoad load;
  load.status = MoLoad::Status::kRefused;
  load.error = std::move(error);
  return load;
}

// The text up to its first terminator: a plural entry holds its forms one
// after the other, and a lookup sees the first.
std::string_view firstForm(std::string_view text) {
  const size_t end = text.find('\0');
  return end == std::string_view::npos ? text : text.substr(0, end);
}

bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The charset of the catalogue's header entry ("" when it names none).
std::string_view headerCharset(std::string_view header) {
  const std::string_view key = "charset=";
  const size_t at = header.find(key);
  if (at == std::string_view::npos) return {};
  std::string_view rest = header.substr(at + key.size());
  size_t end = 0;
  while (end < rest.size() && rest[end] != '\n' && rest[end] != ';' && rest[end] != ' ') end++;
  return rest.substr(0, end);
}

bool pageCharset(std::string_view charset) {
  // "CHARSET" is what an unfilled header says; its texts are plain ASCII.
  for (std::string_view ok : {"UTF-8", "utf8", "ASCII", "US-ASCII", "ANSI_X3.4-1968", "CHARSET"}) {
    if (sameNoCase(charset, ok)) return true;
  }
  return charset.empty();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool oneOf(const char* set, char c) { return c != '\0' && strchr(set, c) != nullptr; }

// A run of digits at |*i| of |text| followed by '$': its value, else 0
// (and |*i| unchanged).
int position(std::string_view text, size_t* i) {
  size_t j = *i;
  int value = 0;
  while (j < text.size() && isDigit(text[j]) && value < 1000) value = value * 10 + (text[j++] - '0');
  if (j == *i || j >= text.size() || text[j] != '$') return 0;
  *i = j + 1;
  return value;
}

}  // namespace

std::string printfConversions(std::string_view text) {
  // Argument place -> what it is read as; sequential conversions take the
  // places after the last one used.
  std::map<int, std::string> arguments;
  int next = 1;
  auto take = [&](int place, std::string kind) {
    if (place <= 0) place = next;
    next = place + 1;
    auto [it, added] = arguments.emplace(place, kind);
    // One argument read as two different things is as wrong as a missing one.
    if (!added && it->second != kind) it->second = "!";
  };
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '%') continue;
    if (++i >= text.size()) {
      take(0, "!");
      break;
    }
    if (text[i] == '%') continue;
    const int place = position(text, &i);
    while (i < text.size() && oneOf("-+ #0'I", text[i])) i++;
    if (i < text.size() && text[i] == '*') {
      i++;
      take(position(text, &i), "*");
    }
    while (i < text.size() && isDigit(text[i])) i++;
    if (i < text.size() && text[i] == '.') {
      i++;
      if (i < text.size() && text[i] == '*') {
        i++;
        take(position(text, &i), "*");
      }
      while (i < text.size() && isDigit(text[i])) i++;
    }
    std::string kind;
    while (i < text.size() && oneOf("hlLqjzZt", text[i])) kind += text[i++];
    if (i >= text.size()) {
      take(place, "!");
      break;
    }
    const char c = text[i];
    if (c == 'm') continue;  // the error text, no argument
    if (oneOf("di", c)) {
      kind += 'd';
    } else if (oneOf("ouxX", c)) {
      kind += 'u';
    } else if (oneOf("eEfFgGaA", c)) {
      kind += 'f';
    } else if (oneOf("csCSpn", c)) {
      kind += c;
    } else {
      kind = "!";
    }
    take(place, kind);
  }
  std::string out;
  int expected = 1;
  for (const auto& [place, kind] : arguments) {
    // A gap leaves an argument nobody says how to read.
    if (place != expected++) out += "!;";
    out += kind;
    out += ';';
  }
  return out;
}

MoLoad MoCatalog::parse(std::string bytes) {
  if (bytes.size() < kHeaderSize) return refused("too short for a catalogue header");
  uint32_t magic;
  memcpy(&magic, bytes.data(), sizeof magic);
  if (magic != kMagic && magic != kMagicSwapped) return refused("not a message catalogue (bad magic number)");
  const Reader reader(bytes, magic == kMagicSwapped);
  const uint32_t revision = reader.word(4);
  // Revision 1 adds system-dependent strings, which the plain tables below
  // leave out; any later major revision may mean anything.
  if ((revision >> 16) > 1) return refused("unknown catalogue revision " + std::to_string(revision >> 16));
  const uint32_t count = reader.word(8);
  const uint32_t originals = reader.word(12);
  const uint32_t translations = reader.word(16);
  if (uint64_t(count) * 8 > bytes.size()) return refused("more entries than the file can hold");
  std::unique_ptr<MoCatalog> catalog(new MoCatalog());
  catalog->bytes_ = std::move(bytes);
  const Reader own(catalog->bytes_, magic == kMagicSwapped);
  for (uint32_t i = 0; i < count; i++) {
    std::string_view original, translation;
    if (!own.string(originals, i, &original) || !own.string(translations, i, &translation)) {
      return refused("entry " + std::to_string(i) + " lies outside the file or is not terminated");
    }
    const std::string_view key = firstForm(original);
    if (key.empty()) {
      // The header: what the texts are written in.
      const std::string_view charset = headerCharset(translation);
      if (!pageCharset(charset)) return refused("texts in " + std::string(charset) + ", not UTF-8");
      continue;
    }
    // An empty translation is none.
    if (translation.empty() || translation[0] == '\0') continue;
    if (printfConversions(key) != printfConversions(firstForm(translation))) {
      catalog->dropped_++;
      continue;
    }
    // The first of two entries for one text wins, as the file's order has it.
    catalog->entries_.emplace(key, translation.data());
  }
  MoLoad load;
  load.status = MoLoad::Status::kLoaded;
  load.catalog = std::move(catalog);
  return load;
}

MoLoad MoCatalog::load(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    MoLoad load;
    load.status = errno == ENOENT || errno == ENOTDIR ? MoLoad::Status::kMissing : MoLoad::Status::kRefused;
    load.error = path + ": " + strerror(errno);
    return load;
  }
  std::string bytes;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refused(path + ": " + strerror(errno));
    if (n == 0) break;
    if (bytes.size() + size_t(n) > kMaxFileSize) return refused(path + ": larger than a catalogue may be");
    bytes.append(chunk, size_t(n));
  }
  MoLoad load = parse(std::move(bytes));
  if (load.status == MoLoad::Status::kRefused) load.error = path + ": " + load.error;
  return load;
}

const char* MoCatalog::find(std::string_view text) const {
  const auto it = entries_.find(text);
  return it == entries_.end() ? nullptr : it->second;
}

}  // namespace zeq
