// From a request path to its page: the registry's row (and the number a
// numbered row matched) and the file under the template root, or under the
// overlay of custom templates where that holds the same name.
#ifndef ZEQ_WEB_PAGE_FILE_H_
#define ZEQ_WEB_PAGE_FILE_H_

namespace zeq {

class PageContext;

// Files under the custom overlay take the place of the templates' own.
extern bool customTemplates;

// Looks |path| up in the registry and on disk: sets |page|'s row, number
// and file path. The row, or -1.
int findPageFile(PageContext& page, const char* path);

}  // namespace zeq

#endif  // ZEQ_WEB_PAGE_FILE_H_
