#include "web/version_info_stream.h"

#include <errno.h>
#include <openssl/crypto.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>

#include <string>

#include "core/device_info.h"
#include "core/message_catalog.h"
#include "core/paths.h"
#include "core/system_info.h"
#include "core/task.h"
#include "params/product_info.h"
#include "web/html_text.h"
#include "web/page_registry.h"
#include "web/page_vars.h"

// Only the version text of the SNMP library is read here.
#include <net-snmp/net-snmp-config.h>

namespace zeq {

namespace {

const char kSnmpVersion[] = PACKAGE_VERSION;

void versionRow(HtmlStreamer& streamer, const char* part, const std::string& tag, uint32_t word) {
  streamer.printf("<tr><td> %s </td><td> %s </td><td> 0x%08x </td></tr>\n", part, escapedHtml(tag.c_str()).c_str(),
                  unsigned(word));
}

std::string pagePathOf(int row) {
  const PageEntry* entry = row >= 0 && webApplication != nullptr ? webApplication->entry(row) : nullptr;
  return entry != nullptr ? entry->path : "";
}

void statsRow(HtmlStreamer& streamer, const char* name, int size, int limit, int left, int row) {
  if (row < 0) {
    streamer.printf("<tr><td> %s </td><td colspan=\"3\"> illegal index?! </td></tr>\n", name);
    return;
  }
  streamer.printf("<tr><td> %s </td><td> %d </td><td> %d </td><td> %d </td><td> %s </td></tr>\n", name, size, limit,
                  left, escapedHtml(pagePathOf(row).c_str()).c_str());
}

void partitionRow(HtmlStreamer& streamer, const char* name, int sizeKiB, const char* mount) {
  if (mount == nullptr) {
    streamer.printf("<tr><td > %s </td><td > %d </td><td > %s </td><td > %d </td><td > %d </td><td > %d </td></tr>\n",
                    name, sizeKiB, "", 0, 0, 0);
    return;
  }
  uint64_t total = 0, free = 0;
  if (!getDiskSpace(boardPath(mount).c_str(), &total, &free)) {
    streamer.printf("<tr><td > %s </td><td colspan=\"4\"> %s </td></tr>\n", mount, strerror(errno));
    return;
  }
  streamer.printf("<tr><td > %s </td><td > %d </td><td > %s </td><td > %d </td><td > %d </td><td > %d </td></tr>\n",
                  name, sizeKiB, mount, int(total), int(total - free), int(free));
}

}  // namespace

uint32_t versionWordOf(std::string_view text) {
  uint32_t word = 0;
  size_t at = 0;
  for (int shift = 24; shift >= 8; shift -= 8) {
    uint32_t number = 0;
    bool digits = false;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      number = number * 10 + uint32_t(text[at] - '0');
      digits = true;
      at++;
    }
    if (!digits) break;
    word |= (number & 0xff) << shift;
    if (at >= text.size() || text[at] != '.') break;
    at++;
  }
  return word;
}

void versionInfoBody(HtmlStreamer& streamer) {
  streamer.printf("<H3 class=\"mt-1\"> Tasks: alive:%d overRun:%d</H3>\n", tasksAlive.load(), tasksOverRun.load());
  streamer.printf("<H3> %s </H3>\n", getmuText("General version information"));
  streamer.printf("<table class=\"striped\"><tbody>\n");
  const DeviceIdentity id = deviceIdentity();
  const std::string& sys = id.softwareVersionText;
  // The daemon's own parts are built together: one tag and word for all.
  versionRow(streamer, "Sys", sys, id.softwareVersion);
  versionRow(streamer, "Vzk Init", "zeqd " + sys, id.softwareVersion);
  versionRow(streamer, "Vzk Threads", "zeqd " + sys, id.softwareVersion);
  struct utsname kernel;
  const std::string release = uname(&kernel) == 0 ? kernel.release : "";
  versionRow(streamer, "Linux", release, versionWordOf(release));
  versionRow(streamer, "Libvzk", "zeqd " + sys, id.softwareVersion);
  versionRow(streamer, "OpenSSL", OpenSSL_version(OPENSSL_VERSION), uint32_t(OpenSSL_version_num()));
  versionRow(streamer, "SNMP", std::string("net-snmp ") + kSnmpVersion, versionWordOf(kSnmpVersion));
  versionRow(streamer, "Wpa Supplicant", "the system's wpa_supplicant", 0);
  const time_t created = time_t(productInfo().creation_time);
  struct tm local;
  char when[64] = "";
  if (localtime_r(&created, &local) != nullptr) strftime(when, sizeof when, "%Y-%m-%d %T%z", &local);
  streamer.printf("<tr><td> %s </td><td colspan=\"2\"> %s </td></tr>\n", getmuText("Creation"), when);
  streamer.printf("</tbody></table>\n");

  streamer.printf("<H3 class=\"mt-1\"> %s </H3>\n", getmuText("Device statistics"));
  streamer.printf("<table class=\"striped\"><tbody>\n");
  streamer.printf("<tr align=left><th> </th><th> %s </th><th> %s </th><th> %s </th><th> %s </th></tr>\n",
                  getmuText("size"), getmuText("limit"), getmuText("left"), getmuText("page"));
  const PageBufferStats& s = pageBufferStats;
  statsRow(streamer, "Max PageSize", s.maxPageSize.load(), s.maxPageBuffer.load(), s.maxPageLeft.load(),
           s.maxPageRow.load());
  statsRow(streamer, "Min PageLeft", s.minLeftOutput.load(), s.minLeftBuffer.load(),
           s.minLeftRow.load() < 0 ? 0 : s.minPageLeft.load(), s.minLeftRow.load());
  statsRow(streamer, "Max VBuffer", s.maxVarUse.load(), s.maxVarCapacity.load(),
           s.maxVarCapacity.load() - s.maxVarUse.load(), s.maxVarRow.load());
  streamer.printf("</tbody></table>\n");

  streamer.printf("<table class=\"striped\"><tbody>\n");
  streamer.printf(
      "<tr align=left><th colspan=\"2\"> %s  </th><th>               %s </th><th colspan=\"3\"> %s "
      "</th></tr>\n",
      getmuText("Partition"), getmuText("Mount"), getmuText("Filesystem"));
  streamer.printf("<tr align=left><th> %s<th> %s<th> %s<th> %s<th> %s<th> %s</tr>\n", getmuText("Name"),
                  getmuText("Size Kb"), getmuText("point"), getmuText("Total Kb"), getmuText("Used Kb"),
                  getmuText("Free Kb"));
  static const char* const kFlashMounts[4] = {"/flash", "/etc", nullptr, nullptr};
  for (int n = 0; n < 4; n++) {
    MtdPartition part;
    getMtdPartition(n, &part);
    partitionRow(streamer, escapedHtml(part.name.c_str()).c_str(), int(part.sizeKiB), kFlashMounts[n]);
  }
  partitionRow(streamer, "RomFS", 0, "/romfs");
  partitionRow(streamer, "Monitor", 0, "/var/moni");
  streamer.printf("</tbody></table>\n");
}

}  // namespace zeq
