// Texts that go into mails: what makes an inserted text safe in a body or a
// header, what an address may hold, the dot-stuffing of the DATA phase and
// the encoding of a subject that is not plain ASCII. A USB string, a log
// line or a command mail's subject is the sender's text, not ours: it must
// neither end the DATA early nor add a header or an SMTP command.
#ifndef ZEQ_SERVICES_MAIL_TEXT_H_
#define ZEQ_SERVICES_MAIL_TEXT_H_

#include <string>
#include <string_view>

namespace zeq {

// |text| with every bare CR or LF turned into CR LF (a CR LF stays).
std::string withCrLf(std::string_view text);
// |text| with CR, LF and every other control character replaced by a blank:
// the form of any text put into a header line or an SMTP command.
std::string headerSafe(std::string_view text);
// Whether |address| may stand in an envelope command or a header: not
// empty, and no control character, blank, "<", ">" or ",".
bool addressSafe(std::string_view address);
// Appends |data| to |out| with a second "." before every "." that starts a
// line; |atLineStart| tells whether |data| begins a line and is left
// telling whether the next byte would.
void appendDotStuffed(std::string* out, std::string_view data, bool* atLineStart);
// The subject as it goes into the header: ASCII as it is; otherwise the
// whole text Q-encoded as RFC 2047 words of at most 75 characters, folded
// onto continuation lines, no character split between two words.
std::string encodeSubject(std::string_view subject);

}  // namespace zeq

#endif  // ZEQ_SERVICES_MAIL_TEXT_H_
