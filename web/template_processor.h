// The template engine: expands a page template into one output buffer. It
// copies the template, replacing translatable texts (ML("text") quoted,
// Ml("text") plain), tags in braces (values of parameters, page variables
// and product data, counts, indices), includes, loops and two-way
// conditions, and blanks links to pages the viewer may not open. Inside a
// script element only the macros are replaced.
//
// Tag forms: {name} {name-N} {?name} {#} {#name} {.include} {[count+S]body}
// {~?odd|even} and conditions {name?then|else}, {name<operand?then|else}
// (also >, =, !, and ], TAB, LF for "always"). A backslash takes the next
// character as it stands; '{' followed by white space stays as written.
//
// Every value a tag writes is HTML-escaped unless its source marks it as
// markup; conditions see the values unescaped. Output never passes the
// buffer: values are cut to the room left, and once the output passes the
// end limit the whole page stops (the overrun text is put over its start).
//
// The engine reaches the request, the registry and the files through a
// TemplateHost, so tests can stand in for them.
#ifndef ZEQ_WEB_TEMPLATE_PROCESSOR_H_
#define ZEQ_WEB_TEMPLATE_PROCESSOR_H_

#include <stdint.h>
#include <stdio.h>

#include "web/page_vars.h"

namespace zeq {

// Element index meaning "no index".
constexpr int kNoIndex = int(0x80000000u);
// Room kept behind the end limit of an output buffer.
constexpr int kTemplateReserve = 1024;
// Template bytes read for one page, includes and loop repeats counted: nested
// loops multiply their runs, and a page ends in bounded time whatever its
// template says, cut as on an overrun.
constexpr long kMaxTemplateReadsPerPage = 32L << 20;
// Includes nest at most this deep.
constexpr int kMaxIncludeDepth = 8;

class TemplateHost {
 public:
  virtual ~TemplateHost() = default;
  // The value of a tag the engine does not resolve itself (page variables,
  // parameters, product data): its length, 0 for nothing, negative when the
  // tag is to be written as it stands.
  virtual int tagValue(const char* name, int index, char* buffer, int size, TagKind* kind) = 0;
  // A "{#name}" count: the page variable "name#", else the registry's count.
  virtual int listCount(const char* name) = 0;
  // Whether the parameter |name| (a family member at |index| >= 0 when it
  // ends in '_') is on; false when there is none.
  virtual bool paramIsTrue(const char* name, int index) = 0;
  // The viewer's level for link blanking (4: no blanking).
  virtual int linkLevel() = 0;
  // The access level of the page |path| names, -1 for none.
  virtual int pageLevel(const char* path) = 0;
  virtual const char* translate(const char* text) = 0;
  // The include |path| (from the template root), or null.
  virtual FILE* openInclude(const char* path) = 0;
};

class TemplateProcessor {
 public:
  // Takes |file| over (closed by the destructor).
  TemplateProcessor(TemplateHost* host, FILE* file, int depth = 0);
  ~TemplateProcessor();
  TemplateProcessor(const TemplateProcessor&) = delete;
  TemplateProcessor& operator=(const TemplateProcessor&) = delete;

  // Expands the whole template into |out| of |size| bytes (at least
  // kTemplateReserve + 1), in script mode from the start with |macroOnly|:
  // the output length, never more than size - 1.
  int expand(char* out, int size, bool macroOnly);
  // True once the output passed its end limit.
  bool overrun() const;

  // The value of tag |name| at |index| into |buffer|: its length (0 for
  // nothing, negative to write the tag as it stands).
  int tagValue(const char* name, int index, char* buffer, int size, TagKind* kind);

 private:
  struct Output {
    char* start;
    char* pos;
    char* limit;  // the end limit
    char* end;    // one past the last byte that may be written
    bool overrun;
    int nesting;  // tags open around the current one
  };
  struct Nest {
    explicit Nest(Output* o) : out(o) { out->nesting++; }
    ~Nest() { out->nesting--; }
    Output* out;
  };
  struct Scan {
    int macroState = 0;
    bool quoted = false;
    bool script = false;
  };

  // Expands up to |terminator| (or skips to it when |out| is null): false
  // when the page must stop.
  bool process(Output* out, int index, int terminator);
  bool skip(int terminator);
  bool tag(Output* out, int index);
  bool include(Output* out, const char* path);
  bool loop(Output* out, const char* head);
  bool branches(Output* out, int index, bool condition);
  int readName(char* name, int size, int* stop);
  bool readOperand(char* operand, int size, int index);
  int listCount(const char* name);
  bool isForbiddenLink(int level, int* skipLength);
  bool peek(const char* text);
  // The next template byte, EOF at the end or once the page's read budget is
  // spent.
  int readByte();
  void macro(Output* out, int c, Scan* scan);
  void flushMacro(Output* out, Scan* scan);
  void translateMacro(Output* out, bool quoted);
  void put(Output* out, const char* text, int length);
  void putChar(Output* out, char c);
  void putValue(Output* out, const char* value, int length, TagKind kind);
  bool checkLimit(Output* out);
  // Ends the whole page: the overrun text over its start.
  void stopPage(Output* out);

  TemplateHost* host_;
  FILE* file_;
  int depth_;
  bool overrun_ = false;
  long ownBudget_ = kMaxTemplateReadsPerPage;
  long* readBudget_;  // the page's: an include reads from its includer's
};

}  // namespace zeq

#endif  // ZEQ_WEB_TEMPLATE_PROCESSOR_H_
