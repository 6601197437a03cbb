#include "snmp/auto_mib.h"

#include <stdio.h>
#include <string.h>

#include <array>
#include <utility>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/old_api.h>
#include <net-snmp/agent/util_funcs/header_generic.h>

#include "params/param.h"
#include "params/param_snmp.h"
#include "params/ptable.h"
#include "snmp/auto_mib_rows.h"
#include "snmp/mib_tables.h"
#include "snmp/set_request.h"

namespace zeq {

namespace {

// The distinct parameters of the rows, in their first row's order; a row's
// magic is its parameter's index here.
constexpr size_t kMaxMagic = 256;

struct MagicTable {
  const char* params[kMaxMagic] = {};
  size_t count = 0;

  uint8_t magicOf(const char* param) {
    for (size_t i = 0; i < count; i++) {
      if (strcmp(params[i], param) == 0) return static_cast<uint8_t>(i);
    }
    params[count] = param;
    return static_cast<uint8_t>(count++);
  }
};

MagicTable& magics() {
  static MagicTable table;
  return table;
}

Param* paramOfMagic(size_t magic) {
  MagicTable& m = magics();
  if (magic >= m.count) return nullptr;
  return paramTable().findParam(m.params[magic]);
}

template <size_t Magic>
int paramWriteWrapper(int action, u_char* value, u_char type, size_t length, u_char* statP, oid* name,
                      size_t nameLength) {
  (void)statP;
  (void)name;
  (void)nameLength;
  const char* param = Magic < magics().count ? magics().params[Magic] : "?";
  printf("call wrapper %s\n", param);
  Param* p = paramOfMagic(Magic);
  if (p == nullptr) return SNMP_NO_SUCH_NAME;
  int phase = paramPhaseOfMode(action);
  if (phase < 0) return SNMP_ERR_GENERR;
  setSnmpRequestTag(currentRequestTag());
  return p->setBySnmp(phase, value, type, length);
}

template <size_t... M>
constexpr std::array<WriteMethod*, sizeof...(M)> makeWrappers(std::index_sequence<M...>) {
  return {&paramWriteWrapper<M>...};
}

// One wrapper per parameter (at most 256 magics).
const std::array<WriteMethod*, kMaxMagic> kWrappers = makeWrappers(std::make_index_sequence<kMaxMagic>());

// Registered once; the library keeps pointing at it.
struct variable7 registeredRows[kAutoMibRowCount];
bool rowWritable[kMaxMagic];

}  // namespace

extern "C" u_char* autoMibFindVar(struct variable* vp, oid* name, size_t* length, int exact, size_t* varLength,
                                  WriteMethod** writeMethod);

u_char* autoMibFindVar(struct variable* vp, oid* name, size_t* length, int exact, size_t* varLength,
                       WriteMethod** writeMethod) {
  if (header_generic(vp, name, length, exact, varLength, writeMethod) == MATCH_FAILED) return nullptr;
  Param* p = paramOfMagic(vp->magic);
  const void* value = nullptr;
  size_t valueLength = 0;
  if (p == nullptr || !p->getBySnmp(&value, &valueLength)) {
    // A get names the object missing on this product; a get-next goes on
    // to the next object.
    if (!exact) return nullptr;
    static u_char none;
    vp->type = SNMP_NOSUCHOBJECT;
    *varLength = 0;
    return &none;
  }
  if (vp->acl == NETSNMP_OLDAPI_RWRITE) *writeMethod = kWrappers[vp->magic];
  *varLength = valueLength;
  return static_cast<u_char*>(const_cast<void*>(value));
}

void init_zeqAutoMib() {
  printf("Register ZEQ AUTO MIB.\n");
  static bool built = false;
  if (!built) {
    for (size_t i = 0; i < kAutoMibRowCount; i++) {
      const AutoMibRow& row = kAutoMibRows[i];
      struct variable7& v = registeredRows[i];
      v.magic = magics().magicOf(row.param);
      v.type = row.asnType;
      v.acl = row.writable ? NETSNMP_OLDAPI_RWRITE : NETSNMP_OLDAPI_RONLY;
      v.findVar = autoMibFindVar;
      v.namelen = row.oidLength;
      for (size_t k = 0; k < row.oidLength; k++) v.name[k] = row.oid[k];
      rowWritable[v.magic] = rowWritable[v.magic] || row.writable;
    }
    built = true;
  }
  oid base[kEnterpriseBaseLength];
  for (size_t k = 0; k < kEnterpriseBaseLength; k++) base[k] = kEnterpriseBase[k];
  register_mib("ZEQ-AUTOSystem", reinterpret_cast<struct variable*>(registeredRows), sizeof(struct variable7),
               kAutoMibRowCount, base, kEnterpriseBaseLength);
  registerMibTables();
}

}  // namespace zeq
