// The text work on a request path before it names a page: decoding and
// splitting off the query, cleaning separators and dot segments, taking the
// language code out of a file name, decoding form values, and the MIME type
// of a file name. All operate in place on NUL-terminated texts.
#ifndef ZEQ_WEB_PATH_TEXT_H_
#define ZEQ_WEB_PATH_TEXT_H_

#include <optional>
#include <string>

namespace zeq {

// Decodes %XX escapes (either case) and '+' in |path| up to its '?' (or
// '#'), where the path is ended; |query| (when given) receives the text after
// the '?' or null. 0 for an escape cut short or not hexadecimal, and for one
// that gives a control byte (a NUL would hide the rest of the path), else 1.
int splitQuery(char* path, char** query);

// The byte of the escape "%XX" at |escape| (either case), -1 when either
// character after the '%' is no hexadecimal digit. Paths and form fields
// decode their escapes through it.
int percentEscapeByte(const char* escape);

// Cleans |path| in place: after each '/' further '/' and "./" and "../"
// segments are dropped (never resolved to the parent), and so are a final
// "." or ".." segment, so a cleaned path never leaves its root; blanks
// become '_'. A '_', a non-digit x and one more character y before the
// extension or the end carry the language code "xy", which is removed from
// the path (and the path cleaned again, so that the removal cannot make a
// dot segment); without one, a path below "/help/help" takes its code from
// the two characters after that prefix. |code| (3 bytes, when given)
// receives the code or "".
void normalizePath(char* path, char* code);

// Decodes a form value in place: '+' is a blank, '%' and two characters are
// one byte, each character counting '0'-'9' and 'A'-'F' at their value and
// anything else (lower-case digits too) as 0; a '%' with fewer than two
// characters after it ends the decoding. Returns the new length.
int urlDecode(char* text);

// Upper-cases |text| in place and turns '-' into '_'.
void toHeaderName(char* text);

// Cuts |text| at its first '<' or '?': how error pages quote a path.
void stripQuery(char* text);

// The MIME type of a path by the text after its last '.' (compared without
// case, at most 11 characters); "text/html" for anything unknown.
const char* mimeTypeOf(const char* path);

// The name of the directory a path's file lies in (the component before the
// last '/', at most 62 characters) into |out| of 63 bytes: its length, or 0
// when the file lies in the root.
int parentDirectoryName(const char* path, char* out);

// The page extensions in the order a missing file is looked for.
extern const char* const kPageExtensions[5];

// Finds the file that |path| (a text of |size| bytes that may grow in place)
// names on disk: the path itself; for a missing one with an extension each
// page extension in its place; for a directory its "index." file with each
// page extension. True when a regular file was found; |path| then names it.
// False when none exists or a name would not fit.
bool findWithPageExtensions(char* path, int size);

// The file |name| (a path from the root, "/x.htm") names relative to the
// working directory ("./x.htm"), found as findWithPageExtensions finds it:
// the path found, or none.
std::optional<std::string> findRelativePageFile(const char* name);

}  // namespace zeq

#endif  // ZEQ_WEB_PATH_TEXT_H_
