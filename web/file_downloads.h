// The downloads under "/txt/" and "/bin/": the parameter lists, the monitor
// logs, the certificates and the load chart, each a row of fileStreamTable
// naming its file, the body that writes it and its download name.
// GetFileStream answers every such row with a stream task "GetFileStream";
// pages under "/bin/" go out as an attachment named "<default name>_<name>".
#ifndef ZEQ_WEB_FILE_DOWNLOADS_H_
#define ZEQ_WEB_FILE_DOWNLOADS_H_

#include <string_view>

#include "web/html_streamer.h"

namespace zeq {

struct HttpRequest;
class PageContext;

struct FileStreamRow {
  const char* name;      // the key a page's file name starts with
  const char* filePath;  // the fixed path the body reads
  StreamBody body;
  const char* downloadName;
};

extern const FileStreamRow fileStreamTable[];
extern const int fileStreamRows;

// The first row whose name is a prefix of |key|, or null (also for an
// empty key): "parameters.txt" and "parameters" both find "parameters".
const FileStreamRow* findFileStreamRow(std::string_view key);

PageResult GetFileStream(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_FILE_DOWNLOADS_H_
