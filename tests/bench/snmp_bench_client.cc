// Load client of the benchmark's SNMP part (scripts/bench snmp): keeps a
// window of requests in flight at one agent for a few seconds and counts the
// answered requests and varbinds. It talks through net-snmp's library, as a
// manager would, so v3 authPriv costs the agent what it costs in use; every
// answer is checked against the OIDs the agent must return, so an agent that
// answers fast but wrongly gains nothing.
//
//   snmp_bench_client HOST:PORT OIDS_FILE get|getnext|getbulk SECONDS WINDOW
//                     AGENT_SCHEDSTAT v2c COMMUNITY
//   snmp_bench_client ... v3 USER AUTH_PASSWORD PRIV_PASSWORD   (SHA, AES)
//
// OIDS_FILE holds the numeric OIDs of whole tables in order, one a line, a
// blank line after each table. A GET asks for 10 consecutive cells, a
// GETNEXT for the cell after one, a GETBULK for the 25 after one (never past
// the table's end, where what follows differs between agents). The first
// half second is not counted. AGENT_SCHEDSTAT is the agent's thread's
// /proc schedstat file: its CPU time over the counted seconds is reported.
//
// Prints one line of "key=value" words; a failure prints the reason on
// stderr and ends with status 1.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <sys/select.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kGetCells = 10;
constexpr int kBulkRepetitions = 25;
constexpr double kWarmUpSeconds = 0.5;

using Oid = std::vector<oid>;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "snmp_bench_client: %s\n", what.c_str());
  std::exit(1);
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The first field of a schedstat file: nanoseconds on a CPU.
unsigned long long cpuNanoseconds(const std::string& path) {
  std::ifstream in(path);
  unsigned long long ns = 0;
  if (!(in >> ns)) die("cannot read " + path);
  return ns;
}

Oid parseOid(const std::string& text) {
  Oid parsed(MAX_OID_LEN);
  size_t length = parsed.size();
  if (!read_objid(text.c_str(), parsed.data(), &length)) die("not an OID: " + text);
  parsed.resize(length);
  return parsed;
}

std::vector<std::vector<Oid>> readTables(const std::string& path) {
  std::ifstream in(path);
  if (!in) die("cannot read " + path);
  std::vector<std::vector<Oid>> tables(1);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) {
      if (!tables.back().empty()) tables.emplace_back();
    } else {
      tables.back().push_back(parseOid(line));
    }
  }
  if (tables.back().empty()) tables.pop_back();
  if (tables.empty()) die(path + " holds no OIDs");
  return tables;
}

// One request and the OIDs its answer must carry, in order.
struct Request {
  int type;
  std::vector<Oid> asked;
  std::vector<Oid> answered;
};

std::vector<Request> buildRequests(const std::vector<std::vector<Oid>>& tables, const std::string& kind) {
  std::vector<Request> requests;
  for (const auto& t : tables) {
    const size_t n = t.size();
    if (kind == "get") {
      for (size_t i = 0; i + kGetCells <= n; i += kGetCells) {
        std::vector<Oid> cells(t.begin() + i, t.begin() + i + kGetCells);
        requests.push_back({SNMP_MSG_GET, cells, cells});
      }
    } else if (kind == "getnext") {
      for (size_t i = 0; i + 1 < n; i++) requests.push_back({SNMP_MSG_GETNEXT, {t[i]}, {t[i + 1]}});
    } else if (kind == "getbulk") {
      for (size_t i = 0; i + kBulkRepetitions < n; i++) {
        requests.push_back({SNMP_MSG_GETBULK, {t[i]},
                            std::vector<Oid>(t.begin() + i + 1, t.begin() + i + 1 + kBulkRepetitions)});
      }
    } else {
      die("unknown request kind " + kind);
    }
  }
  if (requests.empty()) die("no table is large enough for " + kind);
  return requests;
}

struct Load {
  const std::vector<Request>* requests;
  size_t next = 0;
  int inFlight = 0;
  bool counting = false;
  unsigned long long answered = 0, varbinds = 0, timeouts = 0, wrong = 0;
  std::string firstWrong;
};

struct Pending {
  Load* load;
  const Request* request;
};

bool answerMatches(const Request& request, const netsnmp_pdu* pdu) {
  if (pdu->errstat != SNMP_ERR_NOERROR) return false;
  size_t i = 0;
  for (const netsnmp_variable_list* v = pdu->variables; v != nullptr; v = v->next_variable, i++) {
    if (i >= request.answered.size()) return false;
    const Oid& want = request.answered[i];
    if (snmp_oid_compare(v->name, v->name_length, want.data(), want.size()) != 0) return false;
    if (v->type == SNMP_NOSUCHOBJECT || v->type == SNMP_NOSUCHINSTANCE || v->type == SNMP_ENDOFMIBVIEW) {
      return false;
    }
  }
  return i == request.answered.size();
}

int onAnswer(int operation, netsnmp_session*, int, netsnmp_pdu* pdu, void* magic) {
  auto* pending = static_cast<Pending*>(magic);
  Load& load = *pending->load;
  load.inFlight--;
  if (operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE) {
    if (!answerMatches(*pending->request, pdu)) {
      load.wrong++;
      if (load.firstWrong.empty()) {
        load.firstWrong = "error status " + std::to_string(pdu->errstat) + " index " +
                          std::to_string(pdu->errindex);
      }
    } else if (load.counting) {
      load.answered++;
      load.varbinds += pending->request->answered.size();
    }
  } else if (operation == NETSNMP_CALLBACK_OP_TIMED_OUT && load.counting) {
    load.timeouts++;
  }
  delete pending;
  return 1;
}

void sendNext(void* session, Load& load) {
  const Request& request = (*load.requests)[load.next];
  load.next = (load.next + 1) % load.requests->size();
  netsnmp_pdu* pdu = snmp_pdu_create(request.type);
  if (request.type == SNMP_MSG_GETBULK) {
    pdu->non_repeaters = 0;
    pdu->max_repetitions = kBulkRepetitions;
  }
  for (const Oid& asked : request.asked) snmp_add_null_var(pdu, asked.data(), asked.size());
  auto* pending = new Pending{&load, &request};
  if (snmp_sess_async_send(session, pdu, onAnswer, pending) == 0) {
    snmp_free_pdu(pdu);
    delete pending;
    die(std::string("send failed: ") + snmp_api_errstring(snmp_errno));
  }
  load.inFlight++;
}

// Serves answers and time-outs until |until|, keeping |window| in flight.
void drive(void* session, Load& load, int window, double until) {
  while (now() < until) {
    while (load.inFlight < window) sendNext(session, load);
    int fds = 0, block = 0;
    fd_set readable;
    FD_ZERO(&readable);
    struct timeval timeout = {0, 100000};
    snmp_sess_select_info(session, &fds, &readable, &timeout, &block);
    if (timeout.tv_sec > 0 || timeout.tv_usec > 100000) timeout = {0, 100000};
    int ready = select(fds, &readable, nullptr, nullptr, &timeout);
    if (ready > 0) {
      snmp_sess_read(session, &readable);
    } else if (ready == 0) {
      snmp_sess_timeout(session);
    }
  }
}

void setKey(netsnmp_session& session, const char* password, u_char* key, size_t* keyLength) {
  if (generate_Ku(session.securityAuthProto, session.securityAuthProtoLen,
                  reinterpret_cast<const u_char*>(password), std::strlen(password), key,
                  keyLength) != SNMPERR_SUCCESS) {
    die("cannot make a key from a password");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 9) die("usage: HOST:PORT OIDS_FILE get|getnext|getbulk SECONDS WINDOW SCHEDSTAT v2c|v3 ...");
  const std::string peer = argv[1], kind = argv[3], schedstat = argv[6], version = argv[7];
  const double seconds = std::atof(argv[4]);
  const int window = std::atoi(argv[5]);
  if (seconds <= 0 || window < 1) die("SECONDS and WINDOW must be positive");

  // No configuration files, no MIB files and no persistent state: a
  // client that takes nothing from the machine it runs on.
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  setenv("MIBS", "", 1);
  init_snmp("snmp_bench_client");
  const std::vector<Request> requests = buildRequests(readTables(argv[2]), kind);

  netsnmp_session settings;
  snmp_sess_init(&settings);
  std::string address = peer;
  settings.peername = address.data();
  settings.timeout = 2000000;
  settings.retries = 0;
  std::string community, user;
  oid authProtocol[] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 3};  // usmHMACSHA1AuthProtocol
  oid privProtocol[] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 4};  // usmAESPrivProtocol
  if (version == "v2c" && argc == 9) {
    community = argv[8];
    settings.version = SNMP_VERSION_2c;
    settings.community = reinterpret_cast<u_char*>(community.data());
    settings.community_len = community.size();
  } else if (version == "v3" && argc == 11) {
    user = argv[8];
    settings.version = SNMP_VERSION_3;
    settings.securityName = user.data();
    settings.securityNameLen = user.size();
    settings.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
    settings.securityAuthProto = authProtocol;
    settings.securityAuthProtoLen = OID_LENGTH(authProtocol);
    settings.securityAuthKeyLen = USM_AUTH_KU_LEN;
    setKey(settings, argv[9], settings.securityAuthKey, &settings.securityAuthKeyLen);
    settings.securityPrivProto = privProtocol;
    settings.securityPrivProtoLen = OID_LENGTH(privProtocol);
    settings.securityPrivKeyLen = USM_PRIV_KU_LEN;
    setKey(settings, argv[10], settings.securityPrivKey, &settings.securityPrivKeyLen);
  } else {
    die("v2c takes COMMUNITY; v3 takes USER AUTH_PASSWORD PRIV_PASSWORD");
  }
  void* session = snmp_sess_open(&settings);
  if (session == nullptr) die(std::string("cannot open a session: ") + snmp_api_errstring(snmp_errno));

  Load load;
  load.requests = &requests;
  double start = now();
  drive(session, load, window, start + kWarmUpSeconds);
  load.counting = true;
  const unsigned long long cpuBefore = cpuNanoseconds(schedstat);
  start = now();
  drive(session, load, window, start + seconds);
  load.counting = false;
  const double counted = now() - start;
  const unsigned long long cpu = cpuNanoseconds(schedstat) - cpuBefore;
  snmp_sess_close(session);

  if (load.wrong > 0) {
    die(std::to_string(load.wrong) + " answers were not the cells asked for (" + load.firstWrong + ")");
  }
  if (load.answered == 0) die("no answer");
  std::printf("requests=%llu varbinds=%llu seconds=%.3f req_per_s=%.0f vb_per_s=%.0f timeouts=%llu "
              "agent_cpu_us_per_req=%.2f agent_cpu_share=%.3f\n",
              load.answered, load.varbinds, counted, load.answered / counted, load.varbinds / counted,
              load.timeouts, cpu / 1e3 / double(load.answered), cpu / 1e9 / counted);
  return 0;
}
