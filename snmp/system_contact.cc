#include "snmp/system_contact.h"

#include <string.h>

#include <string>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "params/ptable.h"

namespace zeq {

namespace {

struct SystemText {
  const char* object;  // the registration's name
  oid instance;        // sub-identifier under the system group
  const char* param;
};

const SystemText kTexts[] = {
    {"sysContact", 4, "sys_contact"},
    {"sysLocation", 6, "sys_descr"},
};

int serveSystemText(netsnmp_mib_handler*, netsnmp_handler_registration* reginfo,
                    netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
  const SystemText* text = nullptr;
  for (const SystemText& t : kTexts) {
    if (strcmp(reginfo->handlerName, t.object) == 0) text = &t;
  }
  if (text == nullptr || reqinfo->mode != MODE_GET) return SNMP_ERR_NOERROR;
  Param* param = paramTable().findParam(text->param);
  std::string value = param != nullptr ? param->text() : std::string();
  for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
    snmp_set_var_typed_value(r->requestvb, ASN_OCTET_STR, value.data(), value.size());
  }
  return SNMP_ERR_NOERROR;
}

}  // namespace

void registerSystemContact() {
  for (const SystemText& t : kTexts) {
    oid name[] = {1, 3, 6, 1, 2, 1, 1, t.instance, 0};
    netsnmp_handler_registration* reg =
        netsnmp_create_handler_registration(t.object, serveSystemText, name, OID_LENGTH(name), HANDLER_CAN_RONLY);
    netsnmp_register_read_only_instance(reg);
  }
}

}  // namespace zeq
