#include "services/wifi_stations.h"
#include "snmp/system_mib.h"

#include <stdio.h>
#include <string.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/util_funcs/header_generic.h>

#include "core/shutdown_task.h"
#include "params/param_file.h"
#include "params/product_info.h"
#include "snmp/auto_mib_rows.h"
#include "snmp/system_contact.h"
#include "snmp/trap_sender.h"
#include "usbserver/port_numbering.h"
#include "usbserver/port_watchdog.h"
#include "usbserver/usb_server_face.h"

namespace zeq {

extern "C" u_char* systemMibFindVar(struct variable* vp, oid* name, size_t* length, int exact, size_t* varLength,
                                    WriteMethod** writeMethod);
extern "C" int systemMibAction(int action, u_char* value, u_char type, size_t length, u_char* statP, oid* name,
                               size_t nameLength);

namespace {

enum Magic : u_char {
  kName = 2,
  kMac = 3,
  kSerial = 4,
  kProduct = 5,
  kZero6 = 6,
  kZero7 = 7,
  kZero8 = 8,
  kFirmware = 9,
  kYear = 10,
  kMonth = 11,
  kHardwareMajor = 13,
  kHardwareMinor = 14,
  kSoftwareMajor = 15,
  kSoftwareMinor = 16,
  kSoftwareBuild = 17,
  kZero18 = 18,
  kAction = 19,
  kDescription = 20,
};

struct variable4 systemMibVariables[] = {
    {kDescription, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, systemMibFindVar, 2, {1, 1}},
    {kName, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, systemMibFindVar, 3, {2, 1, 2}},
    {kMac, ASN_OCTET_STR, NETSNMP_OLDAPI_RONLY, systemMibFindVar, 3, {2, 1, 3}},
    {kProduct, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, systemMibFindVar, 3, {2, 1, 4}},
    {kZero8, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, systemMibFindVar, 3, {2, 1, 5}},
    {kFirmware, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, systemMibFindVar, 3, {2, 1, 6}},
    {kZero6, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, systemMibFindVar, 3, {2, 1, 7}},
    {kZero7, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, systemMibFindVar, 3, {2, 1, 8}},
    {kSerial, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, systemMibFindVar, 3, {2, 1, 9}},
    {kYear, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, systemMibFindVar, 3, {2, 1, 10}},
    {kMonth, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, systemMibFindVar, 3, {2, 1, 11}},
    {kSoftwareMajor, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, systemMibFindVar, 3, {2, 1, 12}},
    {kSoftwareMinor, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, systemMibFindVar, 3, {2, 1, 13}},
    {kSoftwareBuild, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, systemMibFindVar, 3, {2, 1, 14}},
    {kHardwareMajor, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, systemMibFindVar, 3, {2, 1, 16}},
    {kHardwareMinor, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, systemMibFindVar, 3, {2, 1, 17}},
    {kZero18, ASN_INTEGER, NETSNMP_OLDAPI_RONLY, systemMibFindVar, 3, {2, 1, 33}},
    {kAction, ASN_INTEGER, NETSNMP_OLDAPI_RWRITE, systemMibFindVar, 3, {2, 8, 1}},
};

// The values the library copies from; the agent thread is the only reader.
long integerCell;
char description[128];
bool describedOnce = false;

const char* descriptionText() {
  if (!describedOnce) {
    snprintf(description, sizeof description, "ZEQ %.96s; version %u.%u.%u", productInfo().product_name,
             (kSoftwareVersion >> 24) & 0xff, (kSoftwareVersion >> 16) & 0xff, kSoftwareVersion & 0xffff);
    describedOnce = true;
  }
  return description;
}

long integerOf(u_char magic) {
  const ProductInfo& p = productInfo();
  switch (magic) {
    case kProduct: return long(p.hw_project);
    case kSerial: return long(p.serial_no);
    case kFirmware: return kFirmwareVersionNumber;
    case kYear: return long(p.year);
    case kMonth: return long(p.month);
    case kHardwareMajor: return long(p.hw_major);
    case kHardwareMinor: return long(p.hw_minor);
    case kSoftwareMajor: return long((kSoftwareVersion >> 24) & 0xff);
    case kSoftwareMinor: return long((kSoftwareVersion >> 16) & 0xff);
    case kSoftwareBuild: return long(kSoftwareVersion & 0xffff);
    default: return 0;  // the action scalar and the unused identity words
  }
}

bool portHasDevice(int port) {
  for (const UsbPortSnapshot& s : usbPortSnapshots()) {
    if (s.port == port) return s.devices > 0;
  }
  return false;
}

// The status the action would end with, decided before anything is done.
int checkAction(long value) {
  if (value >= SYSTEM_ACTION_RELEASE_PORT_FIRST && value <= SYSTEM_ACTION_RELEASE_PORT_LAST) {
    int port = int(value - SYSTEM_ACTION_RELEASE_PORT_FIRST + 1);
    return port <= usbPortCount() && portHasDevice(port) ? SNMP_ERR_NOERROR : SNMP_ERR_WRONGVALUE;
  }
  switch (value) {
    case SYSTEM_ACTION_RESET:
    case SYSTEM_ACTION_RESTART:
      return SNMP_ERR_NOERROR;
    case SYSTEM_ACTION_WIFI_SCAN:
      // Only with a radio. v1 managers see noSuchName through the
      // library's mapping.
      return wifiRadioPresent() ? SNMP_ERR_NOERROR : SNMP_ERR_NOACCESS;
    default:
      return SNMP_ERR_WRONGVALUE;
  }
}

void runAction(long value) {
  if (value >= SYSTEM_ACTION_RELEASE_PORT_FIRST && value <= SYSTEM_ACTION_RELEASE_PORT_LAST) {
    deactivateUsbPort(int(value - SYSTEM_ACTION_RELEASE_PORT_FIRST + 1));
    return;
  }
  switch (value) {
    case SYSTEM_ACTION_RESET:
      resetParams();
      startShutDownTask();
      break;
    case SYSTEM_ACTION_RESTART:
      startShutDownTask();
      break;
    case SYSTEM_ACTION_WIFI_SCAN:
      snmpWifiScan();
      break;
  }
}

}  // namespace

u_char* systemMibFindVar(struct variable* vp, oid* name, size_t* length, int exact, size_t* varLength,
                         WriteMethod** writeMethod) {
  if (header_generic(vp, name, length, exact, varLength, writeMethod) == MATCH_FAILED) return nullptr;
  switch (vp->magic) {
    case kDescription: {
      const char* text = descriptionText();
      *varLength = strlen(text);
      return reinterpret_cast<u_char*>(const_cast<char*>(text));
    }
    case kName:
      *varLength = strlen(productInfo().default_name);
      return reinterpret_cast<u_char*>(const_cast<char*>(productInfo().default_name));
    case kMac:
      *varLength = 6;
      return const_cast<u_char*>(productInfo().ethaddr);
    case kAction:
      *writeMethod = systemMibAction;
      break;
  }
  integerCell = integerOf(vp->magic);
  *varLength = sizeof integerCell;
  return reinterpret_cast<u_char*>(&integerCell);
}

int systemMibAction(int action, u_char* value, u_char type, size_t length, u_char*, oid*, size_t) {
  if (action == MODE_SET_RESERVE1) {
    if (type != ASN_INTEGER) return SNMP_ERR_WRONGTYPE;
    if (length != sizeof(long)) return SNMP_ERR_WRONGLENGTH;
    return checkAction(*reinterpret_cast<long*>(value));
  }
  if (action == MODE_SET_COMMIT) runAction(*reinterpret_cast<long*>(value));
  return SNMP_ERR_NOERROR;
}

int startShutDownTask() { return startShutDown(1); }

int snmpWifiScan() { return wifiRadioPresent() ? requestWifiScan() : 0; }

void init_zeq_mib() {
  // Before the library reads its configuration: the trap targets it finds
  // there become the sender's sessions.
  registerTrapSender();
  registerSystemContact();
  oid base[kEnterpriseBaseLength];
  for (size_t k = 0; k < kEnterpriseBaseLength; k++) base[k] = kEnterpriseBase[k];
  register_mib("ZEQ-System", reinterpret_cast<struct variable*>(systemMibVariables), sizeof(struct variable4),
               sizeof systemMibVariables / sizeof systemMibVariables[0], base, kEnterpriseBaseLength);
}

}  // namespace zeq
