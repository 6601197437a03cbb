// The body of a command mail as its commands read it: the parts of a
// multipart message found by their boundaries, the parameter lines of "set
// parameters" after their TAN line, and the attached file of "update" in
// its transfer encoding. Reads lines from a MailLineSource (the POP3 RETR
// output with its dots un-stuffed, or a test's text), so every fixture and
// the fuzzer reach the same code as the mailbox.
#ifndef ZEQ_SERVICES_MAIL_BODY_H_
#define ZEQ_SERVICES_MAIL_BODY_H_

#include <functional>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "services/mail_parse.h"

namespace zeq {

// Lines of one message, without CR LF.
class MailLineSource {
 public:
  virtual ~MailLineSource() = default;
  // The next line: its length, or -1 at the message's end (or failure).
  virtual int nextLine(std::string* line) = 0;
};

// Lines of a text in memory (tests, the fuzzer).
class TextLineSource : public MailLineSource {
 public:
  explicit TextLineSource(std::string_view text) : text_(text) {}
  int nextLine(std::string* line) override;

 private:
  std::string_view text_;
};

// "=XX" of |line| decoded (a final "=" of a soft break dropped).
std::string decodeQuotedPrintable(std::string_view line);

// Whether |line| is a TAN line ("TAN", blanks, "=", blanks, value; the
// word ignoring case, and standing alone): its value into |value|.
bool tanLine(std::string_view line, std::string* value);

// Reads up to the next part of the innermost multipart (popping ended
// ones): true at the first line after a boundary, false at the end.
bool findBoundary(MailParse* parse, MailLineSource& lines);

// Reads the header fields that start here (up to the empty line), folded
// lines joined, into |part|: false when the message ended first.
bool readPartHeaders(MailParse* part, MailLineSource& lines);

// Reads a "set parameters" body. Before the TAN line that equals |tan| every
// line is ignored; after it |set| gets each "name = value" line. Ends at a
// line starting with "." or "-" or at the message's end. Returns whether
// the TAN was accepted.
bool readParameterLines(MailParse* parse, MailLineSource& lines, std::string_view tan,
                        const std::function<void(std::string_view, std::string_view)>& set);

// Update mail results.
enum : int {
  ATTACHMENT_OK = 1,
  ATTACHMENT_CORRUPTED = -1,  // "corrupted/wrong mail attachment"
  ATTACHMENT_WRONG_TAN = -2,  // "wrong TAN or restricted access"
  ATTACHMENT_NO_TAN = -3,     // "no TAN detected"
  ATTACHMENT_CUT = -4,        // "reading multipart message"
};
const char* attachmentErrorText(int code);

// The attached file of an update mail into |file|: ATTACHMENT_OK once a
// text part's TAN line starts with |tan| (never while |restricted|) and an
// application part followed, else the error code. |*tanAccepted| tells
// whether the TAN line was accepted (the TAN is then used up).
int extractAttachment(MailParse* parse, MailLineSource& lines, std::string_view tan, bool restricted,
                      std::string* file, bool* tanAccepted);

}  // namespace zeq

#endif  // ZEQ_SERVICES_MAIL_BODY_H_
