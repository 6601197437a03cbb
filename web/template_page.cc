#include "web/template_page.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/cert_parse.h"
#include "core/gpio.h"
#include "core/ip_address.h"
#include "core/logger.h"
#include "core/message_catalog.h"
#include "core/paths.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/tcp.h"
#include "core/unique_fd.h"
#include "params/product_info.h"
#include "params/ptable.h"
#include "usbserver/port_numbering.h"
#include "web/page_context.h"
#include "web/page_file.h"
#include "web/page_registry.h"
#include "web/response_writer.h"
#include "web/template_processor.h"
#include "web/template_tags.h"

namespace zeq {

namespace {

constexpr char kTemplateRoot[] = "/romfs/templates";
constexpr char kOverlayRoot[] = "/romfs/custom";
// Output room of a page beyond its file, and for each port beyond 6.
constexpr int kPageRoom = 0xe000;
constexpr int kPortRoom = 10240;
// A page read from a pipe is held in memory up to this size.
constexpr size_t kPipePageLimit = 1 << 20;

uint32_t productId() { return productInfo().hw_project; }

bool oneOf(uint32_t product, std::initializer_list<uint32_t> list) {
  for (uint32_t p : list) {
    if (p == product) return true;
  }
  return false;
}

int copyOut(const char* text, char* buffer, int size) {
  const int n = snprintf(buffer, size_t(size), "%s", text);
  return n < size ? n : size - 1;
}

// The value of template tag |name| at |index| for |page| into |buffer|:
// its length, 0 for nothing; |kind| (when given) tells how it is written.
int resolveTemplateTag(const PageContext& page, const char* name, int index, char* buffer, int size,
                       TagKind* kind) {
  TagKind ignored;
  if (kind == nullptr) kind = &ignored;
  *kind = TagKind::kText;
  if (buffer == nullptr || size <= 0 || name == nullptr) return 0;
  buffer[0] = '\0';
  const uint32_t product = productId();
  if (strcmp(name, "lang") == 0) return copyOut(page.languageCode(), buffer, size);
  if (strcmp(name, "RTC") == 0) return copyOut(oneOf(product, {294, 295, 307}) ? "y" : "", buffer, size);
  if (strcmp(name, "MyColor") == 0) {
    return copyOut(oneOf(product, {294, 295}) ? "orange" : "blue", buffer, size);
  }
  if (strcmp(name, "MetaAutoRefresh") == 0 && size > 128) {
    if (page.returnPage() == nullptr) return 0;
    *kind = TagKind::kMarkup;
    return page.metaAutoRefresh(buffer, size);
  }
  const bool choPro = strcmp(name, "ChoPro") == 0;
  if ((choPro || strcmp(name, "ChopProd") == 0) && size > 32) {
    if (oneOf(product, {317, 320, 324})) return copyOut("tqlserver", buffer, size);
    if (oneOf(product, {287, 319})) return copyOut(choPro ? "OXU" : page.translate("OXU server"), buffer, size);
    const char* product_name = productInfo().product_name;
    int n = int(strcspn(product_name, "- "));
    if (n > size - 1) n = size - 1;
    if (choPro && n >= 3 && strncmp(product_name, "my", 2) == 0) {
      return copyOut(std::string(product_name + 2, size_t(n - 2)).c_str(), buffer, size);
    }
    return copyOut(std::string(product_name, size_t(n)).c_str(), buffer, size);
  }
  VarKind varKind = VarKind::kText;
  const size_t length = strlen(name);
  const char* value = nullptr;
  if (index >= 0 && length > 0 && name[length - 1] == '_') value = page.vars().findIndexed(name, index, &varKind);
  if (value == nullptr) value = page.vars().find(name, &varKind);
  if (value != nullptr) {
    *kind = varKind == VarKind::kMarkup ? TagKind::kMarkup : TagKind::kTextBreaks;
    return copyOut(value, buffer, size);
  }
  if (name[0] >= 'A' && name[0] <= 'Z') return 0;
  if (strcmp(name, "paramsname_") == 0 || strcmp(name, "paramsvalue_") == 0) {
    Param* param = index >= 0 ? paramTable().visibleAt(index, PF_READONLY | PF_NO_SNMP) : nullptr;
    if (param == nullptr) return 0;
    if (name[6] == 'n') return copyOut(param->name(), buffer, size);
    return param->toText(buffer, size, 0);
  }
  int n = -1;
  if (strncmp(name, "prodpa_", 7) == 0) n = productInfoText(name + 7, buffer, size_t(size));
  if (strncmp(name, "softpa_", 7) == 0) n = softwareInfoText(name + 7, buffer, size_t(size));
  if (strncmp(name, "firmpa_", 7) == 0) n = firmwareInfoText(name + 7, buffer, size_t(size));
  if (n >= 0) return n < size ? n : size - 1;
  static const struct {
    const char* prefix;
    int kind;
  } kCertKinds[] = {{"certself_", 3}, {"certClPub_", 4}, {"certClPrv_", 1},
                    {"certmime_", 7}, {"certca_", 9},    {"certrequ_", 6}};
  for (const auto& cert : kCertKinds) {
    const size_t prefix = strlen(cert.prefix);
    if (strncmp(name, cert.prefix, prefix) == 0) {
      return certWebValue(cert.kind, name + prefix, buffer, size_t(size));
    }
  }
  PageRegistry* registry = webApplication;
  return registry != nullptr ? registry->paramTagValue(name, index, buffer, size) : 0;
}

class RequestTemplateHost : public TemplateHost {
 public:
  explicit RequestTemplateHost(PageContext* page) : page_(page) {}

  TagValue tagValue(std::string_view name, int index) override {
    char buffer[kMaxTagValue + 1];
    TagValue value;
    const int n = resolveTemplateTag(*page_, std::string(name).c_str(), index, buffer, sizeof buffer, &value.kind);
    if (n < 0) value.known = false;
    if (n > 0) value.text.assign(buffer, size_t(n));
    return value;
  }
  int listCount(std::string_view view) override {
    const std::string name(view);
    const int count = page_->pageVarCount(name.c_str());
    if (count >= 0) return count;
    return webApplication != nullptr ? webApplication->tagCount(name.c_str()) : 0;
  }
  bool paramIsTrue(std::string_view view, int index) override {
    const std::string name(view);
    const size_t length = name.size();
    Param* param = index >= 0 && length > 1 && name[length - 1] == '_'
                       ? paramTable().findParam(name.c_str(), int(length), uint32_t(index & 0xffff))
                       : paramTable().findParam(name.c_str());
    return param != nullptr && param->isTrue();
  }
  int linkLevel() override {
    Settings& s = settings();
    const bool logins = s.isTrue("sessKeys") && (!s.text("admin_pwd").empty() ||
                                                 !s.text("usbMg_pwd").empty() ||
                                                 !s.text("any_pwd").empty());
    return logins ? page_->accessLevel() : 4;
  }
  int pageLevel(std::string_view path) override {
    PageRegistry* registry = webApplication;
    if (registry == nullptr) return -1;
    int number = -1;
    const PageEntry* page = registry->entry(registry->findPage(std::string(path).c_str(), &number));
    return page != nullptr ? int(page->level) : -1;
  }
  std::string translate(std::string_view view) override {
    const std::string text(view);
    const char* translated = page_->translate(text.c_str());
    return translated != nullptr ? translated : text;
  }
  std::optional<std::string> includeText(std::string_view path) override {
    if (customTemplates) {
      const std::string overlay = boardPath(kOverlayRoot) + std::string(path);
      struct stat st;
      if (stat(overlay.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        return readTemplateFile(overlay);
      }
    }
    const std::string file = boardPath(kTemplateRoot) + std::string(path);
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return readTemplateFile(file);
  }

 private:
  PageContext* page_;
};

}  // namespace

namespace {

// "SubDir" and "FileName": where the page's row sits.
void setPagePathVars(PageContext& page) {
  PageRegistry* registry = webApplication;
  int dirLength = 0;
  const char* path = registry != nullptr ? registry->currentPage(page, &dirLength) : "";
  const char* lastSlash = strrchr(path, '/');
  if (lastSlash != nullptr && lastSlash - path >= 3) {
    page.setPageVar("SubDir", path + 1, int(lastSlash - path - 1));
  } else {
    page.setPageVar("SubDir", "");
  }
  page.setPageVar("FileName", lastSlash != nullptr ? lastSlash + 1 : path);
}

// The product's picture, and the pages this product has: the navigation
// and the site map link only those.
void setProductVars(PageContext& page) {
  std::string png = productInfo().product_name;
  for (char& c : png) {
    if (c == ' ') c = '_';
  }
  struct stat st;
  const std::string image = boardPath("/romfs") + "/templates/img/" + png + ".png";
  if (png.empty() || png.find('/') != std::string::npos || stat(image.c_str(), &st) != 0) {
    png = productHasWifi(productId()) ? "any_Wifi" : "any";
  }
  page.setPageVar("ProductPNG", png.c_str());
  if (productHasWifi(productId()) && settings().isTrue("wifi")) page.setPageVar("HaveWifi", "1");
  const uint32_t features = uint32_t(settings().getInt("sw_features", 0));
  if (features & FEATURE_RELAY) page.setPageVar("HaveRelay", "1");
  if (features & FEATURE_IP_VLANS) page.setPageVar("HaveVlans", "1");
  if (paramTable().findParam("rs485") != nullptr) page.setPageVar("HaveRs485", "1");
}

// "HeadInfo": a warning every page shows at its head.
void setHeadWarning(PageContext& page) {
  if (gpioDevice().fanFailureCount() > 2) {
    page.setPageVar("HeadInfo", page.translate("Warning: fan seems not operabel, please contact ZEQ support!"));
  } else if (settings().text("protection_test") == "test") {
    page.setPageVar("HeadInfo",
                    page.translate("Port access control: test mode active until device restart."));
  }
}

void logVisit(const PageContext& page) {
  if (page.connection() == nullptr) return;
  char peer[IpAddress::kTextSize];
  page.connection()->peer().toText(peer);
  MLOG(ACC, "request", "%s is visiting page %s (%s).", peer, page.request().path.c_str(),
       page.overTls() ? "(SSL / TLS)" : "");
}

}  // namespace

void setStandardPageVars(PageContext& page) {
  if (!page.takeStandardVarsTurn()) return;
  setPagePathVars(page);
  if (page.request().host) page.setPageVar("Host", page.request().host->c_str());
  page.setPageVarf("HttpPort", "%d", httpPort > 0 ? httpPort : 80);
  page.setPageVarf("HttpsPort", "%d", httpsPort > 0 ? httpsPort : 443);
  setProductVars(page);
  setHeadWarning(page);
  logVisit(page);
}

std::unique_ptr<char[]> expandTemplatePage(int fd, PageContext& page, int* length,
                                           const std::function<void(int)>& waitReadable) {
  *length = 0;
  UniqueFd source(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *length = -1;
    return nullptr;
  }
  std::string text;
  int64_t fileSize = 0;
  if (S_ISREG(st.st_mode)) {
    std::optional<std::string> read = readTemplateText(fd);
    if (!read) return nullptr;
    text = std::move(*read);
    fileSize = st.st_size;
  } else {
    // A pipe's text is read whole first.
    char piece[4096];
    while (text.size() < kPipePageLimit) {
      const ssize_t n = read(fd, piece, sizeof piece);
      if (n > 0) {
        text.append(piece, size_t(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        waitReadable(fd);
      } else {
        break;
      }
    }
    if (text.empty()) return std::unique_ptr<char[]>(new (std::nothrow) char[1]());
    fileSize = int64_t(text.size()) + 0x10000;  // includes are measured only as they come
  }
  source.reset();
  int ports = usbPortCount();
  const int64_t size64 = fileSize + kPageRoom + (ports > 6 ? int64_t(ports - 6) * kPortRoom : 0);
  const int size = size64 > 0x4000000 ? 0x4000000 : int(size64);
  std::unique_ptr<char[]> out(new (std::nothrow) char[size_t(size)]());
  if (out == nullptr) return nullptr;
  RequestTemplateHost host(&page);
  TemplateProcessor processor(host, text);
  PageRegistry* registry = webApplication;
  const bool macroOnly = registry != nullptr && registry->isMacroOnlyPage(page.pageRow());
  *length = processor.expand(std::span<char>(out.get(), size_t(size)), macroOnly);
  pageBufferStats.recordPage(size, *length, page.pageRow());
  return out;
}

TemplateExpansion expandTemplateSource(ResponseWriter& writer, PageContext& page,
                                       const std::function<void(int)>& waitReadable) {
  if (writer.body().source() < 0 || writer.body().hasTemplateOutput()) return TemplateExpansion::kNothing;
  int length = 0;
  std::unique_ptr<char[]> out = expandTemplatePage(writer.body().takeSource(), page, &length, waitReadable);
  if (out == nullptr) return length < 0 ? TemplateExpansion::kNothing : TemplateExpansion::kFailed;
  writer.body().startTemplateOutput(std::move(out), length);
  return TemplateExpansion::kSend;
}

}  // namespace zeq
