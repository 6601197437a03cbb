// The parameter lists of "/txt/parameters.txt", "/bin/parameters" and
// "/txt/hidden.txt": one line " <name> = <value>" (CR LF) per parameter,
// the names padded to the longest shown, secrets "****" (unless `bup_pwds`
// reveals them). The first list holds what a parameter file may carry, the
// hidden one what SNMP cannot reach and the temporary values.
#ifndef ZEQ_WEB_PARAM_LIST_STREAM_H_
#define ZEQ_WEB_PARAM_LIST_STREAM_H_

#include <stdint.h>

#include <functional>
#include <string>

#include "web/html_streamer.h"

namespace zeq {

class Param;
class ParamTable;

enum class ParamListKind { kParameters, kHidden };

// True when |flags| belong on the list |kind|.
bool listedParam(ParamListKind kind, uint32_t flags);
// The line of |param| with its name padded to |width|.
std::string paramListLine(ParamListKind kind, Param& param, int width);
// The whole list of |table|, line after line, to |emit| until it returns
// false.
void writeParamList(ParamListKind kind, ParamTable& table, const std::function<bool(const std::string&)>& emit);

void paramsFileBody(HtmlStreamer& streamer);
void hiddenParamsBody(HtmlStreamer& streamer);

// The list of |table| as one text (for the tests and the writer above).
std::string paramListText(ParamListKind kind, ParamTable& table);

}  // namespace zeq

#endif  // ZEQ_WEB_PARAM_LIST_STREAM_H_
