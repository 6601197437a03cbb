#include "web/param_list_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "core/paths.h"
#include "core/unique_fd.h"
#include "params/param.h"
#include "params/ptable.h"

namespace zeq {

namespace {

constexpr uint32_t kNotOnParameterList = PF_UNAVAILABLE | PF_VOLATILE | PF_NO_SNMP | PF_READONLY;
constexpr int kValueSize = 256;

void listBody(HtmlStreamer& streamer, ParamListKind kind) {
  // The list shows the table, yet only while its file can be read.
  const std::string fixed(streamer.path());
  UniqueFd file(open(boardPath(fixed).c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    streamer.printf("sorry, can't open %s, reason: %s\n", fixed.c_str(), strerror(errno));
    return;
  }
  writeParamList(kind, paramTable(), [&streamer](const std::string& line) { return streamer.write(line); });
}

}  // namespace

bool listedParam(ParamListKind kind, uint32_t flags) {
  if (kind == ParamListKind::kParameters) return (flags & kNotOnParameterList) == 0;
  return (flags & PF_UNAVAILABLE) == 0 && (flags & (PF_NO_SNMP | PF_VOLATILE)) != 0;
}

std::string paramListLine(ParamListKind kind, Param& param, int width) {
  char value[kValueSize];
  param.toText(value, sizeof value, 0);
  std::string line = " ";
  line += param.name();
  if (int(line.size()) < width + 1) line.append(size_t(width + 1) - line.size(), ' ');
  line += " = ";
  line += value;
  if (kind == ParamListKind::kHidden && param.hasFlag(PF_VOLATILE)) line += " (temporarily)";
  line += "\r\n";
  return line;
}

void writeParamList(ParamListKind kind, ParamTable& table, const std::function<bool(const std::string&)>& emit) {
  int count = 0;
  Param* const* items = table.items(&count);
  int width = 0;
  for (int i = 0; i < count; i++) {
    if (items[i] != nullptr && listedParam(kind, items[i]->flags())) {
      width = std::max(width, int(strlen(items[i]->name())));
    }
  }
  for (int i = 0; i < count; i++) {
    if (items[i] == nullptr || !listedParam(kind, items[i]->flags())) continue;
    if (!emit(paramListLine(kind, *items[i], width))) return;
  }
}

std::string paramListText(ParamListKind kind, ParamTable& table) {
  std::string all;
  writeParamList(kind, table, [&all](const std::string& line) {
    all += line;
    return true;
  });
  return all;
}

void paramsFileBody(HtmlStreamer& streamer) { listBody(streamer, ParamListKind::kParameters); }
void hiddenParamsBody(HtmlStreamer& streamer) { listBody(streamer, ParamListKind::kHidden); }

}  // namespace zeq
