// The texts of the notification mails: the header block that starts every
// body, one section per kind of event (from copies of the event slots the
// mail reports), the USB device list of the status mail, the full status
// and parameter list of the command-mail replies, and the subject template.
// Bodies are std::strings that grow to fit: nothing is cut. Texts that come
// from outside (USB strings, names) have their bare CR and LF made CR LF.
#ifndef ZEQ_SERVICES_NOTIFY_MAIL_BODIES_H_
#define ZEQ_SERVICES_NOTIFY_MAIL_BODIES_H_

#include <stdint.h>
#include <time.h>

#include <string>
#include <string_view>
#include <vector>

#include "services/event_ring.h"

namespace zeq {

class ParamTable;

// The header block: device, name, serial number, address, versions,
// uptime at |ticks|, local time |local| (null: not written), "Event:" with
// |eventText| and, with |tan|, the current TAN.
void writeMailHeaderBlock(std::string* body, std::string_view eventText, bool tan, uint64_t ticks,
                          const struct tm* local);

// Sections of the events of |slots| (the slots this mail reports).
void writeUsbEventList(std::string* body, const std::vector<NotifyEvent>& slots);
void writePowerSupplySection(std::string* body, const std::vector<NotifyEvent>& slots);
void writeNetworkLinkSection(std::string* body, const std::vector<NotifyEvent>& slots, int product);
void writeSdCardSection(std::string* body, const std::vector<NotifyEvent>& slots);
void writeOverheatSection(std::string* body, const std::vector<NotifyEvent>& slots);
void writePowerCutSection(std::string* body, const std::vector<NotifyEvent>& slots);

// The devices, ports and owners of the USB server, from its face.
void writeUsbDeviceList(std::string* body);
// The status mail's body after the header block: the USB device list.
void writeStatusMail(std::string* body);
// After the header block: memory, tasks and parameters (the full status),
// or the parameters only; secrets always masked.
void writeFullStatus(std::string* body, ParamTable& table, bool parametersOnly);

// The product name up to the first "-", blank or its end.
int productShortNameLength(std::string_view name);

// The subject of |tmpl| with its placeholders expanded (%% %1..%4 %D %E %H
// %I %M %N %P %p %T); it is encoded, when needed, where it is sent.
std::string formatMailSubject(std::string_view eventText, std::string_view tmpl, const struct tm* local);

}  // namespace zeq

#endif  // ZEQ_SERVICES_NOTIFY_MAIL_BODIES_H_
