#include "services/notify_mailer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/device_banner.h"
#include "core/device_info.h"
#include "core/logger.h"
#include "core/monitor_log.h"
#include "core/settings.h"
#include "core/ticks.h"
#include "params/ptable.h"
#include "services/notify_mail_bodies.h"

namespace zeq {
namespace {

constexpr uint32_t kSdCardFeature = 0x200000;
constexpr int kBackupLimit = 65535;

bool on(const std::string& name) { return settings().isTrue(name.c_str()); }

}  // namespace

NotifyMailer::NotifyMailer(const NotifyMailerDeps& deps)
    : deps_(deps),
      inbox_(deps.inbox != nullptr ? deps.inbox : &notifyInbox()),
      status_(deps.client.status != nullptr ? deps.client.status : &ownStatus_),
      smtp_(sessionDeps()),
      pop3_(sessionDeps()) {}

MailClientDeps NotifyMailer::sessionDeps() {
  MailClientDeps deps = deps_.client;
  deps.status = status_;
  return deps;
}

int NotifyMailer::pop3Session(CommandCommits& commits) {
  return pop3_.fetchCommandMails(commits, [this, &commits](const MailListEntry& entry) {
    return handleCommandMail(entry, commits);
  }) ? 1 : 0;
}

ParamTable& NotifyMailer::table() { return deps_.params != nullptr ? *deps_.params : paramTable(); }

bool NotifyMailer::localNow(struct tm* out) {
  time_t now = time(nullptr);
  return localtime_r(&now, out) != nullptr;
}

std::string NotifyMailer::eventSubjectText(uint32_t events, bool* toFirst, bool* toSecond) {
  std::string text;
  bool first = false, second = false;
  auto category = [&](const char* prefix, const char* subject) {
    text = subject;
    first |= on(std::string(prefix) + "_1");
    second |= on(std::string(prefix) + "_2");
  };
  if (events & 0x28221000) {
    category("notisys", (events & NOTIFY_RESTART)        ? "Restart"
                        : (events & NOTIFY_POWER_SUPPLY) ? "Power supply"
                        : (events & NOTIFY_NETWORK_LINK) ? "Network link"
                                                         : "System warning");
  }
  if (events & 0xf00) category("notiusb", (events & 0xc00) ? "USB devices changed" : "USB devices status changed");
  if ((events & 0x7c00000) && (uint32_t(settings().getInt("sw_features", 0)) & kSdCardFeature)) {
    category("notisdcard", (events & NOTIFY_SD_REMOVED)     ? "SDCard is plugged out"
                           : (events & NOTIFY_SD_INSERTED)  ? "SDCard is plugged in"
                           : (events & NOTIFY_SD_MISSING)   ? "SDCard is missing"
                                                            : "SDCard is unusable");
  }
  if (events & 0x50000) category("notistat", "status information");
  if (events & NOTIFY_PARAM_BACKUP) category("notibup", "Parameter backup");
  *toFirst = first;
  *toSecond = second;
  return text;
}

std::vector<NotifyEvent> NotifyMailer::pendingSlots(std::vector<int>* indexes) {
  std::vector<NotifyEvent> slots;
  EventRing* sink = inbox_->sink();
  if (sink == nullptr) return slots;
  uint32_t pending = sink->mailPending();
  int start = sink->writeIndex();
  for (int k = 0; k < kEventSlots; k++) {
    int i = (start + k) % kEventSlots;
    if ((pending & (1u << i)) == 0) continue;
    slots.push_back(sink->slot(i));
    if (indexes != nullptr) indexes->push_back(i);
  }
  return slots;
}

int NotifyMailer::sendEventMail(uint32_t events) {
  bool toFirst, toSecond;
  std::string subjectText = eventSubjectText(events, &toFirst, &toSecond);
  Settings& s = settings();
  std::vector<std::string> recipients;
  std::vector<int> counters;
  if (toFirst && !s.text("mailto_1").empty()) {
    recipients.push_back(s.text("mailto_1"));
    counters.push_back(0);
  }
  if (toSecond && !s.text("mailto_2").empty()) {
    recipients.push_back(s.text("mailto_2"));
    counters.push_back(1);
  }
  if (recipients.empty()) return 0;
  struct tm local;
  bool haveTime = localNow(&local);
  std::string body;
  // Event mails go to the configured addresses only: they carry the TAN.
  writeMailHeaderBlock(&body, subjectText, true, nowTicks(), haveTime ? &local : nullptr);
  std::vector<int> indexes;
  std::vector<NotifyEvent> slots;
  // The restart and status mails report no slot.
  if (events & ~uint32_t(NOTIFY_RESTART | NOTIFY_STATUS_MAIL)) slots = pendingSlots(&indexes);
  if (events & 0xf00) writeUsbEventList(&body, slots);
  if (events & NOTIFY_POWER_SUPPLY) writePowerSupplySection(&body, slots);
  if (events & NOTIFY_NETWORK_LINK) writeNetworkLinkSection(&body, slots, int(deviceIdentity().productId));
  if ((events & 0x7c00000) && (uint32_t(s.getInt("sw_features", 0)) & kSdCardFeature)) {
    writeSdCardSection(&body, slots);
  }
  if (events & NOTIFY_OVERHEAT) writeOverheatSection(&body, slots);
  if (events & NOTIFY_PORT_POWER_CUT) writePowerCutSection(&body, slots);
  if (events & (NOTIFY_STATUS_MAIL | NOTIFY_RESTART)) writeUsbDeviceList(&body);
  std::string attachment;
  if (events & NOTIFY_PARAM_BACKUP) {
    EventRing* sink = inbox_->sink();
    for (size_t k = 0; k < slots.size() && sink != nullptr; k++) {
      if ((slots[k].bit & NOTIFY_PARAM_BACKUP) == 0) continue;
      int fd = sink->takeBackup(indexes[k]);
      if (fd < 0) continue;
      struct stat st;
      if (attachment.empty() && fstat(fd, &st) == 0 && st.st_size >= 1 && st.st_size <= kBackupLimit) {
        attachment.resize(size_t(st.st_size));
        ssize_t n = pread(fd, attachment.data(), attachment.size(), 0);
        attachment.resize(n > 0 ? size_t(n) : 0);
        // The stored file, a line feed and a NUL, as the backup has always been.
        if (!attachment.empty()) attachment.append("\n\0", 2);
      }
      close(fd);
    }
  }
  std::string subject = formatMailSubject(subjectText, s.text("mailsub"), haveTime ? &local : nullptr);
  std::string name = "parameters_" + deviceIdentity().defaultName + ".txt";
  bool sent = smtp_.sendMail(recipients, subject, body, attachment.empty() ? nullptr : name.c_str(),
                             attachment.empty() ? nullptr : &attachment);
  for (int c : counters) (sent ? status().mailsSent[c] : status().mailsFailed[c])++;
  return 1;
}

int NotifyMailer::sendMonitorMail(int index) {
  Settings& s = settings();
  std::string to = s.text("monimailto");
  if (to.empty()) return 0;
  struct tm local;
  bool haveTime = localNow(&local);
  std::string subject = formatMailSubject("Monitor", s.text("monimailsub"), haveTime ? &local : nullptr);
  ByteBuffer banner;
  if (!banner.createMalloc(4096)) return 0;
  writeDeviceBanner(&banner, "Monitor");
  std::string body(reinterpret_cast<const char*>(banner.cursor), size_t(banner.length));
  banner.release();
  auto readFile = [](const std::string& path, size_t limit, std::string* out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char chunk[4096];
    ssize_t n;
    while (limit > 0 && (n = read(fd, chunk, std::min(sizeof chunk, limit))) > 0) {
      out->append(chunk, size_t(n));
      limit -= size_t(n);
    }
    close(fd);
    return true;
  };
  if (index >= 0) {
    readFile(monitorFilePath(index), size_t(-1), &body);
  } else {
    // Every "<name>_NN.log", newest first, within smtp_limit KiB.
    struct File {
      std::string path;
      time_t mtime;
    };
    std::vector<File> files;
    for (int i = 0; i < kMonitorFiles; i++) {
      struct stat st;
      std::string path = monitorFilePath(i);
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back({path, st.st_mtime});
    }
    std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.mtime > b.mtime; });
    int limitKiB = s.getInt("smtp_limit", 0);
    size_t room = limitKiB > 0 ? size_t(limitKiB) * 1024 : size_t(-1) / 2;
    std::string content;
    for (const File& f : files) {
      if (content.size() >= room) break;
      readFile(f.path, room - content.size(), &content);
    }
    if (content.size() >= room) {
      // Cut back to the last whole line.
      size_t end = content.rfind('\n');
      if (end != std::string::npos && end > 80) content.resize(end + 1);
    }
    body += content;
  }
  const bool sent = smtp_.sendMail({to}, subject, body);
  (sent ? status().monitorMailsSent : status().monitorMailsFailed)++;
  return sent ? 1 : 0;
}

}  // namespace zeq
