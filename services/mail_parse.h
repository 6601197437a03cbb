// The parse of a command mail's headers: the keyword tables, the subject's
// command, and the header fields that say who sent it and how its body is
// built (content type, transfer encoding, part name, boundaries). Pure
// functions over received text, so that every case and a fuzzer can reach
// them without a mailbox.
#ifndef ZEQ_SERVICES_MAIL_PARSE_H_
#define ZEQ_SERVICES_MAIL_PARSE_H_

#include <string>
#include <string_view>

namespace zeq {

// Content types and transfer encodings (the keyword codes of both tables).
enum : int {
  MAIL_NONE = 25,
  MAIL_TEXT = 26,
  MAIL_APPLICATION = 27,
  MAIL_MULTIPART = 28,
  MAIL_IMAGE = 29,
  MAIL_7BIT = 31,
  MAIL_8BIT = 32,
  MAIL_BASE64 = 33,
  MAIL_QUOTED_PRINTABLE = 34,
};

// Command codes of a subject.
enum : int {
  CMD_NONE = 0,
  CMD_GET_STATUS = 6,
  CMD_GET_SERVICEPAGE = 7,
  CMD_PRINT = 8,
  CMD_PRINT_ATTACHMENT = 9,
  CMD_GET_HIDDEN = 10,
  CMD_GET_PARAMETERS = 11,
  CMD_GET_FILELIST = 12,
  CMD_GET_JOBHISTORY = 13,
  CMD_GET_PAGECOUNTER = 14,
  CMD_SET_PARAMETERS = 15,
  CMD_UPDATE = 16,
  CMD_REPLY = 17,
  CMD_ERASE = 18,
  CMD_CLEAN_MAILQUEUE = 19,
};

struct MailKeyword {
  const char* text;
  int length;
  int code;
};
// The 29 rows: 25 subject keywords, then the 4 transfer encodings.
extern const MailKeyword mailCommandKeywords[29];
extern const MailKeyword mailContentTypes[4];

// The code of the row of |table| whose keyword starts |text| (ignoring
// case) followed by its end, a blank, "/", ";", CR, LF or TAB; MAIL_NONE
// when none does. |*length| (when given) gets the keyword's length.
int matchKeyword(std::string_view text, const MailKeyword* table, int rows, int* length = nullptr);

constexpr int kBoundaryDepth = 3;

struct MailParse {
  int contentType = MAIL_NONE;
  int transferEncoding = MAIL_NONE;
  int command = CMD_NONE;
  bool acknowledge = false;
  std::string sender;  // inside "<>" when present, at most 127 characters
  std::string date;
  std::string subject;
  std::string partName;  // "name=" of an application or image part
  std::string boundaries[kBoundaryDepth];
  int top = -1;  // index of the innermost boundary, -1 = none
};

void resetMailParse(MailParse* parse);

// The command of |subject| (sets the acknowledge flag on "ack").
int parseSubjectCommand(std::string_view subject, bool* acknowledge = nullptr);

// Takes one header field (continuation lines joined to it) into |parse|:
// From, Date, Subject, Content-Type, Content-Transfer-Encoding, compared
// whole and ignoring case.
void takeHeaderField(MailParse* parse, std::string_view field);
// The Content-Type value |value| into |parse| (a multipart without a usable
// boundary is no type).
void parseContentType(MailParse* parse, std::string_view value);
// Pushes the boundary that |value| names: false when none is usable or
// three are stacked.
bool parseBoundary(MailParse* parse, std::string_view value);
int parseTransferEncoding(std::string_view value);

}  // namespace zeq

#endif  // ZEQ_SERVICES_MAIL_PARSE_H_
