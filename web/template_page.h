// A template page's expansion for a request: the text read from a file or
// a pipe goes through the template engine with the tag values of the
// request's page (its variables, language, parameters, product data,
// certificates), and the standard variables every template page gets.
#ifndef ZEQ_WEB_TEMPLATE_PAGE_H_
#define ZEQ_WEB_TEMPLATE_PAGE_H_

#include <functional>
#include <memory>

namespace zeq {

class PageContext;
class ResponseWriter;

// Sets the variables every template page gets (once a request) and logs
// the visit.
void setStandardPageVars(PageContext& page);

// Expands the template text of |fd| (a file, or a pipe read whole first;
// closed here) for |page|: the output, |*length| bytes of it. Null when it
// could not be expanded (|*length| 0: answer 500; -1: nothing to answer).
// |waitReadable| waits until a pipe that has nothing yet can be read.
std::unique_ptr<char[]> expandTemplatePage(int fd, PageContext& page, int* length,
                                           const std::function<void(int fd)>& waitReadable);

// What expanding the template page a writer holds as its source left to do.
enum class TemplateExpansion {
  kSend,     // the output is the writer's to send (ResponseWriter::templateStep)
  kNothing,  // no source, output already there, or nothing to answer: done
  kFailed,   // it could not be expanded: answer 500
};

// Expands the template page |writer|'s source holds (the source is taken
// from it) for |page|, and hands the output to |writer|.
TemplateExpansion expandTemplateSource(ResponseWriter& writer, PageContext& page,
                                       const std::function<void(int fd)>& waitReadable);

}  // namespace zeq

#endif  // ZEQ_WEB_TEMPLATE_PAGE_H_
