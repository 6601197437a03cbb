// The catalogue's rows. Each row is one parameter or one indexed family
// (prefix, then the last index: `ipvlan_on_` 21 stands for ipvlan_on_1 ..
// ipvlan_on_21), written on one line so that a parameter is found by its name.
// Families whose members start from different defaults name a function that
// gives the member's default.
#include "params/catalogue.h"

#include "params/param_list.h"

namespace zeq {
namespace {

// The default NTP server: a public pool host name.
constexpr const char* kNtpServerDefault = "pool.ntp.org";

// Odd IP-VLANs start as IPv6 networks, even ones as IPv4 networks.
const char* ipvlanAddrDefault(int index) { return index % 2 ? "::" : "192.168.0.0"; }
const char* ipvlanRouterDefault(int index) { return index % 2 ? "::" : "0.0.0.0"; }
const char* ipvlanPrefixDefault(int index) { return index % 2 ? "64" : "24"; }

// VLAN ids 101 .. 121.
const char* ipvlanIdDefault(int index) {
  static const char* const kIds[] = {"101", "102", "103", "104", "105", "106", "107",
                                     "108", "109", "110", "111", "112", "113", "114",
                                     "115", "116", "117", "118", "119", "120", "121"};
  return index >= 1 && index <= 21 ? kIds[index - 1] : nullptr;
}

// Odd filter entries start as "::", even ones empty.
const char* ipFilterDefault(int index) { return index % 2 ? "::" : ""; }

// Time zones under the UTC offset of their heading. Where a keyword repeats
// (CST, AST, GST, WST, LKT), a stored keyword selects the first zone of that
// name; the keywords stay as they are because stored files rely on them.
const ChoiceRow kTimeZoneChoices[] = {
    {"optgroup", "UTC-11:00", nullptr},
    {"NUT", "NUT", "UTC-11:00"},
    {"SST", "SST", "UTC-11:00"},
    {"WST", "WST", "UTC-11:00"},
    {"optgroup", "UTC-10:00", nullptr},
    {"CKT", "CKT", "UTC-10:00"},
    {"HAST/HADT (US)", "HAST/HADT (US)", "UTC-10:00 US"},
    {"HST", "HST", "UTC-10:00"},
    {"TAHT", "TAHT", "UTC-10:00"},
    {"TKT", "TKT", "UTC-10:00"},
    {"optgroup", "UTC-9:00", nullptr},
    {"AKST/AKDT (US)", "AKST/AKDT (US)", "UTC-9:00 US"},
    {"GAMT", "GAMT", "UTC-9:00"},
    {"optgroup", "UTC-9:30", nullptr},
    {"MART", "MART", "UTC-9:30"},
    {"optgroup", "UTC-8:00", nullptr},
    {"PST", "PST", "UTC-8:00"},
    {"PST/PDT (Canada)", "PST/PDT (Canada)", "UTC-8:00 Canada"},
    {"PST/PDT (Mexico)", "PST/PDT (Mexico)", "UTC-8:00 Mexico"},
    {"PST/PDT (US)", "PST/PDT (US)", "UTC-8:00 US"},
    {"optgroup", "UTC-7:00", nullptr},
    {"MST/MDT (Canada)", "MST/MDT (Canada)", "UTC-7:00 Canada"},
    {"MST/MDT (Mexico)", "MST/MDT (Mexico)", "UTC-7:00 Mexico"},
    {"MST/MDT (US)", "MST/MDT (US)", "UTC-7:00 US"},
    {"MST", "MST", "UTC-7:00"},
    {"optgroup", "UTC-6:00", nullptr},
    {"CST", "CST", "UTC-6:00"},
    {"CST/CDT (Canada)", "CST/CDT (Canada)", "UTC-6:00 Canada"},
    {"CST/CDT (Guatemala)", "CST/CDT (Guatemala)", "UTC-6:00 Guatemala"},
    {"CST/CDT (Honduras)", "CST/CDT (Honduras)", "UTC-6:00 Honduras"},
    {"CST/CDT (Mexico)", "CST/CDT (Mexico)", "UTC-6:00 Mexico"},
    {"CST/CDT (Nicaragua)", "CST/CDT (Nicaragua)", "UTC-6:00 Nicaragua"},
    {"CST/CDT (US)", "CST/CDT (US)", "UTC-6:00 US"},
    {"EAST/EASST (Chile)", "EAST/EASST (Chile)", "UTC-6:00 Chile"},
    {"GALT", "GALT", "UTC-6:00"},
    {"optgroup", "UTC-5:00", nullptr},
    {"ACT", "ACT", "UTC-5:00"},
    {"COT", "COT", "UTC-5:00"},
    {"CST/CDT (Cuba)", "CST/CDT (Cuba)", "UTC-5:00 Cuba"},
    {"ECT", "ECT", "UTC-5:00"},
    {"EST", "EST", "UTC-5:00"},
    {"EST/EDT (Bahamas)", "EST/EDT (Bahamas)", "UTC-5:00 Bahamas"},
    {"EST/EDT (Canada)", "EST/EDT (Canada)", "UTC-5:00 Canada"},
    {"EST/EDT (Haiti)", "EST/EDT (Haiti)", "UTC-5:00 Haiti"},
    {"EST/EDT (TC)", "EST/EDT (TC)", "UTC-5:00 TC"},
    {"EST/EDT (US)", "EST/EDT (US)", "UTC-5:00 US"},
    {"PET", "PET", "UTC-5:00"},
    {"optgroup", "UTC-4:00", nullptr},
    {"AMT", "AMT", "UTC-4:00"},
    {"AMT/AMST (Brazil)", "AMT/AMST (Brazil)", "UTC-4:00 Brazil"},
    {"AST", "AST", "UTC-4:00"},
    {"AST/ADT (Canada)", "AST/ADT (Canada)", "UTC-4:00 Canada"},
    {"AST/ADT (StJohns)", "AST/ADT (StJohns)", "UTC-4:00 StJohns"},
    {"AST/ADT (Thule)", "AST/ADT (Thule)", "UTC-4:00 Thule"},
    {"AST/ADT (US)", "AST/ADT (US)", "UTC-4:00 US"},
    {"BOT", "BOT", "UTC-4:00"},
    {"CLT/CLST (Chile)", "CLT/CLST (Chile)", "UTC-4:00 Chile"},
    {"FKT/FKST (Falklands)", "FKT/FKST (Falklands)", "UTC-4:00 Falklands"},
    {"GYT", "GYT", "UTC-4:00"},
    {"PYT/PYST (Paraguay)", "PYT/PYST (Paraguay)", "UTC-4:00 Paraguay"},
    {"VET", "VET", "UTC-4:00"},
    {"optgroup", "UTC-3:30", nullptr},
    {"NST/NDT (StJohns)", "NST/NDT (StJohns)", "UTC-3:30 StJohns"},
    {"optgroup", "UTC-3:00", nullptr},
    {"ART", "ART", "UTC-3:00"},
    {"BRT", "BRT", "UTC-3:00"},
    {"BRT/BRST (Brazil)", "BRT/BRST (Brazil)", "UTC-3:00 Brazil"},
    {"GFT", "GFT", "UTC-3:00"},
    {"PMST/PMDT (Canada)", "PMST/PMDT (Canada)", "UTC-3:00 Canada"},
    {"ROTT", "ROTT", "UTC-3:00"},
    {"SRT", "SRT", "UTC-3:00"},
    {"UYT/UYST (Uruguay)", "UYT/UYST (Uruguay)", "UTC-3:00 Uruguay"},
    {"WGT/WGST (EU)", "WGT/WGST (EU)", "UTC-3:00 EU"},
    {"optgroup", "UTC-2:00", nullptr},
    {"FNT", "FNT", "UTC-2:00"},
    {"GST", "GST", "UTC-2:00"},
    {"optgroup", "UTC-1:00", nullptr},
    {"AZOT/AZOST (EU)", "AZOT/AZOST (EU)", "UTC-1:00 EU"},
    {"CVT", "CVT", "UTC-1:00"},
    {"EGT/EGST (EU)", "EGT/EGST (EU)", "UTC-1:00 EU"},
    {"optgroup", "UTC+0:00", nullptr},
    {"GMT", "GMT", "UTC+0:00"},
    {"GMT/BST (EU)", "GMT/BST (EU)", "UTC+0:00 EU"},
    {"GMT/IST (EU)", "GMT/IST (EU)", "UTC+0:00 EU"},
    {"WET", "WET", "UTC+0:00"},
    {"WET/WEST (EU)", "WET/WEST (EU)", "UTC+0:00 EU"},
    {"optgroup", "UTC+1:00", nullptr},
    {"CET", "CET", "UTC+1:00"},
    {"CET/CEST (EU)", "CET/CEST (EU)", "UTC+1:00 EU"},
    {"CET/CEST (Tunisia)", "CET/CEST (Tunisia)", "UTC+1:00 Tunisia"},
    {"WAT", "WAT", "UTC+1:00"},
    {"WAT/WAST (Namibia)", "WAT/WAST (Namibia)", "UTC+1:00 Namibia"},
    {"optgroup", "UTC+2:00", nullptr},
    {"CAT", "CAT", "UTC+2:00"},
    {"EET", "EET", "UTC+2:00"},
    {"EET/EEST (Egypt)", "EET/EEST (Egypt)", "UTC+2:00 Egypt"},
    {"EET/EEST (EU)", "EET/EEST (EU)", "UTC+2:00 EU"},
    {"EET/EEST (Jordan)", "EET/EEST (Jordan)", "UTC+2:00 Jordan"},
    {"EET/EEST (Lebanon)", "EET/EEST (Lebanon)", "UTC+2:00 Lebanon"},
    {"EET/EEST (Palestine)", "EET/EEST (Palestine)", "UTC+2:00 Palestine"},
    {"EET/EEST (Russia)", "EET/EEST (Russia)", "UTC+2:00 Russia"},
    {"EET/EEST (Syria)", "EET/EEST (Syria)", "UTC+2:00 Syria"},
    {"IST/IDT (Zion)", "IST/IDT (Zion)", "UTC+2:00 Zion"},
    {"SAST", "SAST", "UTC+2:00"},
    {"optgroup", "UTC+3:00", nullptr},
    {"AST", "AST", "UTC+3:00"},
    {"AST/ADT (Iraq)", "AST/ADT (Iraq)", "UTC+3:00 Iraq"},
    {"EAT", "EAT", "UTC+3:00"},
    {"MSK/MSD (Russia)", "MSK/MSD (Russia)", "UTC+3:00 Russia"},
    {"SYOT", "SYOT", "UTC+3:00"},
    {"VOLT/VOLST (Russia)", "VOLT/VOLST (Russia)", "UTC+3:00 Russia"},
    {"optgroup", "UTC+3:30", nullptr},
    {"IRST/IRDT (Iran)", "IRST/IRDT (Iran)", "UTC+3:30 Iran"},
    {"optgroup", "UTC+4:00", nullptr},
    {"AMT/AMST (Russia)", "AMT/AMST (Russia)", "UTC+4:00 Russia"},
    {"AZT/AZST (Azer)", "AZT/AZST (Azer)", "UTC+4:00 Azer"},
    {"GET", "GET", "UTC+4:00"},
    {"GST", "GST", "UTC+4:00"},
    {"MUT", "MUT", "UTC+4:00"},
    {"RET", "RET", "UTC+4:00"},
    {"SAMT/SAMST (Russia)", "SAMT/SAMST (Russia)", "UTC+4:00 Russia"},
    {"SCT", "SCT", "UTC+4:00"},
    {"optgroup", "UTC+4:30", nullptr},
    {"AFT", "AFT", "UTC+4:30"},
    {"optgroup", "UTC+5:00", nullptr},
    {"AQTT", "AQTT", "UTC+5:00"},
    {"MVT", "MVT", "UTC+5:00"},
    {"ORAT", "ORAT", "UTC+5:00"},
    {"PKT", "PKT", "UTC+5:00"},
    {"TFT", "TFT", "UTC+5:00"},
    {"TJT", "TJT", "UTC+5:00"},
    {"TMT", "TMT", "UTC+5:00"},
    {"UZT", "UZT", "UTC+5:00"},
    {"YEKT/YEKST (Russia)", "YEKT/YEKST (Russia)", "UTC+5:00 Russia"},
    {"optgroup", "UTC+5:30", nullptr},
    {"IST", "IST", "UTC+5:30"},
    {"LKT", "LKT", "UTC+5:30"},
    {"optgroup", "UTC+5:45", nullptr},
    {"NPT", "NPT", "UTC+5:45"},
    {"optgroup", "UTC+6:00", nullptr},
    {"ALMT", "ALMT", "UTC+6:00"},
    {"BDT", "BDT", "UTC+6:00"},
    {"BTT", "BTT", "UTC+6:00"},
    {"IOT", "IOT", "UTC+6:00"},
    {"KGT", "KGT", "UTC+6:00"},
    {"LKT", "LKT", "UTC+6:00"},
    {"MAWT", "MAWT", "UTC+6:00"},
    {"NOVT/NOVST (Russia)", "NOVT/NOVST (Russia)", "UTC+6:00 Russia"},
    {"OMST/OMSST (Russia)", "OMST/OMSST (Russia)", "UTC+6:00 Russia"},
    {"QYZT", "QYZT", "UTC+6:00"},
    {"VOST", "VOST", "UTC+6:00"},
    {"optgroup", "UTC+6:30", nullptr},
    {"CCT", "CCT", "UTC+6:30"},
    {"MMT", "MMT", "UTC+6:30"},
    {"optgroup", "UTC+7:00", nullptr},
    {"CXT", "CXT", "UTC+7:00"},
    {"DAVT", "DAVT", "UTC+7:00"},
    {"HOVT/HOVST (Mongolia)", "HOVT/HOVST (Mongolia)", "UTC+7:00 Mongolia"},
    {"ICT", "ICT", "UTC+7:00"},
    {"KRAT/KRAST (Russia)", "KRAT/KRAST (Russia)", "UTC+7:00 Russia"},
    {"WIT", "WIT", "UTC+7:00"},
    {"optgroup", "UTC+8:00", nullptr},
    {"BNT", "BNT", "UTC+8:00"},
    {"CIT", "CIT", "UTC+8:00"},
    {"CST", "CST", "UTC+8:00"},
    {"CT", "CT", "UTC+8:00"},
    {"HKT", "HKT", "UTC+8:00"},
    {"IRKT/IRKST (Russia)", "IRKT/IRKST (Russia)", "UTC+8:00 Russia"},
    {"MYT", "MYT", "UTC+8:00"},
    {"PHT", "PHT", "UTC+8:00"},
    {"SGT", "SGT", "UTC+8:00"},
    {"ULAT/ULAST (Mongolia)", "ULAT/ULAST (Mongolia)", "UTC+8:00 Mongolia"},
    {"WST", "WST", "UTC+8:00"},
    {"optgroup", "UTC+9:00", nullptr},
    {"CHOT/CHOST (Mongolia)", "CHOT/CHOST (Mongolia)", "UTC+9:00 Mongolia"},
    {"EIT", "EIT", "UTC+9:00"},
    {"JST", "JST", "UTC+9:00"},
    {"KST", "KST", "UTC+9:00"},
    {"PWT", "PWT", "UTC+9:00"},
    {"TLT", "TLT", "UTC+9:00"},
    {"YAKT/YAKST (Russia)", "YAKT/YAKST (Russia)", "UTC+9:00 Russia"},
    {"optgroup", "UTC+9:30", nullptr},
    {"CST", "CST", "UTC+9:30"},
    {"CST/CDT (South Australia)", "CST/CDT (South Australia)", "UTC+9:30 South Australia"},
    {"optgroup", "UTC+10:00", nullptr},
    {"ChST", "ChST", "UTC+10:00"},
    {"DDUT", "DDUT", "UTC+10:00"},
    {"AEST", "AEST", "UTC+10:00"},
    {"AEST/AEDT (New South Wales)", "AEST/AEDT (New South Wales)", "UTC+10:00 New South Wales"},
    {"AEST/AEDT (Tasmania)", "AEST/AEDT (Tasmania)", "UTC+10:00 Tasmania"},
    {"AEST/AEDT (Victoria)", "AEST/AEDT (Victoria)", "UTC+10:00 Victoria"},
    {"PGT", "PGT", "UTC+10:00"},
    {"SAKT/SAKST (Russia)", "SAKT/SAKST (Russia)", "UTC+10:00 Russia"},
    {"TRUT", "TRUT", "UTC+10:00"},
    {"VLAT/VLAST (Russia)", "VLAT/VLAST (Russia)", "UTC+10:00 Russia"},
    {"YAPT", "YAPT", "UTC+10:00"},
    {"optgroup", "UTC+10:30", nullptr},
    {"LHST (Lord Howe Island)", "LHST (Lord Howe Island)", "UTC+10:30 Lord Howe Island"},
    {"optgroup", "UTC+11:00", nullptr},
    {"KOST", "KOST", "UTC+11:00"},
    {"MAGT/MAGST (Russia)", "MAGT/MAGST (Russia)", "UTC+11:00 Russia"},
    {"NCT", "NCT", "UTC+11:00"},
    {"PONT", "PONT", "UTC+11:00"},
    {"SBT", "SBT", "UTC+11:00"},
    {"VUT", "VUT", "UTC+11:00"},
    {"optgroup", "UTC+11:30", nullptr},
    {"NFT", "NFT", "UTC+11:30"},
    {"optgroup", "UTC+12:00", nullptr},
    {"ANAT/ANAST (Russia)", "ANAT/ANAST (Russia)", "UTC+12:00 Russia"},
    {"FJT", "FJT", "UTC+12:00"},
    {"GILT", "GILT", "UTC+12:00"},
    {"MHT", "MHT", "UTC+12:00"},
    {"NRT", "NRT", "UTC+12:00"},
    {"NZST/NZDT (New Zealand)", "NZST/NZDT (New Zealand)", "UTC+12:00 New Zealand"},
    {"PETT/PETST (Russia)", "PETT/PETST (Russia)", "UTC+12:00 Russia"},
    {"TVT", "TVT", "UTC+12:00"},
    {"WAKT", "WAKT", "UTC+12:00"},
    {"WFT", "WFT", "UTC+12:00"},
    {"optgroup", "UTC+12:45", nullptr},
    {"CHAST/CHADT (Chatham)", "CHAST/CHADT (Chatham)", "UTC+12:45 Chatham"},
    {"optgroup", "UTC+13:00", nullptr},
    {"PHOT", "PHOT", "UTC+13:00"},
    {"TOT", "TOT", "UTC+13:00"},
    {"optgroup", "UTC+14:00", nullptr},
    {"LINT", "LINT", "UTC+14:00"},
};

const ChoiceRow kAdminCipherChoices[] = {
    {"---", "---", nullptr},
    {"aes", "AES", nullptr},
    {"des", "DES", nullptr},
};
const ChoiceRow kAdminHashChoices[] = {{"md5", "MD5", nullptr}, {"sha", "SHA", nullptr}};
const ChoiceRow kAdminRightsChoices[] = {
    {"---", "---", nullptr},
    {"readonly", "Read-only", nullptr},
    {"readwrite", "Read and write", nullptr},
};
const ChoiceRow kAnyCipherChoices[] = {
    {"---", "---", nullptr},
    {"aes", "AES", nullptr},
    {"des", "DES", nullptr},
};
const ChoiceRow kAnyHashChoices[] = {{"md5", "MD5", nullptr}, {"sha", "SHA", nullptr}};
const ChoiceRow kAnyRightsChoices[] = {
    {"---", "---", nullptr},
    {"readonly", "Read-only", nullptr},
    {"readwrite", "Read and write", nullptr},
};
const ChoiceRow kSslmethodChoices[] = {
    {"any", "Any", nullptr},
    {"tls10", "TLS 1", nullptr},
    {"tls11", "TLS 1.1", nullptr},
    {"tls12", "TLS 1.2", nullptr},
    {"tls13", "TLS 1.3", nullptr},
};
const ChoiceRow kIpSetbyChoices[] = {
    {"snmp", "SNMP", nullptr},
    {"dhcp", "DHCP", nullptr},
    {"ping", "ARP/PING", nullptr},
    {"panel", "Panel", nullptr},
    {"zconf", "ZeroConfig", nullptr},
    {"pfile", "Parameter file", nullptr},
    {"slp", "SLP", nullptr},
    {"http", "HTTP", nullptr},
};
const ChoiceRow kProtectionLevelChoices[] = {
    {"protec_tql", "TQL protection", nullptr},
    {"protec_tcp", "TCP protection", nullptr},
    {"protec_all", "Full protection", nullptr},
};
const ChoiceRow kProtectionTestChoices[] = {
    {"off", "On", nullptr},
    {"on", "Off", nullptr},
    {"test", "Test", nullptr},
};
const ChoiceRow kAuthInnerChoices[] = {
    {"---", "---", nullptr},
    {"CHAP", "CHAP", nullptr},
    {"MSCHAP2", "MS-CHAPv2", nullptr},
    {"PAP", "PAP", nullptr},
    {"EMD5", "EAP-MD5", nullptr},
    {"ETLS", "EAP-TLS", nullptr},
};
const ChoiceRow kAuthOptChoices[] = {
    {"---", "---", nullptr},
    {"PLABEL0", "PEAPLABEL0", nullptr},
    {"PLABEL1", "PEAPLABEL1", nullptr},
    {"PVER0", "PEAPVER0", nullptr},
    {"PVER1", "PEAPVER1", nullptr},
    {"FPROV1", "FASTPROV1", nullptr},
};
const ChoiceRow kAuthTypChoices[] = {
    {"---", "---", nullptr},
    {"MD5", "MD5", nullptr},
    {"TLS", "TLS", nullptr},
    {"TTLS", "TTLS", nullptr},
    {"PEAP", "PEAP", nullptr},
    {"FAST", "FAST", nullptr},
};
const ChoiceRow kWifiEncryptChoices[] = {
    {"---", "---", nullptr},
    {"WepOpen", "WEP  (Open System)", nullptr},
    {"WepShared", "WEP  (Shared Key)", nullptr},
    {"TKIP", "WPA  (TKIP)", nullptr},
    {"AES", "WPA  (AES)", nullptr},
    {"TKIP2", "WPA2 (TKIP)", nullptr},
    {"AES2", "WPA2 (AES)", nullptr},
    {"AESTKIP", "WPA  (AES/TKIP)", nullptr},
    {"AESTKIP2", "WPA2 (AES/TKIP)", nullptr},
    {"Auto", "WPA  (Auto)", nullptr},
};
const ChoiceRow kWifiModeChoices[] = {
    {"infra", "Infrastructure", "idx1"},
    {"softap", "SoftAP", "idx2"},
};
const ChoiceRow kTqlAccctrlChoices[] = {
    {"---", "---", nullptr},
    {"key", "port key control", nullptr},
    {"ids", "device assignment", nullptr},
    {"keyids", "port key control/device assignment", nullptr},
    {"tout", "time out", nullptr},
};
const ChoiceRow kTqlPkvalidChoices[] = {
    {"off", "off", nullptr},
    {"ever", "forever", nullptr},
    {"date", "expire", nullptr},
    {"week", "weekly", nullptr},
};
const ChoiceRow kTqlPpwrChoices[] = {
    {"on", "on", nullptr},
    {"off", "off", nullptr},
    {"fail", "fail", nullptr},
};
const ChoiceRow kTrapversionChoices[] = {
    {"---", "---", nullptr},
    {"v1", "SNMPv1", nullptr},
    {"v3", "SNMPv3", nullptr},
};
const ChoiceRow kDeltaloadChoices[] = {
    {"---", "---", "0"},
    {"10m", "ten minutes", "1"},
    {"1h", "one hour", "5"},
    {"8h", "eight hours", "38"},
    {"1d", "one day", "113"},
    {"1w", "one week", "788"},
};
const ChoiceRow kNotistatDChoices[] = {
    {"al", "Daily", nullptr},
    {"mo", "Monday", nullptr},
    {"tu", "Tuesday", nullptr},
    {"we", "Wednesday", nullptr},
    {"th", "Thursday", nullptr},
    {"fr", "Friday", nullptr},
    {"sa", "Saturday", nullptr},
    {"su", "Sunday", nullptr},
};
const ChoiceRow kSmtpSecureChoices[] = {
    {"---", "---", nullptr},
    {"tls", "STARTTLS", nullptr},
    {"ssl", "SSL/TLS", nullptr},
};
const ChoiceRow kLanguageChoices[] = {
    {"en", "English", "en_EN.UTF-8"},
    {"de", "Deutsch", "de_DE.UTF-8"},
    {"fr", "Français", "fr_FR.UTF-8"},
    {"es", "Español", "es_ES.UTF-8"},
    {"it", "Italiano", "it_IT.UTF-8"},
    {"pt", "Português", "pt_PT.UTF-8"},
    {"jp", "日本語", "jp_JP.UTF-8"},
    {"cn", "简体中文", "cn_CN.UTF-8"},
    {"zh", "繁體中文", "zh_ZH.UTF-8"},
    {"kr", "한국어", "kr_KR.UTF-8"},
};
const ChoiceRow kRelayCtrlChoices[] = {
    {"fix", "user-defined", nullptr},
    {"eve", "event-related", nullptr},
    {"stat", "status-related", nullptr},
};
const ChoiceRow kRelayEve1pwrChoices[] = {
    {"off", "---", nullptr},
    {"pwroff", "interrupted", nullptr},
    {"pwron", "established", nullptr},
};
const ChoiceRow kRelayEve2pwrChoices[] = {
    {"off", "---", nullptr},
    {"pwroff", "interrupted", nullptr},
    {"pwron", "established", nullptr},
};
const ChoiceRow kRelayEveNetChoices[] = {
    {"off", "---", nullptr},
    {"netoff", "interrupted", nullptr},
    {"neton", "established", nullptr},
};
const ChoiceRow kRelayEveSdChoices[] = {
    {"off", "---", nullptr},
    {"sdin", "is connected", nullptr},
    {"sdout", "is disconnected", nullptr},
    {"sderr", "cannot be used", nullptr},
};
const ChoiceRow kRelayEveStartChoices[] = {{"off", "---", nullptr}, {"warm", "restarts", nullptr}};
const ChoiceRow kRelayEveUactChoices[] = {
    {"off", "---", nullptr},
    {"any", "any USB port", nullptr},
    {"1", "USB port 1", nullptr},
    {"2", "USB port 2", nullptr},
};
const ChoiceRow kRelayEveUconChoices[] = {
    {"off", "---", nullptr},
    {"any", "any USB port", nullptr},
    {"1", "USB port 1", nullptr},
    {"2", "USB port 2", nullptr},
};
const ChoiceRow kRelayEveUdeaChoices[] = {
    {"off", "--", nullptr},
    {"any", "any USB port", nullptr},
    {"1", "USB port 1", nullptr},
    {"2", "USB port 2", nullptr},
};
const ChoiceRow kRelayEveUdisChoices[] = {
    {"off", "---", nullptr},
    {"any", "any USB port", nullptr},
    {"1", "USB port 1", nullptr},
    {"2", "USB port 2", nullptr},
};
const ChoiceRow kRelayStatNetChoices[] = {
    {"off", "---", nullptr},
    {"netoff", "interrupted", nullptr},
    {"neton", "established", nullptr},
};
const ChoiceRow kRelayStatUactChoices[] = {
    {"off", "---", nullptr},
    {"any", "any USB port", nullptr},
    {"1", "USB port 1", nullptr},
    {"2", "USB port 2", nullptr},
};
const ChoiceRow kRelayStatUconChoices[] = {
    {"off", "---", nullptr},
    {"any", "any USB port", nullptr},
    {"1", "USB port 1", nullptr},
    {"2", "USB port 2", nullptr},
};
const ChoiceRow kRelayStatUdeaChoices[] = {
    {"off", "--", nullptr},
    {"any", "any USB port", nullptr},
    {"1", "USB port 1", nullptr},
    {"2", "USB port 2", nullptr},
};
const ChoiceRow kRelayStatUdisChoices[] = {
    {"off", "---", nullptr},
    {"any", "any USB port", nullptr},
    {"1", "USB port 1", nullptr},
    {"2", "USB port 2", nullptr},
};
const ChoiceRow kRs485Choices[] = {
    {"full", "RS485 full duplex", nullptr},
    {"half", "RS485 half duplex", nullptr},
    {"422", "RS422", nullptr},
};

const ParamRow kRows[] = {
    // ---- Accounts, sessions and security ---------------------------------------
    // SNMPv3 privacy cipher of the administrator account
    {"admin_cipher", ParamType::List, "---", kNoLimits, 0, 0, 0x40000000, CHOICES(kAdminCipherChoices)},
    // SNMPv3 authentication hash of the administrator account
    {"admin_hash", ParamType::List, "md5", kNoLimits, 0, 0, 0x40000000, CHOICES(kAdminHashChoices)},
    // administrator account name (web login, SNMPv3 user)
    {"admin_name", ParamType::String, "Admin", kRanged, 0, 64, 0x40000000},
    // SNMPv3 privacy pass phrase of the administrator
    {"admin_passphrase", ParamType::String, "", kRanged, 0, 64, 0x40000004},
    // administrator password
    {"admin_pwd", ParamType::String, "", kRanged, 8, 64, 0x40000004},
    // SNMPv3 access of the administrator account
    {"admin_rights", ParamType::List, "readwrite", kNoLimits, 0, 0, 0x40000010, CHOICES(kAdminRightsChoices)},
    // SNMPv3 privacy cipher of the user account
    {"any_cipher", ParamType::List, "---", kNoLimits, 0, 0, 0x40000000, CHOICES(kAnyCipherChoices)},
    // SNMPv3 authentication hash of the user account
    {"any_hash", ParamType::List, "md5", kNoLimits, 0, 0, 0x40000000, CHOICES(kAnyHashChoices)},
    // user account name (web login, SNMPv3 user)
    {"any_name", ParamType::String, "User", kRanged, 0, 64, 0x40000000},
    // SNMPv3 privacy pass phrase of the user account
    {"any_passphrase", ParamType::String, "", kRanged, 0, 64, 0x40000004},
    // user account password
    {"any_pwd", ParamType::String, "", kRanged, 8, 64, 0x40000004},
    // SNMPv3 access of the user account
    {"any_rights", ParamType::List, "readonly", kNoLimits, 0, 0, 0x40000010, CHOICES(kAnyRightsChoices)},
    // backups and masked outputs include secrets
    {"bup_pwds", ParamType::Bool, "off", kRanged, 0, 1, 0x40000000},
    // plain HTTP allowed besides HTTPS
    {"http_allowed", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000},
    // TLS cipher strength (1 low, 2 medium, 3 high, 4 default); 1 and 4 also load the "legacy" provider
    {"security", ParamType::Int, "4", kRanged, 1, 4, 0x10000000},
    // session timeout in minutes
    {"sessKeyTimeout", ParamType::Int, "10", kRanged, 1, 30, 0x10000000},
    // session timeout on
    {"sessKeyTimer", ParamType::Bool, "on", kRanged, 0, 1, 0x10000000},
    // session user list shown
    {"sessKeyUList", ParamType::Bool, "on", kRanged, 0, 1, 0x10000000},
    // login with session keys required
    {"sessKeys", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000},
    // minimum TLS version
    {"sslmethod", ParamType::List, "any", kNoLimits, 0, 0, 0x10000010, CHOICES(kSslmethodChoices)},
    // USB manager account name
    {"usbMg_name", ParamType::String, "USB Manager", kRanged, 0, 64, 0x40000000},
    // USB manager password
    {"usbMg_pwd", ParamType::String, "", kRanged, 8, 64, 0x40000004},

    // ---- Addresses, IP-VLANs and input filter ----------------------------------
    // name resolution on
    {"dns", ParamType::Bool, "on", kRanged, 0, 1, 0x40000000},
    // prefer IPv4 results of name resolution
    {"dns_1st4", ParamType::Bool, "on", kRanged, 0, 1, 0x40000000},
    // DNS search domain
    {"dns_domain", ParamType::String, "", kRanged, 0, 64, 0x40000000},
    // first name server
    {"dns_primary", ParamType::Ip, "0.0.0.0", kNoLimits, 0, 0, 0x40000000},
    // second name server
    {"dns_secondary", ParamType::Ip, "0.0.0.0", kNoLimits, 0, 0, 0x40000000},
    // MAC filter entry N
    {"hw_filter_", ParamType::Mac, "00:00:00:00:00:00", kNoLimits, 0, 0, 0x0, {}, 8},
    // MAC filter entry N enabled
    {"hw_filter_on_", ParamType::Bool, "off", kRanged, 0, 1, 0x0, {}, 8},
    // number of IP filter entries
    {"ipFilterNumber", ParamType::Int, "1", kNoLimits, 0, 0, 0x21},
    // IPv4 address of the main interface
    {"ip_addr", ParamType::Ip4, "0.0.0.0", kNoLimits, 0, 0, 0x0},
    // automatic address assignment by ARP/PING on
    {"ip_auto", ParamType::Bool, "on", kRanged, 0, 1, 0x0},
    // DHCP client on
    {"ip_dhcp", ParamType::Bool, "on", kRanged, 0, 1, 0x0},
    // address offered by DHCP
    {"ip_dhcp_addr", ParamType::Ip4, "0.0.0.0", kNoLimits, 0, 0, 0x3},
    // IP filter entry N: an address with an optional prefix length behind a '/'
    {"ip_filter_", ParamType::String, "::", kNoLimits, 0, 0, 0x2000100, {}, 64, ipFilterDefault},
    // IP filter entry N enabled
    {"ip_filter_on_", ParamType::Bool, "off", kRanged, 0, 1, 0x2000000, {}, 64},
    // IPv4 netmask
    {"ip_mask", ParamType::Ip4, "0.0.0.0", kNoLimits, 0, 0, 0x23},
    // IPv4 prefix length
    {"ip_pfxlen", ParamType::Int, "24", kRanged, 0, 32, 0x0},
    // IPv4 default gateway
    {"ip_router", ParamType::Ip4, "0.0.0.0", kNoLimits, 0, 0, 0x0},
    // how the address was set ("snmp" after an SNMP write of `ip_addr`)
    {"ip_setby", ParamType::List, "zconf", kNoLimits, 0, 0, 0x10000001, CHOICES(kIpSetbyChoices)},
    // IPv6 on
    {"ipv6", ParamType::Bool, "on", kRanged, 0, 1, 0x0},
    // static IPv6 address
    {"ipv6_addr", ParamType::Ip6, "::", kNoLimits, 0, 0, 0x0},
    // IPv6 autoconfiguration
    {"ipv6_auto", ParamType::Bool, "on", kRanged, 0, 1, 0x0},
    // static IPv6 prefix length
    {"ipv6_pfxlen", ParamType::Int, "64", kRanged, 0, 128, 0x0},
    // static IPv6 default router
    {"ipv6_router", ParamType::Ip6, "::", kNoLimits, 0, 0, 0x0},
    // address on IP VLAN N
    {"ipvlan_addr_", ParamType::Ip, "::", kNoLimits, 0, 0, 0x42000000, {}, 21, ipvlanAddrDefault},
    // VLAN id of IP VLAN N
    {"ipvlan_id_", ParamType::Int, "101", kRanged, 1, 4094, 0x42000000, {}, 21, ipvlanIdDefault},
    // management traffic on an IP-VLAN
    {"ipvlan_mgmt", ParamType::Bool, "off", kRanged, 0, 1, 0x40000000},
    // IP-VLAN (1..21) that carries management traffic
    {"ipvlan_mgmt_idx", ParamType::Int, "0", kRanged, 0, 21, 0x40000000},
    // management traffic also on the untagged main interface
    {"ipvlan_mgmt_untag", ParamType::Bool, "on", kRanged, 0, 1, 0x40000000},
    // IP VLAN N enabled
    {"ipvlan_on_", ParamType::Bool, "off", kRanged, 0, 1, 0x42000000, {}, 21},
    // prefix length on IP VLAN N (bounded to 0..128: the value is used as a prefix length)
    {"ipvlan_pfxlen_", ParamType::Int, "64", kRanged, 0, 128, 0x42000000, {}, 21, ipvlanPrefixDefault},
    // router on IP VLAN N
    {"ipvlan_router_", ParamType::Ip, "::", kNoLimits, 0, 0, 0x42000000, {}, 21, ipvlanRouterDefault},
    // number of MAC filter entries
    {"macFilterNumber", ParamType::Int, "1", kNoLimits, 0, 0, 0x21},
    // network console on (unavailable on all products)
    {"netcon", ParamType::Bool, "off", kRanged, 0, 1, 0x8},
    // network console peer address
    {"netcon_ipaddr", ParamType::Ip4, "0.0.0.0", kNoLimits, 0, 0, 0x8},
    // network console peer MAC
    {"netcon_mac", ParamType::Mac, "00:00:00:00:00:00", kNoLimits, 0, 0, 0x8},
    // network console port
    {"netcon_port", ParamType::Int, "514", kRanged, 1, 65535, 0x8},
    // IP/MAC filter on
    {"protection", ParamType::Bool, "off", kRanged, 0, 1, 0x0},
    // what the filter protects
    {"protection_level", ParamType::List, "protec_tql", kNoLimits, 0, 0, 0x10, CHOICES(kProtectionLevelChoices)},
    // filter test mode
    {"protection_test", ParamType::List, "on", kNoLimits, 0, 0, 0x0, CHOICES(kProtectionTestChoices)},
    // filter entries are a white list
    {"protection_white", ParamType::Bool, "on", kRanged, 0, 1, 0x0},
    // TCP maximum segment size of listening sockets (0: system default)
    {"tcp_maxseg", ParamType::Int, "0", kRanged, 0, 1500, 0x10000002},
    // number of IP VLANs (ports + 1)
    {"vlanNumber", ParamType::Int, "1", kNoLimits, 0, 0, 0x21},

    // ---- Wi-Fi and port authentication -----------------------------------------
    // Wi-Fi 802.1X anonymous identity
    {"auth_ano_name", ParamType::String, "", kRanged, 0, 64, 0x0},
    // Wi-Fi 802.1X inner method
    {"auth_inner", ParamType::List, "---", kNoLimits, 0, 0, 0x0, CHOICES(kAuthInnerChoices)},
    // Wi-Fi 802.1X identity
    {"auth_name", ParamType::String, "", kRanged, 0, 64, 0x0},
    // Wi-Fi 802.1X PEAP/FAST option
    {"auth_opt", ParamType::List, "---", kNoLimits, 0, 0, 0x0, CHOICES(kAuthOptChoices)},
    // Wi-Fi 802.1X password
    {"auth_pwd", ParamType::String, "", kRanged, 0, 64, 0x4},
    // Wi-Fi 802.1X EAP method
    {"auth_typ", ParamType::List, "---", kNoLimits, 0, 0, 0x0, CHOICES(kAuthTypChoices)},
    // extra Wi-Fi supplicant settings text
    {"auth_wpa_addon", ParamType::String, "", kRanged, 0, 256, 0x0},
    // WPS push button enabled
    {"btn_wps_pbc", ParamType::Bool, "on", kRanged, 0, 1, 0x10004000},
    // Wi-Fi radio present
    {"wifi", ParamType::Bool, "off", kRanged, 0, 1, 0x4021},
    // Wi-Fi channel
    {"wifi_channel", ParamType::Int, "3", kRanged, 1, 14, 0x4000},
    // Wi-Fi encryption
    {"wifi_encrypt", ParamType::List, "---", kNoLimits, 0, 0, 0x4000, CHOICES(kWifiEncryptChoices)},
    // WEP key index
    {"wifi_keyid", ParamType::Int, "0", kRanged, 1, 4, 0x4000},
    // Wi-Fi signal level
    {"wifi_level", ParamType::Int, "3", kRanged, 0, 100, 0x4001},
    // Wi-Fi module manufacturer
    {"wifi_manu", ParamType::String, "", kRanged, 0, 64, 0x4001},
    // Wi-Fi mode
    {"wifi_mode", ParamType::List, "softap", kNoLimits, 0, 0, 0x4000, CHOICES(kWifiModeChoices)},
    // Wi-Fi network name
    {"wifi_name", ParamType::String, "", kRanged, 0, 64, 0x4000},
    // Wi-Fi pre-shared key
    {"wifi_psk", ParamType::String, "", kRanged, 0, 64, 0x4004},
    // Wi-Fi roaming
    {"wifi_roaming", ParamType::Bool, "off", kRanged, 0, 1, 0x4000},
    // Wi-Fi module serial
    {"wifi_serial", ParamType::String, "", kRanged, 0, 32, 0x4001},
    // Wi-Fi speed
    {"wifi_speed", ParamType::String, "", kRanged, 0, 32, 0x4001},
    // Wi-Fi status
    {"wifi_status", ParamType::Int, "0", kRanged, 0, 256, 0x4001},
    // Wi-Fi survey result count
    {"wifi_surveyhits", ParamType::Int, "-2", kNoLimits, 0, 0, 0x4021},
    // WEP key 1
    {"wifi_wkey1", ParamType::String, "", kRanged, 0, 28, 0x4000},
    // WEP key 2
    {"wifi_wkey2", ParamType::String, "", kRanged, 0, 28, 0x4000},
    // WEP key 3
    {"wifi_wkey3", ParamType::String, "", kRanged, 0, 28, 0x4000},
    // WEP key 4
    {"wifi_wkey4", ParamType::String, "", kRanged, 0, 28, 0x4000},
    // curves of the load chart, one bit each (-1: all)
    {"wl_filter", ParamType::Int, "-1", kNoLimits, 0, 0, 0x22},

    // ---- USB server, ports and devices -----------------------------------------
    // number of USB device slots
    {"usbDevNumber", ParamType::Int, "1", kNoLimits, 0, 0, 0x21},
    // re-enumerate the USB bus at start and de-authorize the root hubs
    {"usbLogicalOffOn", ParamType::Bool, "off", kRanged, 0, 1, 0x10000002},
    // number of USB ports
    {"usbPortNumber", ParamType::Int, "1", kNoLimits, 0, 0, 0x21},
    // manufacturer of the device in slot N
    {"usb_manu_", ParamType::String, "-", kRanged, 0, 64, 0x8000021, {}, 40},
    // current user of the device in slot N
    {"usb_owner_", ParamType::String, "-", kRanged, 0, 64, 0x8000021, {}, 40},
    // product of the device in slot N
    {"usb_prod_", ParamType::String, "-", kRanged, 0, 64, 0x8000021, {}, 40},
    // product id of the device in slot N
    {"usb_prodid_", ParamType::String, "", kRanged, 0, 7, 0x8000021, {}, 40},
    // serial number of the device in slot N
    {"usb_sern_", ParamType::String, "-", kRanged, 0, 64, 0x8000021, {}, 40},
    // port of the device in slot N
    {"usb_slot_", ParamType::Int, "0", kRanged, 0, 20, 0x8000021, {}, 40},
    // vendor id of the device in slot N
    {"usb_vendid_", ParamType::String, "", kRanged, 0, 7, 0x8000021, {}, 40},
    // number of port keys (2 per port)
    {"tqlPortKeyNumber", ParamType::Int, "1", kNoLimits, 0, 0, 0x21},
    // IP-VLAN of USB port N (0: all)
    {"tql_2vlan_", ParamType::Int, "0", kRanged, 0, 21, 0x12000000, {}, 20},
    // access-control mode of USB port N
    {"tql_accctrl_", ParamType::List, "---", kNoLimits, 0, 0, 0x12000010, CHOICES(kTqlAccctrlChoices), 20},
    // description of USB port N
    {"tql_dscr_", ParamType::String, "", kRanged, 0, 128, 0x12000000, {}, 20},
    // client keep-alive interval
    {"tql_heartbeat", ParamType::Int, "180", kRanged, 0, 1800, 0x40000000},
    // HID devices allowed on USB port N
    {"tql_hid_", ParamType::Bool, "on", kRanged, 0, 1, 0x12000000, {}, 20},
    // hide devices whose key check fails from the device list
    {"tql_hide", ParamType::Bool, "off", kRanged, 0, 1, 0x40000000},
    // validity schedule of port key N
    {"tql_pkalive_", ParamType::String, "sMtWTFS:00:23:19:12:31:23", kRanged, 0, 25, 0x12002080, {}, 40},
    // port key N
    {"tql_pkkey_", ParamType::String, "", kRanged, 0, 65, 0x12000004, {}, 40},
    // validity mode of port key N
    {"tql_pkvalid_", ParamType::List, "off", kNoLimits, 0, 0, 0x12002010, CHOICES(kTqlPkvalidChoices), 40},
    // power-off duration of USB port N
    {"tql_poffdura_", ParamType::Int, "0", kRanged, 0, 100, 0x12000000, {}, 20},
    // TCP port of the USB server
    {"tql_port", ParamType::Int, "9200", kRanged, 1, 65535, 0x40000000},
    // power state of USB port N
    {"tql_ppwr_", ParamType::List, "on", kNoLimits, 0, 0, 0x12000000, CHOICES(kTqlPpwrChoices), 20},
    // reset the device of USB port N before use
    {"tql_prereset_", ParamType::Bool, "off", kRanged, 0, 1, 0x12000000, {}, 20},
    // USB server connections encrypted only
    {"tql_sec", ParamType::Bool, "off", kRanged, 0, 1, 0x40000000},
    // TLS port of the USB server
    {"tql_sslport", ParamType::Int, "9443", kRanged, 1, 65535, 0x40000000},
    // tag of USB port N
    {"tql_tag_", ParamType::String, "", kRanged, 0, 32, 0x12000000, {}, 20},
    // access time-out of USB port N
    {"tql_tout_", ParamType::Int, "3", kRanged, 1, 720, 0x12002000, {}, 20},
    // allowed vendor and product id pairs of USB port N
    {"tql_vendprodIDs_", ParamType::String, "", kRanged, 0, 161, 0x12000000, {}, 20},

    // ---- Discovery, time, SNMP and identity ------------------------------------
    // mDNS responder on
    {"bonjour", ParamType::Bool, "on", kRanged, 0, 1, 0x40000000},
    // mDNS instance name (empty: product name)
    {"bonjour_name", ParamType::String, "", kRanged, 0, 64, 0x40000000},
    // SNTP client on
    {"ntp", ParamType::Bool, "on", kRanged, 0, 1, 0x40000000},
    // clock has been set
    {"ntp_done", ParamType::Bool, "off", kRanged, 0, 1, 0x40000001},
    // SNTP server
    {"ntp_server", ParamType::String, kNtpServerDefault, kRanged, 0, 64, 0x40000000},
    // time zone (225-row table)
    {"ntp_tzone", ParamType::List, "CET/CEST (EU)", kNoLimits, 0, 0, 0x60000000, CHOICES(kTimeZoneChoices)},
    // SNTP update interval
    {"ntp_update", ParamType::Int, "1024", kRanged, 60, 1024, 0x40000002},
    // hour of the daily SNMP agent reconfiguration (above 23: off)
    {"snmprestart", ParamType::Int, "24", kRanged, 0, 24, 0x10000000},
    // SNMPv1 on
    {"snmpv1", ParamType::Bool, "on", kRanged, 0, 1, 0x40000000},
    // SNMPv1 community (default quorva)
    {"snmpv1_community", ParamType::String, "quorva", kRanged, 0, 64, 0x40000000},
    // SNMPv1 read-only
    {"snmpv1_ronly", ParamType::Bool, "on", kRanged, 0, 1, 0x40000000},
    // SNMPv3 on
    {"snmpv3", ParamType::Bool, "on", kRanged, 0, 1, 0x40000000},
    // device contact
    {"sys_contact", ParamType::String, "", kRanged, 0, 64, 0x40000000},
    // device description
    {"sys_descr", ParamType::String, "", kRanged, 0, 64, 0x40000000},
    // device name
    {"sys_name", ParamType::String, "", kRanged, 0, 64, 0x40000000},
    // SD-card traps
    {"trap_sdcard", ParamType::Bool, "on", kRanged, 0, 1, 0x40200000},
    // community of trap target N (default quorva)
    {"trapcommu_", ParamType::String, "quorva", kRanged, 0, 64, 0x40000000, {}, 2},
    // system traps
    {"trapsys", ParamType::Bool, "on", kRanged, 0, 1, 0x40000000},
    // trap target N
    {"trapto_", ParamType::Ip4, "0.0.0.0", kNoLimits, 0, 0, 0x40000000, {}, 2},
    // USB traps
    {"trapusb", ParamType::Bool, "on", kRanged, 0, 1, 0x10000000},
    // SNMP version of trap target N
    {"trapversion_", ParamType::List, "---", kNoLimits, 0, 0, 0x40000000, CHOICES(kTrapversionChoices), 2},

    // ---- Events, mail, logging and backups -------------------------------------
    // load chart period; the extras are the sample intervals
    {"deltaload", ParamType::List, "1h", kNoLimits, 0, 0, 0x10000002, CHOICES(kDeltaloadChoices)},
    // subject template of notification mails
    {"mailsub", ParamType::String, "%p %N: %E", kRanged, 0, 64, 0x40000080},
    // notification recipient N
    {"mailto_", ParamType::String, "", kRanged, 0, 64, 0x40000000, {}, 2},
    // monitor log backup on
    {"monibup", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000},
    // daily monitor log backup
    {"monibupdaily", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000},
    // hour of the monitor log backup
    {"monibuphh", ParamType::Int, "0", kRanged, 0, 23, 0x40000000},
    // bit mask of logged categories (ERR 1, STA 2, PAR 4, UPO 8, ACC 0x10)
    {"moniflags", ParamType::Int, "1", kNoLimits, 0, 0, 0x10000002},
    // monitor log by mail
    {"monimail", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000},
    // subject template of monitor mails
    {"monimailsub", ParamType::String, "%p: %N %E", kRanged, 0, 64, 0x40000080},
    // monitor mail recipient
    {"monimailto", ParamType::String, "", kRanged, 0, 64, 0x40000000},
    // monitor log on
    {"monitoring", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000},
    // mail the parameter file to recipient N on changes
    {"notibup_", ParamType::Bool, "off", kRanged, 0, 1, 0x40000000, {}, 2},
    // SD-card event mails to recipient N
    {"notisdcard_", ParamType::Bool, "on", kRanged, 0, 1, 0x40200000, {}, 2},
    // status mails to recipient N
    {"notistat_", ParamType::Bool, "on", kRanged, 0, 1, 0x40000000, {}, 2},
    // day of the status mail
    {"notistat_d", ParamType::List, "al", kNoLimits, 0, 0, 0x40000010, CHOICES(kNotistatDChoices)},
    // hour of the status mail
    {"notistat_h", ParamType::Int, "0", kRanged, 0, 23, 0x40000000},
    // minute/10 of the status mail
    {"notistat_tm", ParamType::Int, "0", kRanged, 0, 5, 0x40000000},
    // system event mails to recipient N
    {"notisys_", ParamType::Bool, "on", kRanged, 0, 1, 0x40000000, {}, 2},
    // USB event mails to recipient N
    {"notiusb_", ParamType::Bool, "on", kRanged, 0, 1, 0x40000000, {}, 2},
    // POP3 command mailbox on
    {"pop3", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000},
    // POP3 mail size limit
    {"pop3_limit", ParamType::Int, "8192", kRanged, 1, 10240, 0x10000000},
    // POP3 poll interval
    {"pop3_poll", ParamType::Int, "2", kRanged, 1, 10080, 0x10000000},
    // POP3 port
    {"pop3_port", ParamType::Int, "110", kRanged, 1, 65535, 0x10000000},
    // POP3 password
    {"pop3_pwd", ParamType::String, "", kRanged, 0, 128, 0x10000004},
    // POP3 security mode
    {"pop3_sec", ParamType::Int, "0", kRanged, 0, 2, 0x10000000},
    // POP3 server
    {"pop3_srv", ParamType::String, "", kRanged, 0, 128, 0x10000000},
    // POP3 user
    {"pop3_usr", ParamType::String, "", kRanged, 0, 128, 0x10000000},
    // (no description)
    {"smtp_attpkey", ParamType::Bool, "on", kRanged, 0, 1, 0x10000000},
    // SMTP authentication
    {"smtp_auth", ParamType::Bool, "off", kRanged, 0, 1, 0x0},
    // encrypt mails
    {"smtp_encrypt", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000},
    // SMTP mail size limit
    {"smtp_limit", ParamType::Int, "8192", kRanged, 0, 20000, 0x10000000},
    // SMTP port
    {"smtp_port", ParamType::Int, "25", kRanged, 1, 65535, 0x10000000},
    // SMTP password
    {"smtp_pwd", ParamType::String, "", kRanged, 0, 128, 0x10000004},
    // SMTP connection security
    {"smtp_secure", ParamType::List, "tls", kNoLimits, 0, 0, 0x10000000, CHOICES(kSmtpSecureChoices)},
    // sender address
    {"smtp_sender", ParamType::String, "", kRanged, 0, 128, 0x10000000},
    // sign mails
    {"smtp_sign", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000},
    // SMTP server
    {"smtp_srv", ParamType::String, "", kRanged, 0, 128, 0x10000000},
    // SMTP user
    {"smtp_usr", ParamType::String, "", kRanged, 0, 128, 0x10000000},
    // syslog-ng client on
    {"syslogng", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000},
    // IETF syslog format
    {"syslogng_ietf", ParamType::Bool, "on", kRanged, 0, 1, 0x10000000},
    // syslog port
    {"syslogng_port", ParamType::Int, "514", kRanged, 1, 65535, 0x10000000},
    // syslog server
    {"syslogng_srv", ParamType::String, "", kRanged, 0, 64, 0x10000000},
    // syslog over TLS
    {"syslogng_ssl", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000},
    // syslog debug output
    {"syslogngdbg", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000},
    // WebDAV backup after each save
    {"wdav_bupauto", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000},
    // daily WebDAV backup
    {"wdav_bupday", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000},
    // WebDAV backup directory
    {"wdav_bupdir", ParamType::String, "", kRanged, 0, 128, 0x10000200},
    // hour of the WebDAV backup
    {"wdav_buph", ParamType::Int, "0", kRanged, 0, 23, 0x40000000},
    // create the WebDAV backup directory
    {"wdav_bupmdir", ParamType::Bool, "on", kRanged, 0, 1, 0x10000000},
    // WebDAV debug directory
    {"wdav_dbgdir", ParamType::String, "", kRanged, 0, 128, 0x10000208},
    // create the WebDAV debug directory
    {"wdav_dbgmdir", ParamType::Bool, "on", kRanged, 0, 1, 0x10000208},
    // WebDAV debug upload
    {"wdav_dbgon", ParamType::Bool, "off", kRanged, 0, 1, 0x10000008},
    // WebDAV monitor log directory
    {"wdav_monidir", ParamType::String, "", kRanged, 0, 128, 0x10000200},
    // create the WebDAV monitor directory
    {"wdav_monimdir", ParamType::Bool, "on", kRanged, 0, 1, 0x10000000},
    // WebDAV monitor log upload
    {"wdav_monion", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000},
    // WebDAV client on
    {"wdav_on", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000},
    // WebDAV password
    {"wdav_pwd", ParamType::String, "", kRanged, 0, 128, 0x10000004},
    // WebDAV over TLS
    {"wdav_ssl", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000},
    // WebDAV server URL
    {"wdav_url", ParamType::String, "", kRanged, 0, 128, 0x10000200},
    // WebDAV user
    {"wdav_usr", ParamType::String, "", kRanged, 0, 128, 0x10000000},

    // ---- Hardware, status and counters -----------------------------------------
    // SD-card copy of the parameter file
    {"autoSync", ParamType::Bool, "on", kRanged, 0, 1, 0x10200000},
    // beeper on link events
    {"beepLnk", ParamType::Bool, "off", kRanged, 0, 1, 0x10100000},
    // beeper on power events
    {"beepPwr", ParamType::Bool, "off", kRanged, 0, 1, 0x10100000},
    // beeper on SD-card events
    {"beepSDc", ParamType::Bool, "off", kRanged, 0, 1, 0x10300000},
    // count of button events
    {"button_cnt", ParamType::Int, "0", kNoLimits, 0, 0, 0x21},
    // crash counter
    {"crashes", ParamType::Int, "0", kNoLimits, 0, 0, 0x10000001},
    // hour of the daily restart (above 23: off)
    {"dailyrestart", ParamType::Int, "24", kRanged, 0, 24, 0x10000000},
    // debug flags
    {"debugflags", ParamType::Int, "545259521", kNoLimits, 0, 0, 0x1000000a},
    // idle code of the status display
    {"disp_def", ParamType::String, "DS", kRanged, 2, 2, 0x10040000},
    // the queued display codes
    {"disp_erVals", ParamType::String, "", kRanged, 0, 64, 0x40021},
    // display/LED shows link
    {"disp_lnk", ParamType::Bool, "on", kRanged, 0, 1, 0x100c0000},
    // display/LED shows power
    {"disp_pwr", ParamType::Bool, "on", kRanged, 0, 1, 0x100c0000},
    // display/LED shows SD card
    {"disp_sdc", ParamType::Bool, "on", kRanged, 0, 1, 0x10240000},
    // fan on
    {"fan_on", ParamType::Bool, "off", kRanged, 0, 1, 0x10040004},
    // power-supply and link state bits
    {"jack_states", ParamType::IntStatus, "0", kNoLimits, 0, 0, 0x21},
    // user-interface language
    {"language", ParamType::List, "en", kNoLimits, 0, 0, 0x10000000, CHOICES(kLanguageChoices)},
    // restart counter
    {"life", ParamType::Int, "0", kNoLimits, 0, 0, 0x10000001},
    // alarm relay control mode
    {"relay_ctrl", ParamType::List, "fix", kNoLimits, 0, 0, 0x10400010, CHOICES(kRelayCtrlChoices)},
    // relay event: power supply 1
    {"relay_eve_1pwr", ParamType::List, "off", kNoLimits, 0, 0, 0x10400010, CHOICES(kRelayEve1pwrChoices)},
    // relay event: power supply 2
    {"relay_eve_2pwr", ParamType::List, "off", kNoLimits, 0, 0, 0x10400010, CHOICES(kRelayEve2pwrChoices)},
    // relay event: network link
    {"relay_eve_net", ParamType::List, "off", kNoLimits, 0, 0, 0x10400010, CHOICES(kRelayEveNetChoices)},
    // relay event: SD card
    {"relay_eve_sd", ParamType::List, "off", kNoLimits, 0, 0, 0x10400010, CHOICES(kRelayEveSdChoices)},
    // relay event: restart
    {"relay_eve_start", ParamType::List, "off", kNoLimits, 0, 0, 0x10400010, CHOICES(kRelayEveStartChoices)},
    // relay event: USB port activated
    {"relay_eve_uact", ParamType::List, "off", kNoLimits, 0, 0, 0x10400010, CHOICES(kRelayEveUactChoices)},
    // relay event: USB device connected
    {"relay_eve_ucon", ParamType::List, "off", kNoLimits, 0, 0, 0x10400010, CHOICES(kRelayEveUconChoices)},
    // relay event: USB port deactivated
    {"relay_eve_udea", ParamType::List, "off", kNoLimits, 0, 0, 0x10400010, CHOICES(kRelayEveUdeaChoices)},
    // relay event: USB device disconnected
    {"relay_eve_udis", ParamType::List, "off", kNoLimits, 0, 0, 0x10400010, CHOICES(kRelayEveUdisChoices)},
    // relay event bits
    {"relay_eves", ParamType::Int, "0", kNoLimits, 0, 0, 0x10400021},
    // relay switched on (user-defined mode)
    {"relay_on", ParamType::Bool, "off", kRanged, 0, 1, 0x10400000},
    // relay status: network link
    {"relay_stat_net", ParamType::List, "off", kNoLimits, 0, 0, 0x10400010, CHOICES(kRelayStatNetChoices)},
    // relay status: USB port activated
    {"relay_stat_uact", ParamType::List, "off", kNoLimits, 0, 0, 0x10400010, CHOICES(kRelayStatUactChoices)},
    // relay status: USB device connected
    {"relay_stat_ucon", ParamType::List, "off", kNoLimits, 0, 0, 0x10400010, CHOICES(kRelayStatUconChoices)},
    // relay status: USB port deactivated
    {"relay_stat_udea", ParamType::List, "off", kNoLimits, 0, 0, 0x10400010, CHOICES(kRelayStatUdeaChoices)},
    // relay status: USB device disconnected
    {"relay_stat_udis", ParamType::List, "off", kNoLimits, 0, 0, 0x10400010, CHOICES(kRelayStatUdisChoices)},
    // serial interface mode
    {"rs485", ParamType::List, "full", kNoLimits, 0, 0, 0x11000010, CHOICES(kRs485Choices)},
    // product feature bits
    {"sw_features", ParamType::Int, "0", kNoLimits, 0, 0, 0x21},
};

}  // namespace

std::span<const ParamRow> catalogueRows() { return kRows; }

std::span<const ChoiceRow> timeZoneChoices() { return kTimeZoneChoices; }

}  // namespace zeq
