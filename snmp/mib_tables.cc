#include "snmp/mib_tables.h"

#include <limits.h>
#include <string.h>

#include <algorithm>
#include <optional>
#include <span>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "params/param.h"
#include "params/param_snmp.h"
#include "params/ptable.h"
#include "snmp/auto_mib_rows.h"
#include "snmp/set_request.h"
#include "snmp/table_walk.h"
#include "usbserver/port_numbering.h"

namespace zeq {

const MibTable kMibTables[6] = {
    {"ipFilterTab", {2, 44, 2}, 64, true},  {"macFilterTab", {2, 45, 2}, 8, true},
    {"usbPortTab", {5, 10, 2}, 20, true},   {"tqlDevTab", {5, 20, 2}, 40, false},
    {"tqlPortKeyTab", {5, 11, 2}, 40, true}, {"tqlVLanTab", {2, 43, 2}, 21, true},
};

const MibColumn mibColumnMap[28] = {
    {"ipFilterTab", 2, ASN_INTEGER, "ip_filter_on_"},
    {"ipFilterTab", 3, ASN_OCTET_STR, "ip_filter_"},
    {"macFilterTab", 2, ASN_INTEGER, "hw_filter_on_"},
    {"macFilterTab", 3, ASN_OCTET_STR, "hw_filter_"},
    {"usbPortTab", 2, ASN_INTEGER, "tql_ppwr_"},
    {"usbPortTab", 3, ASN_INTEGER, "tql_poffdura_"},
    {"usbPortTab", 4, ASN_INTEGER, "tql_hid_"},
    {"usbPortTab", 5, ASN_INTEGER, "tql_accctrl_"},
    {"usbPortTab", 13, ASN_INTEGER, "tql_tout_"},
    {"usbPortTab", 7, ASN_OCTET_STR, "tql_vendprodIDs_"},
    {"usbPortTab", 9, ASN_INTEGER, "tql_2vlan_"},
    {"usbPortTab", 10, ASN_OCTET_STR, "tql_tag_"},
    {"usbPortTab", 12, ASN_OCTET_STR, "tql_dscr_"},
    {"tqlDevTab", 2, ASN_OCTET_STR, "usb_manu_"},
    {"tqlDevTab", 3, ASN_OCTET_STR, "usb_prod_"},
    {"tqlDevTab", 4, ASN_OCTET_STR, "usb_vendid_"},
    {"tqlDevTab", 5, ASN_OCTET_STR, "usb_prodid_"},
    {"tqlDevTab", 6, ASN_OCTET_STR, "usb_sern_"},
    {"tqlDevTab", 7, ASN_OCTET_STR, "usb_owner_"},
    {"tqlDevTab", 8, ASN_INTEGER, "usb_slot_"},
    {"tqlPortKeyTab", 2, ASN_INTEGER, "tql_pkvalid_"},
    {"tqlPortKeyTab", 3, ASN_OCTET_STR, "tql_pkkey_"},
    {"tqlPortKeyTab", 4, ASN_OCTET_STR, "tql_pkalive_"},
    {"tqlVLanTab", 2, ASN_INTEGER, "ipvlan_on_"},
    {"tqlVLanTab", 3, ASN_OCTET_STR, "ipvlan_addr_"},
    {"tqlVLanTab", 7, ASN_INTEGER, "ipvlan_pfxlen_"},
    {"tqlVLanTab", 6, ASN_OCTET_STR, "ipvlan_router_"},
    {"tqlVLanTab", 5, ASN_INTEGER, "ipvlan_id_"},
};

const MibColumn* findMibColumn(const char* table, uint32_t column) {
  for (const MibColumn& c : mibColumnMap) {
    if (c.column == column && strcmp(c.table, table) == 0) return &c;
  }
  return nullptr;
}

namespace {

constexpr int kUsbPortTable = 2;

// What a registration serves: its table and its columns in column order
// (walks go column by column).
struct TableServing {
  const MibTable* table;
  const MibColumn* columns[16];
  uint32_t columnNumbers[16];
  int columnCount;
};
TableServing servings[6];

TableServing* servingOf(const char* name) {
  for (TableServing& s : servings) {
    if (s.table != nullptr && strcmp(s.table->name, name) == 0) return &s;
  }
  return nullptr;
}

// The parameter behind a cell, or null when the product has no such row.
// findParam reads the index as 16 bits: rows are checked against the table
// first so that a large index never wraps onto a real row.
Param* cellParam(const TableServing& s, const MibColumn& c, u_long row) {
  if (row < 1 || row > s.table->rows) return nullptr;
  // A family may have members beyond the ports (the server's own VLAN
  // binding); the port table shows the ports.
  if (s.table == &kMibTables[kUsbPortTable] && row > u_long(usbPortCount())) return nullptr;
  return paramTable().findParam(c.prefix, int(strlen(c.prefix)), uint32_t(row));
}

// The cell a get or set names: exactly one index sub-identifier, the row.
Param* requestedCell(const TableServing& s, const MibColumn* c, const netsnmp_table_request_info* info) {
  if (c == nullptr || info->number_indexes != 1 || info->index_oid_len != 1) return nullptr;
  return cellParam(s, *c, *info->indexes->val.integer);
}

bool readCell(Param* p, const void** value, size_t* length) { return p != nullptr && p->getBySnmp(value, length); }

void answerGet(const TableServing& s, netsnmp_agent_request_info* reqinfo, netsnmp_request_info* r,
               netsnmp_table_request_info* info) {
  const MibColumn* c = findMibColumn(s.table->name, info->colnum);
  Param* p = requestedCell(s, c, info);
  const void* value;
  size_t length;
  if (!readCell(p, &value, &length)) {
    netsnmp_set_request_error(reqinfo, r, SNMP_NOSUCHOBJECT);
    return;
  }
  snmp_set_var_typed_value(r->requestvb, c->asnType, value, length);
}

// The next cell after the request's position; none leaves the request to
// the agent, which goes on past the table.
void answerGetNext(netsnmp_handler_registration* reginfo, const TableServing& s, netsnmp_request_info* r,
                   netsnmp_table_request_info* info) {
  uint64_t index[MAX_OID_LEN];
  size_t indexLength = std::min<size_t>(info->index_oid_len, MAX_OID_LEN);
  for (size_t i = 0; i < indexLength; i++) index[i] = info->index_oid[i];
  const void* value = nullptr;
  size_t length = 0;
  const MibColumn* found = nullptr;
  auto exists = [&](uint32_t column, uint32_t row) {
    const MibColumn* c = findMibColumn(s.table->name, column);
    if (!readCell(cellParam(s, *c, row), &value, &length)) return false;
    found = c;
    return true;
  };
  std::optional<TableCell> cell =
      nextTableCell(std::span<const uint32_t>(s.columnNumbers, size_t(s.columnCount)), s.table->rows, info->colnum,
                    std::span<const uint64_t>(index, indexLength), exists);
  if (!cell) return;
  u_long row = cell->row;
  info->colnum = cell->column;
  snmp_set_var_value(info->indexes, &row, sizeof row);
  netsnmp_table_build_result(reginfo, r, info, found->asnType, static_cast<u_char*>(const_cast<void*>(value)),
                             length);
}

// Every phase reaches the parameter, FREE and UNDO too: a request that fails
// on any varbind leaves every cell as it was.
void setCell(const TableServing& s, netsnmp_agent_request_info* reqinfo, netsnmp_request_info* r,
             netsnmp_table_request_info* info) {
  const MibColumn* c = findMibColumn(s.table->name, info->colnum);
  Param* p = requestedCell(s, c, info);
  int phase = paramPhaseOfMode(reqinfo->mode);
  if (phase < 0) return;
  if (p == nullptr) {
    // The tables have a fixed set of rows and columns: a cell that is not
    // there cannot be made, like every other cell the agent cannot write.
    if (phase == SNMP_PHASE_RESERVE1) netsnmp_set_request_error(reqinfo, r, SNMP_ERR_NOTWRITABLE);
    return;
  }
  setSnmpRequestTag(currentRequestTag());
  int status = p->setBySnmp(phase, r->requestvb->val.string, r->requestvb->type, r->requestvb->val_len);
  if (status != SNMP_ERR_NOERROR && phase != SNMP_PHASE_FREE && phase != SNMP_PHASE_UNDO) {
    netsnmp_set_request_error(reqinfo, r, status);
  }
}

int mibTableHandler(netsnmp_mib_handler*, netsnmp_handler_registration* reginfo,
                    netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
  const TableServing* s = servingOf(reginfo->handlerName);
  if (s == nullptr) return SNMP_ERR_GENERR;
  for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
    if (r->processed) continue;
    netsnmp_table_request_info* info = netsnmp_extract_table_info(r);
    if (info == nullptr) continue;
    switch (reqinfo->mode) {
      case MODE_GET:
        answerGet(*s, reqinfo, r, info);
        break;
      case MODE_GETNEXT:
        answerGetNext(reginfo, *s, r, info);
        break;
      case MODE_SET_RESERVE1:
      case MODE_SET_RESERVE2:
      case MODE_SET_ACTION:
      case MODE_SET_COMMIT:
      case MODE_SET_FREE:
      case MODE_SET_UNDO:
        setCell(*s, reqinfo, r, info);
        break;
      default:
        netsnmp_set_request_error(reqinfo, r, SNMP_NOSUCHOBJECT);
        break;
    }
  }
  return SNMP_ERR_NOERROR;
}

void buildServing(TableServing& s, const MibTable& table) {
  s.table = &table;
  s.columnCount = 0;
  for (uint32_t column = 1; column < 32; column++) {
    const MibColumn* c = findMibColumn(table.name, column);
    if (c == nullptr) continue;
    s.columnNumbers[s.columnCount] = column;
    s.columns[s.columnCount++] = c;
  }
}

}  // namespace

int registerMibTables() {
  for (int t = 0; t < 6; t++) {
    const MibTable& table = kMibTables[t];
    TableServing& s = servings[t];
    buildServing(s, table);
    oid name[kEnterpriseBaseLength + 3];
    for (size_t k = 0; k < kEnterpriseBaseLength; k++) name[k] = kEnterpriseBase[k];
    for (size_t k = 0; k < 3; k++) name[kEnterpriseBaseLength + k] = table.oid[k];
    netsnmp_handler_registration* reg = netsnmp_create_handler_registration(
        table.name, mibTableHandler, name, OID_LENGTH(name), table.writable ? HANDLER_CAN_RWRITE : HANDLER_CAN_RONLY);
    netsnmp_table_registration_info* info = SNMP_MALLOC_TYPEDEF(netsnmp_table_registration_info);
    netsnmp_table_helper_add_indexes(info, ASN_UNSIGNED, 0);
    // Every column number reaches the handler, so that a cell outside the
    // table's columns is answered like any other missing one (the library's
    // table helper would answer a set of it with noCreation).
    info->min_column = 1;
    info->max_column = UINT_MAX;
    netsnmp_register_table(reg, info);
  }
  return 1;
}

}  // namespace zeq
