// Connects the network services to the subsystems below them at start-up:
// the producers of device events (the USB server's reports, the heat
// control, the parameter-backup mail of a commit) are given the event
// interface (the event ring and the "Notify" task's message) and the alarm
// relay; the heat control also gets the product's sensors and the fan; the
// WebDAV uploads get their triggers and the syslog rows their starter. It
// also starts the network services' tasks in the start-up order.
#ifndef ZEQ_SERVICES_SERVICES_WIRING_H_
#define ZEQ_SERVICES_SERVICES_WIRING_H_

#include "services/notify_mailer.h"
#include "services/notify_task.h"

namespace zeq {

// Start-up calls it once after the product filter and before the GPIO and
// USB server tasks, whose work reports events, start.
void wireServices();

// The settings pages' readers of the services' state and their actions
// (web/service_status.h); part of wireServices.
void wireServiceStatus();

// Start-up's syslog step: the "SysLogNg" client when configured; from
// then on the commit rows may start it too.
void startSyslogClient();

// Start-up's last service step: the WebDAV backup when `wdav_bupauto` is on.
void startWebDavBackupAtStartUp();

// What the notification mailer and the "Notify" task are built with.
NotifyMailerDeps notifyMailerDeps();
NotifyDeps notifyDeps();

// Starts the "Notify" task, after the SNMP agent ("NET-SNMPD") and before
// the timer task: the task id, or -1.
int startNotify();

class CommitEffectRegistry;
class NetInterface;

// The supplicant ("WPA Supplicant") and its monitor ("WiFi") when the radio
// is present (on "wlan0") or port authentication (`auth_typ`) is set (on
// "eth0"). Start-up calls it once the wired link is up.
void startWifiManager(bool radioPresent);

// The address take-over ("ArpPing") when the start-up address of |iface| is
// link-local and `ip_auto` is on.
void startAddressTakeOver(NetInterface* iface, bool linkLocal);

// The service tasks on |iface| after the web server, in the start-up order:
// the time task "NTP"; the DHCP client "Bootp" while `ip_dhcp` is on, once
// the interface reports it is running (waited for a second at a time, until
// a stop is asked for); the discovery responders "SLP" and (while `bonjour`
// is on) "Bonjour".
void startNetworkServices(NetInterface* iface);

// Once the responders run: a new `bonjour_name` renames the mDNS instance,
// and the timer task starts the responder again after a configuration
// change that switched `bonjour` on.
void wireDiscovery(CommitEffectRegistry& rows);

}  // namespace zeq

#endif  // ZEQ_SERVICES_SERVICES_WIRING_H_
