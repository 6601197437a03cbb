#include "web/file_downloads.h"

#include <string>

#include "core/message_catalog.h"
#include "core/paths.h"
#include "core/ticks.h"
#include "core/workload_bitmap.h"
#include "params/product_info.h"
#include "web/file_copy_stream.h"
#include "web/log_stream.h"
#include "web/page_context.h"
#include "web/page_registry.h"
#include "web/param_list_stream.h"
#include "web/response_writer.h"

namespace zeq {

const FileStreamRow fileStreamTable[] = {
    {"monilog", "/var/moni/monitor", html_monilog, "monitor.txt"},
    {"sysmon", "/var/moni/sys", html_sysmon, "sysmon.txt"},
    {"parameters", "/etc/params.dat", paramsFileBody, "parameters.txt"},
    {"hidden", "/etc/params.dat", hiddenParamsBody, "hidden.txt"},
    {"cert_req.pem", "/etc/certs/cert_req.pem", fileStreamBody, "certreq.csr"},
    {"cert_self.pem", "/etc/certs/cert_srv.pem", fileStreamBody, "certssc.crt"},
    {"cert_forg.pem", "/etc/certs/cert_fsrv.pem", fileStreamBody, "certca.pem"},
    {"workload.bmp", kWorkloadBitmapPath, fileStreamBody, "workload.bmp"},
};
const int fileStreamRows = int(sizeof fileStreamTable / sizeof fileStreamTable[0]);

const FileStreamRow* findFileStreamRow(std::string_view key) {
  if (key.empty()) return nullptr;
  for (const FileStreamRow& row : fileStreamTable) {
    if (key.substr(0, std::string_view(row.name).size()) == row.name) return &row;
  }
  return nullptr;
}

PageResult GetFileStream(const HttpRequest&, PageContext& page, ResponseWriter& response) {
  // The request's own row: parallel downloads never see each other's.
  const PageEntry* entry = pageEntry(page);
  const FileStreamRow* row =
      entry != nullptr && entry->fileName != nullptr ? findFileStreamRow(entry->fileName) : nullptr;
  if (row == nullptr) return showWaitPage(page, response, getmuText("Invalid request."));
  if (row->body == fileStreamBody && std::string_view(row->filePath) == kWorkloadBitmapPath) {
    refreshWorkloadBitmap(nowTicks(), boardPath(kWorkloadBitmapPath).c_str());
  }
  // The directory part of the row's path decides: "/bin" pages download.
  const std::string_view dir(entry->path, size_t(entry->fileName - entry->path));
  if (dir == "/bin/") {
    const std::string attachment = std::string(productInfo().default_name) + "_" + row->downloadName;
    return startStream(response, std::make_unique<PathStreamer>("GetFileStream", row->filePath), row->body,
                       "application/octet-stream", attachment);
  }
  return startStream(response, std::make_unique<PathStreamer>("GetFileStream", row->filePath), row->body, "text/plain");
}

}  // namespace zeq
