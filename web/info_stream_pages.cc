#include "web/info_stream_pages.h"

#include "core/message_catalog.h"
#include "web/dir_stream.h"
#include "web/file_copy_stream.h"
#include "web/filter_info_stream.h"
#include "web/html_streamer.h"
#include "web/http_parser.h"
#include "web/net_statistics_stream.h"
#include "web/path_text.h"
#include "web/service_status.h"
#include "web/thread_info_stream.h"
#include "web/version_info_stream.h"
#include "web/wifi_info_body.h"

namespace zeq {

std::string queryPathOf(const HttpRequest& request) {
  std::string path;
  if (!request.query) return path;
  const std::string& query = *request.query;
  for (size_t i = 0; i < query.size(); i++) {
    int byte = static_cast<unsigned char>(query[i]);
    if (query[i] == '%' && i + 2 < query.size() && percentEscapeByte(query.c_str() + i) >= 0) {
      byte = percentEscapeByte(query.c_str() + i);
      i += 2;
    }
    if (byte == 0) break;
    path += char(byte);
  }
  return path;
}

PageResult threadsInfoPage(const HttpRequest&, PageContext&, ResponseWriter& response) {
  return startStream(response, std::make_unique<HtmlStreamer>("ThreadsInfo", 0), threadInfoBody, "text/html");
}

PageResult filterInfoPage(const HttpRequest&, PageContext&, ResponseWriter& response) {
  return startStream(response, std::make_unique<HtmlStreamer>("Filter Info", 0), filterInfoBody, "text/html");
}

PageResult dirInfoPage(const HttpRequest& request, PageContext&, ResponseWriter& response) {
  return startStream(response, std::make_unique<PathStreamer>("DirStream", queryPathOf(request)), dirStreamBody, "text/html");
}

PageResult fileInfoPage(const HttpRequest& request, PageContext&, ResponseWriter& response) {
  return startStream(response, std::make_unique<PathStreamer>("FileStream", queryPathOf(request)), fileStreamBody, "text/plain");
}

PageResult netInfoPage(const HttpRequest&, PageContext&, ResponseWriter& response) {
  return startStream(response, std::make_unique<HtmlStreamer>("NetInfo", 0), netStatisticsBody, "text/html");
}

namespace {

// Without the Wi-Fi manager the box says so rather than staying empty.
void wifiInfoBody(HtmlStreamer& streamer) {
  const std::optional<WifiInfo> info = ServiceStatus::wifiInfo();
  if (info) {
    streamer.write(wifiInfoHtml(*info));
  } else {
    streamer.printf("<p>%s</p>\n", getmuText("Wi-Fi is not running."));
  }
}

}  // namespace

PageResult wifiInfoStreamPage(const HttpRequest&, PageContext&, ResponseWriter& response) {
  return startStream(response, std::make_unique<HtmlStreamer>("Wifi Info", 0), wifiInfoBody, "text/html");
}

PageResult devInfoPage(const HttpRequest&, PageContext&, ResponseWriter& response) {
  return startStream(response, std::make_unique<HtmlStreamer>("DevInfo", 0), versionInfoBody, "text/html");
}

}  // namespace zeq
