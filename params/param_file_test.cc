#include "params/param_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/monitor_log.h"
#include "core/paths.h"
#include "core/support_for_test.h"
#include "gtest/gtest.h"
#include "params/catalogue.h"
#include "params/commit_effects.h"
#include "params/product_info.h"
#include "params/ptable.h"
#include "sim/test_root.h"

namespace zeq {
namespace {

ProductInfo productWithPorts(uint32_t id, uint32_t ports) {
  ProductInfo product{};
  product.hw_project = id;
  product.hw_major = 2;
  product.usb_ports_phy = ports;
  product.printer_ports = ports;
  return product;
}

struct FileLine {
  std::string name;
  std::string value;
};

// Splits a written file strictly by the writer's format; a line that does
// not fit fails the test.
std::vector<FileLine> parseWritten(const std::string& text, size_t* width) {
  std::vector<FileLine> lines;
  std::istringstream in(text);
  std::string line;
  *width = 0;
  while (std::getline(in, line)) {
    size_t sep = line.find(" = ");
    EXPECT_NE(sep, std::string::npos) << line;
    if (sep == std::string::npos) continue;
    if (*width == 0) *width = sep - 1;
    EXPECT_EQ(sep - 1, *width) << line;  // every name right-aligned to one width
    EXPECT_EQ(line[0], ' ') << line;
    size_t start = line.find_first_not_of(' ');
    lines.push_back({line.substr(start, sep - start), line.substr(sep + 3)});
  }
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return lines;
}

class ParamFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setApplianceRootForTest(root_.path());
    table_ = std::make_unique<ParamTable>(makeCatalogueParams());
  }
  void TearDown() override {
    clearResetPendingForTest();
    updateCommitHooks([](CommitHooks& hooks) { hooks.sdCardState = nullptr; });
    updateParamFileHooks([](ParamFileHooks& hooks) { hooks = ParamFileHooks{}; });
    setApplianceRootForTest("");
  }
  void filter(uint32_t id, uint32_t ports) { table_->applyProductFilter(productWithPorts(id, ports)); }
  Param* param(const char* name) {
    Param* p = table_->findParam(name);
    EXPECT_NE(p, nullptr) << name;
    return p;
  }
  std::string value(ParamTable& table, const char* name) {
    char text[1100];
    table.findParam(name)->toText(text, sizeof text, 0);
    return text;
  }
  // The names the files must hold: neither unavailable nor volatile.
  std::vector<std::string> storedNames() {
    std::vector<std::string> names;
    int count = 0;
    Param* const* items = table_->items(&count);
    for (int i = 0; i < count; ++i) {
      if ((items[i]->flags() & PF_NOT_STORED) == 0) names.push_back(items[i]->name());
    }
    return names;
  }
  int load(ParamTable& table, const std::string& text, bool upload = false) {
    FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    int result = table.parseParamsFile(stream, upload);
    fclose(stream);
    return result;
  }

  sim::TestRoot root_;
  std::unique_ptr<ParamTable> table_;
};

TEST_F(ParamFileTest, LineFormatAndWidthPerPortCount) {
  const struct {
    uint32_t product, ports;
    size_t width;
  } cases[] = {{319, 4, 17}, {295, 20, 18}, {287, 8, 17}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    table_ = std::make_unique<ParamTable>(makeCatalogueParams());
    filter(c.product, c.ports);
    ASSERT_EQ(saveParamFiles(*table_, kParamsFile), 0);
    size_t width = 0;
    std::vector<FileLine> lines = parseWritten(root_.read("etc/params.dat"), &width);
    EXPECT_EQ(width, c.width);
    std::vector<std::string> names;
    for (const FileLine& line : lines) names.push_back(line.name);
    EXPECT_EQ(names, storedNames());  // every stored parameter, in name order
    std::map<std::string, std::string> values;
    for (const FileLine& line : lines) values[line.name] = line.value;
    EXPECT_EQ(values["tql_port"], "9200");
    EXPECT_EQ(values["ntp_tzone"], "CET/CEST (EU)");
    EXPECT_EQ(values["ipvlan_addr_2"], "192.168.0.0");
    EXPECT_EQ(values["hw_filter_1"], "00:00:00:00:00:00");
    EXPECT_EQ(values["sys_name"], "");
    EXPECT_EQ(values.count("jack_states"), 0u);  // volatile
    EXPECT_EQ(values.count("rs485"), 0u);        // unavailable
  }
  // The exact bytes of a few lines of the last (8-port) file.
  std::string text = root_.read("etc/params.dat");
  EXPECT_NE(text.find("\n          tql_port = 9200\n"), std::string::npos);
  EXPECT_NE(text.find("\n          sys_name = \n"), std::string::npos);  // empty value: "= "
  EXPECT_EQ(text.rfind(" ", 0), 0u);
}

TEST_F(ParamFileTest, MaskedTwinHidesSecrets) {
  filter(297, 2);
  ASSERT_NE(param("admin_pwd")->set("adminpass1"), CHANGE_REFUSED);
  ASSERT_NE(param("wifi_psk")->set("radio-secret"), CHANGE_REFUSED);
  ASSERT_NE(param("tql_pkkey_3")->set("portkey"), CHANGE_REFUSED);
  ASSERT_NE(param("sys_name")->set("front desk"), CHANGE_REFUSED);
  ASSERT_EQ(saveParamFiles(*table_, kParamsFile), 0);
  size_t width = 0;
  std::vector<FileLine> real = parseWritten(root_.read("etc/params.dat"), &width);
  std::vector<FileLine> masked = parseWritten(root_.read("etc/params.hid"), &width);
  ASSERT_EQ(real.size(), masked.size());
  int maskedCount = 0;
  for (size_t i = 0; i < real.size(); ++i) {
    ASSERT_EQ(real[i].name, masked[i].name);
    Param* p = table_->findParam(real[i].name);
    bool secret = p->hasFlag(PF_SECRET) && !real[i].value.empty();
    if (secret && p->isSet()) {
      EXPECT_EQ(masked[i].value, "****") << real[i].name;
      EXPECT_NE(real[i].value, "****") << real[i].name;
      maskedCount++;
    } else {
      EXPECT_EQ(masked[i].value, real[i].value) << real[i].name;
    }
  }
  EXPECT_EQ(maskedCount, 3);
  EXPECT_NE(root_.read("etc/params.dat").find("adminpass1"), std::string::npos);
  EXPECT_EQ(root_.read("etc/params.hid").find("adminpass1"), std::string::npos);
}

TEST_F(ParamFileTest, AwkwardValuesRoundTrip) {
  filter(319, 4);
  const struct {
    const char* name;
    std::string value;
  } cases[] = {
      {"tql_dscr_1", "printer  in room 4"},         // blanks inside
      {"sys_descr", "a=b = c"},                      // '=' inside
      {"mailsub", "%p %N: %E!"},
      {"sys_contact", "Grüße, 日本"},                 // UTF-8
      {"ntp_server", ""},                            // an empty value
      {"tql_vendprodIDs_2", std::string(161, '7')},  // the longest value
      {"tql_pkkey_8", std::string(65, 'k')},         // a secret at its longest
      {"ntp_tzone", "MAGT/MAGST (Russia)"},
      {"hw_filter_3", "0a:1b:2c:3d:4e:5f"},
      {"ipvlan_addr_2", "fd00::12"},
      {"ipvlan_addr_1", "10.20.30.40"},
      {"dns_primary", "2001:db8::53"},
      {"ip_addr", "192.168.7.9"},
      {"tql_port", "9300"},
      {"ip_filter_1", "10.0.0.0/8"},
      {"sessKeyUList", "off"},
      {"tql_pkalive_2", "s_tW_FS:7:00:9:30:1:05"},
  };
  for (const auto& c : cases) {
    if (table_->findParam(c.name) == nullptr) continue;
    ASSERT_NE(param(c.name)->set(c.value.c_str()), CHANGE_REFUSED) << c.name;
  }
  ASSERT_EQ(saveParamFiles(*table_, kParamsFile), 0);

  ParamTable fresh(makeCatalogueParams());
  EXPECT_EQ(fresh.loadParams(kParamsFile), 1);
  fresh.applyProductFilter(productWithPorts(319, 4));
  int count = 0;
  Param* const* items = table_->items(&count);
  for (int i = 0; i < count; ++i) {
    if ((items[i]->flags() & PF_NOT_STORED) != 0) continue;
    EXPECT_EQ(value(fresh, items[i]->name()), value(*table_, items[i]->name())) << items[i]->name();
  }
  for (const auto& c : cases) {
    if (table_->findParam(c.name) == nullptr) continue;
    if (!fresh.findParam(c.name)->hasFlag(PF_SECRET)) {
      EXPECT_EQ(value(fresh, c.name), c.value) << c.name;
    }
  }
  EXPECT_EQ(fresh.findParam("tql_pkkey_8")->text(), std::string(65, 'k'));
}

TEST_F(ParamFileTest, ReaderRules) {
  const struct {
    const char* line;
    const char* name;  // the parameter to look at
    const char* expect;
    int result;
  } cases[] = {
      {"\t\tsys_name\t=\tabc\n", "sys_name", "abc", 1},
      {"sys_name=abc\n", "sys_name", "abc", 1},
      {"   sys_name=abc", "sys_name", "abc", 1},  // no final line feed
      {"sys_name abc\n", "sys_name", "", 0},      // no '='
      {"sys\n", "sys_name", "", 0},
      {"sys_name = abc\r\n", "sys_name", "abc", 1},
      {"sys_name = abc \t \n", "sys_name", "abc", 1},
      {"sys_name =    abc\n", "sys_name", "abc", 1},
      {"sys_name = \n", "sys_name", "", 1},
      {"no_such_name = 1\n", "sys_name", "", 0},
      {"ip_gate = 10.0.0.1\n", "ip_router", "10.0.0.1", 1},
      {"ip4vlan_addr_1 = 10.1.1.1\n", "ipvlan_addr_1", "10.1.1.1", 1},
      {"tql_port = 70000\n", "tql_port", "9200", 0},
      {"ntp_tzone = optgroup\n", "ntp_tzone", "CET/CEST (EU)", 0},
      {"Sys_Name = abc\n", "sys_name", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ParamTable table(makeCatalogueParams());
    EXPECT_EQ(load(table, c.line), c.result);
    EXPECT_EQ(value(table, c.name), c.expect);
  }
}

TEST_F(ParamFileTest, OverLongLinesAreNeverSplit) {
  // The tail of a long line looks like an assignment of its own; read in
  // pieces it would set admin_name.
  std::string padding(330, 'x');
  std::string file = "tql_vendprodIDs_1 = " + padding + " admin_name = intruder\n" +
                     "sys_name = " + std::string(5000, 'y') + "\n" + "tql_port = 9555\n";
  ParamTable table(makeCatalogueParams());
  EXPECT_EQ(load(table, file), 1);
  EXPECT_EQ(value(table, "admin_name"), "Admin");
  EXPECT_EQ(value(table, "tql_vendprodIDs_1"), "");
  EXPECT_EQ(value(table, "sys_name"), "");
  EXPECT_EQ(value(table, "tql_port"), "9555");
}

TEST_F(ParamFileTest, ValuesWithANulCharacterAreRefused) {
  ParamTable table(makeCatalogueParams());
  const char text[] = "sys_name = ab\0cd\ntql_port = 9\0\nbonjour_name = lobby\n";
  EXPECT_EQ(load(table, std::string(text, sizeof text - 1)), 1);
  EXPECT_EQ(value(table, "sys_name"), "");
  EXPECT_EQ(value(table, "tql_port"), "9200");
  EXPECT_EQ(value(table, "bonjour_name"), "lobby");
}

TEST_F(ParamFileTest, NamesWithANulCharacterSetNothing) {
  ParamTable table(makeCatalogueParams());
  const char text[] = "sys_name\0 = intruder\nadmin_name\0x = intruder\ntql_port\x01 = 9\n"
                      "bonjour_name = lobby\n";
  EXPECT_EQ(load(table, std::string(text, sizeof text - 1)), 1);
  EXPECT_EQ(value(table, "sys_name"), "");
  EXPECT_EQ(value(table, "admin_name"), "Admin");
  EXPECT_EQ(value(table, "tql_port"), "9200");
  EXPECT_EQ(value(table, "bonjour_name"), "lobby");
}

TEST_F(ParamFileTest, MalformedFileLoadsWhatIsValid) {
  root_.write("etc/params.dat",
              " bogus_entry = 1\n"
              "   tql_port = 9411\n"
              " tql_sslport = -5\n"
              "=\n"
              " ipvlan_on_2 = maybe\n"
              " sys_name = " + std::string(2000, 'z') + "\n"
              "\n"
              " bonjour_name = lobby\n"
              " ip_addr = 300.1.2.3\n"
              " wifi_channel");
  ParamTable table(makeCatalogueParams());
  EXPECT_EQ(table.loadParams(kParamsFile), 1);
  EXPECT_EQ(value(table, "tql_port"), "9411");
  EXPECT_EQ(value(table, "bonjour_name"), "lobby");
  EXPECT_EQ(value(table, "tql_sslport"), "9443");
  EXPECT_EQ(value(table, "ipvlan_on_2"), "off");
  EXPECT_EQ(value(table, "sys_name"), "");
  EXPECT_EQ(value(table, "ip_addr"), "0.0.0.0");
}

// The loader does not commit: the loaded values are the changes that the
// first commit of the start-up applies, once.
TEST_F(ParamFileTest, LoadedValuesWaitForTheFirstCommit) {
  root_.write("etc/params.dat", " tql_port = 9311\n sys_name = desk\n relay_on = on\n tql_sslport = 9443\n");
  ParamTable table(makeCatalogueParams());
  EXPECT_EQ(table.loadParams(kParamsFile), 1);
  EXPECT_TRUE(table.findParam("tql_port")->changed());
  EXPECT_TRUE(table.findParam("sys_name")->changed());
  EXPECT_TRUE(table.findParam("relay_on")->changed());
  EXPECT_FALSE(table.findParam("tql_sslport")->changed());  // the default again
  EXPECT_EQ(table.commitParams(), COMMIT_CHANGED | COMMIT_SAVE | COMMIT_RECONFIGURE);
  EXPECT_FALSE(table.findParam("tql_port")->changed());
  EXPECT_EQ(table.commitParams(), 0);
  EXPECT_EQ(value(table, "tql_port"), "9311");
}

TEST_F(ParamFileTest, MissingFileKeepsDefaults) {
  ParamTable table(makeCatalogueParams());
  EXPECT_EQ(table.loadParams(kParamsFile), 0);
  EXPECT_EQ(value(table, "tql_port"), "9200");
}

TEST_F(ParamFileTest, LoginRecovery) {
  root_.write("etc/params.dat", " any_name = vermilox\n sessKeys = off\n");
  ParamTable table(makeCatalogueParams());
  table.loadParams(kParamsFile);
  EXPECT_EQ(value(table, "any_name"), "User");
  EXPECT_EQ(value(table, "sessKeys"), "on");

  root_.write("etc/params.dat", " any_name = vermilox\n sessKeys = on\n");
  ParamTable other(makeCatalogueParams());
  other.loadParams(kParamsFile);
  EXPECT_EQ(value(other, "any_name"), "vermilox");
}

TEST_F(ParamFileTest, SerialModeAppearsWithTheLoadOnItsProduct) {
  for (const char* id : {"319", "295"}) {
    SCOPED_TRACE(id);
    root_.write("proc/product_params", std::string("hw_project=") + id + "\nusb_ports_phy=4\n");
    reloadProductInfoForTest();
    root_.write("etc/params.dat", " rs485 = half\n");
    ParamTable table(makeCatalogueParams());
    EXPECT_EQ(table.findParam("rs485"), nullptr);
    table.loadParams(kParamsFile);
    Param* rs485 = table.findParam("rs485");
    if (std::string(id) == "319") {
      ASSERT_NE(rs485, nullptr);
      EXPECT_EQ(rs485->text(), "half");
    } else {
      EXPECT_EQ(rs485, nullptr);
    }
  }
  root_.write("proc/product_params", "");
  reloadProductInfoForTest();
}

TEST_F(ParamFileTest, UploadKeepsSecretsAndTakesTheDescriptor) {
  filter(319, 4);
  ASSERT_NE(param("admin_pwd")->set("adminpass1"), CHANGE_REFUSED);
  ASSERT_NE(param("sys_name")->set("before"), CHANGE_REFUSED);
  ASSERT_EQ(saveParamFiles(*table_, kParamsFile), 0);
  ASSERT_NE(param("sys_name")->set("after"), CHANGE_REFUSED);

  int fd = open((root_.path() + "/etc/params.hid").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(table_->loadParamsFd(&fd), 1);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(param("admin_pwd")->text(), "adminpass1");  // "****" leaves it
  EXPECT_EQ(param("sys_name")->text(), "before");

  int negative = -1;
  EXPECT_EQ(table_->loadParamsFd(&negative), -1);
  int closed = open("/dev/null", O_RDONLY);
  ::close(closed);
  EXPECT_EQ(table_->loadParamsFd(&closed), -1);
  EXPECT_EQ(closed, -1);
}

TEST_F(ParamFileTest, FailedSaveKeepsTheOldFiles) {
  filter(319, 4);
  ASSERT_NE(param("sys_name")->set("kept"), CHANGE_REFUSED);
  ASSERT_EQ(saveParamFiles(*table_, kParamsFile), 0);
  const std::string before = root_.read("etc/params.dat");
  const std::string beforeMasked = root_.read("etc/params.hid");
  ASSERT_NE(param("sys_name")->set("lost"), CHANGE_REFUSED);

  // The twin cannot be written: its temporary path is taken by a directory.
  std::filesystem::create_directories(root_.path() + "/etc/params.hid.new/x");
  EXPECT_EQ(saveParamFiles(*table_, kParamsFile), -1);
  EXPECT_EQ(root_.read("etc/params.dat"), before);
  EXPECT_EQ(root_.read("etc/params.hid"), beforeMasked);
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/etc/params.dat.new"));
  std::filesystem::remove_all(root_.path() + "/etc/params.hid.new");

  // The folder of the main file is missing and cannot be made.
  EXPECT_EQ(saveParamFiles(*table_, "/etc/params.dat/inner"), -1);
  EXPECT_EQ(root_.read("etc/params.dat"), before);

  EXPECT_EQ(saveParamFiles(*table_, kParamsFile), 0);
  EXPECT_NE(root_.read("etc/params.dat").find("sys_name = lost"), std::string::npos);
}

// A saver killed at any moment leaves the complete old or the complete new
// file, never an empty or torn one.
TEST_F(ParamFileTest, KilledSavesNeverTearTheFile) {
  filter(319, 4);
  ASSERT_EQ(saveParamFiles(*table_, kParamsFile), 0);
  const size_t expectedLines = storedNames().size();
  for (int round = 0; round < 25; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int n = 0;; ++n) {
        table_->findParam("sys_name")->set(("round " + std::to_string(n)).c_str());
        saveParamFiles(*table_, kParamsFile);
      }
    }
    usleep(1000 + (round * 1777) % 20000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    for (const char* file : {"etc/params.dat", "etc/params.hid"}) {
      std::string text = root_.read(file);
      size_t width = 0;
      std::vector<FileLine> lines = parseWritten(text, &width);
      ASSERT_EQ(lines.size(), expectedLines) << file << " after round " << round;
      EXPECT_EQ(lines.back().name, storedNames().back());
    }
  }
}

TEST_F(ParamFileTest, ConcurrentSavesWithAReader) {
  filter(319, 4);
  ASSERT_EQ(saveParamFiles(*table_, kParamsFile), 0);
  const size_t expectedLines = storedNames().size();
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      std::string text = root_.read("etc/params.dat");
      size_t lines = 0;
      for (char ch : text) lines += ch == '\n';
      if (lines != expectedLines || text.empty() || text.back() != '\n') torn++;
    }
  });
  std::vector<std::thread> savers;
  for (int t = 0; t < 2; ++t) {
    savers.emplace_back([&, t] {
      for (int n = 0; n < 40; ++n) {
        table_->findParam(t == 0 ? "sys_name" : "sys_contact")->set(std::to_string(n).c_str());
        EXPECT_EQ(saveParamFiles(*table_, kParamsFile), 0);
      }
    });
  }
  for (auto& saver : savers) saver.join();
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(ParamFileTest, SdCardCopy) {
  filter(295, 20);  // a product with an SD card
  ASSERT_NE(param("admin_pwd")->set("adminpass1"), CHANGE_REFUSED);
  std::filesystem::create_directories(root_.path() + "/var/slot1");
  std::atomic<int> state{0};
  std::vector<std::string> infoDirs;
  updateCommitHooks([&](CommitHooks& hooks) { hooks.sdCardState = [&] { return state.load(); }; });
  updateParamFileHooks([&](ParamFileHooks& hooks) {
    hooks.writeDeviceInfoLog = [&](const char* dir) { infoDirs.push_back(dir); };
  });

  // No card: the save still succeeds, without a copy.
  EXPECT_EQ(saveParamFiles(*table_, kParamsFile), 0);
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/var/slot1/params.dat"));

  state = kSdCardWritable;
  EXPECT_EQ(saveParamFiles(*table_, kParamsFile), 0);
  EXPECT_EQ(root_.read("var/slot1/params.dat"), root_.read("etc/params.hid"));  // masked
  EXPECT_EQ(infoDirs, std::vector<std::string>{"/var/slot1"});

  ASSERT_NE(param("bup_pwds")->set("on"), CHANGE_REFUSED);
  EXPECT_EQ(saveParamFiles(*table_, kParamsFile), 0);
  EXPECT_EQ(root_.read("var/slot1/params.dat"), root_.read("etc/params.dat"));  // real values

  ASSERT_NE(param("autoSync")->set("off"), CHANGE_REFUSED);
  ASSERT_NE(param("sys_name")->set("no copy"), CHANGE_REFUSED);
  EXPECT_EQ(saveParamFiles(*table_, kParamsFile), 0);
  EXPECT_EQ(root_.read("var/slot1/params.dat").find("no copy"), std::string::npos);

  // A card that claims to be writable but has no folder.
  ASSERT_NE(param("autoSync")->set("on"), CHANGE_REFUSED);
  std::filesystem::remove_all(root_.path() + "/var/slot1");
  EXPECT_EQ(saveParamFiles(*table_, kParamsFile), -1);
  EXPECT_NE(root_.read("etc/params.dat").find("no copy"), std::string::npos);
}

TEST_F(ParamFileTest, CardCopyOnItsOwnIsMaskedLikeASave) {
  filter(295, 20);
  ASSERT_NE(param("admin_pwd")->set("adminpass1"), CHANGE_REFUSED);
  std::atomic<int> state{0};
  updateCommitHooks([&](CommitHooks& hooks) { hooks.sdCardState = [&] { return state.load(); }; });
  std::filesystem::create_directories(root_.path() + "/var/slot1");
  EXPECT_EQ(writeSdCardCopy(*table_), 0);  // no card: nothing written
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/var/slot1/params.dat"));

  state = kSdCardWritable;
  ASSERT_NE(param("autoSync")->set("off"), CHANGE_REFUSED);  // the save itself makes no copy
  ASSERT_EQ(saveParamFiles(*table_, kParamsFile), 0);
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/var/slot1/params.dat"));
  EXPECT_EQ(writeSdCardCopy(*table_), 0);
  EXPECT_EQ(root_.read("var/slot1/params.dat"), root_.read("etc/params.hid"));
  EXPECT_EQ(root_.read("var/slot1/params.dat").find("adminpass1"), std::string::npos);

  ASSERT_NE(param("bup_pwds")->set("on"), CHANGE_REFUSED);
  ASSERT_EQ(saveParamFiles(*table_, kParamsFile), 0);
  EXPECT_EQ(writeSdCardCopy(*table_), 0);
  EXPECT_EQ(root_.read("var/slot1/params.dat"), root_.read("etc/params.dat"));

  std::filesystem::remove_all(root_.path() + "/var/slot1");
  EXPECT_EQ(writeSdCardCopy(*table_), -1);
}

// The card's problems and the reset are logged (with the monitor log on);
// none of them touches "/etc/params.dat".
TEST_F(ParamFileTest, CardCopyAndResetAreLogged) {
  std::filesystem::create_directories(root_.path() + "/tmp");
  setLogDeviceName("DEV");
  monitorLog().resetForTest();
  ASSERT_EQ(monitorLog().makeDirs(), 1);
  ParamTable& global = paramTable();
  ASSERT_NE(global.findParam("monitoring")->set("on"), CHANGE_REFUSED);
  ASSERT_NE(global.findParam("moniflags")->set("5"), CHANGE_REFUSED);
  auto logged = [] { return readFile(monitorFilePath(0)); };

  filter(295, 20);
  std::atomic<int> state{0};
  updateCommitHooks([&](CommitHooks& hooks) { hooks.sdCardState = [&] { return state.load(); }; });
  EXPECT_EQ(saveParamFiles(*table_, kParamsFile), 0);
  EXPECT_NE(logged().find("Parameter: backup to SD card to /var/slot1/params.dat failed ("), std::string::npos)
      << logged();
  state = kSdCardWritable;
  EXPECT_EQ(saveParamFiles(*table_, kParamsFile), -1);  // no card folder
  EXPECT_NE(logged().find("Parameter: backup to SD card failed. Cannot open /var/slot1/params.dat ("),
            std::string::npos);
  std::filesystem::create_directories(root_.path() + "/var/slot1");
  EXPECT_EQ(saveParamFiles(*table_, kParamsFile), 0);
  EXPECT_NE(logged().find("Parameter: backup to SD card successful (/var/slot1/params.dat)."), std::string::npos);
  EXPECT_TRUE(resetParams(*table_));
  EXPECT_NE(logged().find("Parameter: reset to default values successful."), std::string::npos);

  global.findParam("monitoring")->set("off");
  global.findParam("moniflags")->set("1");
  global.commitParams();
  monitorLog().resetForTest();
}

TEST_F(ParamFileTest, FactoryReset) {
  filter(295, 20);
  ASSERT_EQ(saveParamFiles(*table_, kParamsFile), 0);
  root_.write("var/slot1/params.dat", "card copy\n");
  EXPECT_TRUE(resetParams(*table_));
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/etc/params.dat"));
  EXPECT_TRUE(std::filesystem::exists(root_.path() + "/etc/params.hid"));
  EXPECT_EQ(root_.read("var/slot1/params.bup"), "card copy\n");
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/var/slot1/params.dat"));

  // Until the restart no save brings the file back.
  param("dns_domain")->set("after.reset");
  EXPECT_EQ(saveParamFiles(*table_, kParamsFile), 0);
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/etc/params.dat"));
  EXPECT_TRUE(resetPending());

  EXPECT_TRUE(resetParams(*table_));  // already gone

  std::filesystem::create_directories(root_.path() + "/etc/params.dat/busy");
  EXPECT_FALSE(resetParams(*table_));  // cannot be removed
}

}  // namespace
}  // namespace zeq
