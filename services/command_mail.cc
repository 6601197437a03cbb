// The command mails of the notification task's mailer: who is obeyed, what
// each command answers, the parameter lines of "set parameters" and the
// file of "update".
#include <string.h>
#include <unistd.h>

#include <vector>

#include "core/device_info.h"
#include "core/logger.h"
#include "core/random_text.h"
#include "core/settings.h"
#include "core/small_files.h"
#include "core/ticks.h"
#include "core/update_task.h"
#include "params/param.h"
#include "params/param_write.h"
#include "params/ptable.h"
#include "services/mail_body.h"
#include "services/mail_status.h"
#include "services/mail_text.h"
#include "services/notify_mail_bodies.h"
#include "services/notify_mailer.h"

namespace zeq {
namespace {

std::string helpPage() {
  std::string product = deviceIdentity().productName;
  std::string page;
  const char* const lines[] = {
      "",
      " The command in the subject line seems to contain a syntax error.",
      " Please check the syntax",
      "",
      "",
      " Syntax   : cmd: <command> <comment>",
      "",
      " <command>:",
  };
  for (const char* line : lines) page += std::string(line) + "\r\n";
  auto command = [&](const std::string& name, const char* what) {
    std::string line = std::string(12, ' ') + "\"" + name + "\"";
    if (line.size() < 37) line.resize(37, ' ');
    page += line + " " + what + "\r\n";
  };
  command("help", "sends this help page");
  command("get status", "sends status information and parameters");
  command("get parameters", "sends a list of parameters");
  page += "\r\n";
  command("update tql", "updates attached software file");
  command("set parameters", "sets parameters on the device");
  page += std::string(39, ' ') + " Email body has to contain the parameter in syntax:\r\n";
  page += std::string(39, ' ') + " \"<parameter> = <value>\"\r\n";
  page += "\r\n";
  page += " ! Important for \"set\" and \"update\":\r\n";
  page += " !         - forbidden if Control Center access is restricted\r\n";
  page += " !         - the valid TAN (\"TAN = <tan>\") has to be the first tuple in the mail body\r\n";
  page += " !         - there should be at least one space between every item!\r\n";
  page += "\r\n\r\n";
  page += " Note:\r\n";
  page += "   - It is not recommended to use your personal email account\r\n";
  page += "     since the " + product + " server will delete your emails on the\r\n";
  page += "     server without any comment!\r\n";
  page += "   - Base64 encoding is highly recommended for the update of files.\r\n";
  page += "\r\n";
  page += "  Please take care to send pure ASCII mails to the " + product + " server.\r\n";
  page += "\r\n";
  return page;
}

}  // namespace

int NotifyMailer::sendReplyMail(std::string body, const char* attachmentName, const std::string* attachment) {
  // Replies go to the sender the headers named; "Re:" keeps them from
  // looping between two command handlers.
  std::string subject = "Re: " + withCrLf(pop3_.parse().subject);
  bool sent = smtp_.sendMail({pop3_.parse().sender}, subject, body, attachmentName, attachment);
  if (!sent) MLOG(ERR, "mail", "reply to %s not sent", headerSafe(pop3_.parse().sender).c_str());
  return sent ? 1 : 0;
}

void NotifyMailer::replyWithHeader(std::string_view eventText, std::string_view extra) {
  struct tm local;
  bool haveTime = localNow(&local);
  std::string body;
  writeMailHeaderBlock(&body, eventText, pop3_.senderKnown(), nowTicks(), haveTime ? &local : nullptr);
  body += extra;
  sendReplyMail(std::move(body));
}

MailHandling NotifyMailer::applyParameterMail(const MailListEntry& entry, CommandCommits& commits) {
  switch (pop3_.retrieve(entry)) {
    case MessageBody::kCutOff:
      return MailHandling::kCutOff;
    case MessageBody::kNone:
      return MailHandling::kRefused;
    case MessageBody::kStarts:
      break;
  }
  struct Write {
    std::string name, value;
  };
  std::vector<Write> writes;
  bool accepted = false;
  if (!settings().isTrue("sessKeys")) {
    accepted = readParameterLines(&pop3_.parse(), pop3_.messageLines(), currentTan(),
                                  [&](std::string_view name, std::string_view value) {
                                    writes.push_back({std::string(name), std::string(value)});
                                  });
  } else {
    pop3_.skipMessage();
  }
  // Nothing changes unless the whole message was read.
  if (pop3_.cutOff()) return MailHandling::kCutOff;
  if (!accepted) {
    status().commandMailErrors++;
    MLOG(ERR, "mail", "set parameters from %s: no valid TAN, nothing changed", headerSafe(pop3_.parse().sender).c_str());
    return MailHandling::kRefused;
  }
  // The TAN is good for one mail.
  makeTan();
  for (const Write& w : writes) {
    ParamWriteResult result = writeParamText(table(), w.name, w.value);
    if (!result.accepted()) {
      MLOG(ERR, "mail", "set parameters: %s: %s", headerSafe(w.name).c_str(), headerSafe(result.error).c_str());
      continue;
    }
    if (Param* p = table().findParam(w.name)) commits.add(p->changeClass());
  }
  return MailHandling::kHandled;
}

MailHandling NotifyMailer::updateMail(const MailListEntry& entry) {
  const MessageBody start = pop3_.retrieve(entry);
  if (start != MessageBody::kStarts) {
    if (start == MessageBody::kCutOff) return MailHandling::kCutOff;
    // A message without body: single-part, nothing attached.
    status().commandMailErrors++;
    replyWithHeader(std::string("Error : Update failed on ") + attachmentErrorText(ATTACHMENT_CORRUPTED) + "!?");
    return MailHandling::kRefused;
  }
  std::string file;
  bool tanAccepted = false;
  int code = extractAttachment(&pop3_.parse(), pop3_.messageLines(), currentTan(), settings().isTrue("sessKeys"),
                               &file, &tanAccepted);
  if (pop3_.cutOff()) return MailHandling::kCutOff;
  if (tanAccepted) makeTan();
  if (code != ATTACHMENT_OK) {
    status().commandMailErrors++;
    MLOG(ERR, "mail", "update from %s: %s", headerSafe(pop3_.parse().sender).c_str(), attachmentErrorText(code));
    replyWithHeader(std::string("Error : Update failed on ") + attachmentErrorText(code) + "!?");
    return MailHandling::kRefused;
  }
  int fd = openTempFile();
  bool written = fd >= 0 && write(fd, file.data(), file.size()) == ssize_t(file.size());
  // The claim of the one update, then the whole file checked before
  // anything else happens.
  const UpdateCheck precheck = written ? checkUpdateFile(fd) : UpdateCheck::kBadDescriptor;
  bool valid = precheck == UpdateCheck::kAcceptable;
  if (valid) {
    // The sender hears of a wrong file at once rather than from the task.
    UpdateHeader header;
    std::string message;
    valid = verifyUpdateImage(fd, file.size(), updateEffects().target, &header, &message) == 0;
    if (!valid) releaseUpdateClaim();
  }
  if (!valid) {
    if (fd >= 0) close(fd);
    status().commandMailErrors++;
    MLOG(ERR, "mail", "update from %s: the file is refused (%d)", headerSafe(pop3_.parse().sender).c_str(),
         int(precheck));
    replyWithHeader("Error : Update file validation failed!?");
    return MailHandling::kRefused;
  }
  if (deps_.startUpdate == nullptr) {
    releaseUpdateClaim();
    close(fd);
    status().commandMailErrors++;
    MLOG(ERR, "mail", "update from %s: firmware update not available", headerSafe(pop3_.parse().sender).c_str());
    replyWithHeader("Error : Update failed: the firmware update is not available on this device!?");
    return MailHandling::kRefused;
  }
  // The task takes the descriptor over, with the restart flag set.
  if (deps_.startUpdate(fd) != 1) {
    status().commandMailErrors++;
    replyWithHeader("Error : Update file validation failed!?");
    return MailHandling::kRefused;
  }
  return MailHandling::kHandled;
}

MailHandling NotifyMailer::handleCommandMail(const MailListEntry& entry, CommandCommits& commits) {
  const MailParse& parse = pop3_.parse();
  const bool senderKnown = pop3_.senderKnown();
  std::string sender = headerSafe(parse.sender);
  std::string subject = headerSafe(parse.subject);
  // Only a configured address is obeyed: anyone else changes nothing and
  // learns nothing, not even that the mailbox is read.
  if (!senderKnown) {
    status().commandMailErrors++;
    MLOG(ERR, "mail", "command mail from %s refused: \"%s\"", sender.c_str(), subject.c_str());
    return MailHandling::kRefused;
  }
  int limit = settings().getInt("pop3_limit", 8192);
  if (entry.size / 1024 > limit) {
    status().commandMailErrors++;
    char text[128];
    snprintf(text, sizeof text, "Error: mail size:%dkb violation, current limit:%dkb", entry.size / 1024, limit);
    replyWithHeader(text);
    return MailHandling::kRefused;
  }
  struct tm local;
  bool haveTime = localNow(&local);
  const struct tm* now = haveTime ? &local : nullptr;
  std::string body;
  switch (parse.command) {
    case CMD_GET_STATUS:
      writeMailHeaderBlock(&body, "get status", senderKnown, nowTicks(), now);
      writeStatusMail(&body);
      sendReplyMail(std::move(body));
      break;
    case CMD_GET_SERVICEPAGE:
    case CMD_GET_PARAMETERS: {
      bool parametersOnly = parse.command == CMD_GET_PARAMETERS;
      writeMailHeaderBlock(&body, parametersOnly ? "Parmeter list" : "FullStatus", senderKnown, nowTicks(), now);
      writeFullStatus(&body, table(), parametersOnly);
      sendReplyMail(std::move(body));
      break;
    }
    case CMD_SET_PARAMETERS:
      return applyParameterMail(entry, commits);
    case CMD_UPDATE:
      return updateMail(entry);
    case CMD_REPLY:
      status().commandMailErrors++;
      break;
    default: {
      bool help = strstr(parse.subject.c_str(), "help") != nullptr || strstr(parse.subject.c_str(), "HELP") != nullptr;
      if (!help) status().commandMailErrors++;
      replyWithHeader(help ? "Help info" : "Received unknown command", helpPage());
      break;
    }
  }
  return MailHandling::kHandled;
}

}  // namespace zeq
