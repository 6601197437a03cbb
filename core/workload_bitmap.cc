#include "core/workload_bitmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "core/settings.h"

namespace zeq {
namespace {

constexpr uint32_t kPalette[16] = {0x000040, 0xffffa2, 0xffd700, 0xd2691e, 0xff8c00, 0xe5c504,
                                   0xff0305, 0x99ff66, 0x50bb11, 0x068c32, 0x006622, 0x9400d3,
                                   0x000080, 0xbebebe, 0x696969, 0xdda0dd};
constexpr int kHeaderSize = 118;

void put16(std::string* out, uint32_t v) {
  out->push_back(char(v & 0xff));
  out->push_back(char((v >> 8) & 0xff));
}
void put32(std::string* out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// Columns between vertical grid lines for a sampling period; 0 = none.
int gridSpacing(std::string_view deltaload) {
  int n = loadIntervalBlocks(deltaload);
  if (deltaload == "10m") return 60;
  if (n == 0) return 0;
  if (deltaload == "1h") return 600 / n;
  if (deltaload == "8h" || deltaload == "1d") return 3600 / n;
  if (deltaload == "1w") return 86400 / n;
  return 0;
}

}  // namespace

Bitmap4::Bitmap4(int width, int height)
    : width_(width), height_(height), pixels_(size_t(width) * size_t(height) / 2, 0) {}

void Bitmap4::setPixel(int x, int y, int colour) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  size_t index = size_t(x) + size_t(y) * size_t(width_);
  uint8_t& byte = pixels_[index / 2];
  if (index % 2 == 0) {
    byte = uint8_t((byte & 0x0f) | (colour & 0x0f) << 4);
  } else {
    byte = uint8_t((byte & 0xf0) | (colour & 0x0f));
  }
}

int Bitmap4::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return -1;
  size_t index = size_t(x) + size_t(y) * size_t(width_);
  uint8_t byte = pixels_[index / 2];
  return index % 2 == 0 ? byte >> 4 : byte & 0x0f;
}

void Bitmap4::hline(int y, int colour, bool dashed) {
  if (y < 0 || y >= height_) return;
  int bytes = width_ / 2;
  uint8_t both = uint8_t((colour & 0x0f) << 4 | (colour & 0x0f));
  for (int i = 0; i < bytes; i++) {
    if (dashed && i % 6 > 2) continue;
    pixels_[size_t(y) * size_t(bytes) + size_t(i)] = both;
  }
}

void Bitmap4::vlineToTop(int x, int y, int colour) {
  for (int row = y; row >= 0; row--) setPixel(x, row, colour);
}

void Bitmap4::encodeRow(int y, std::vector<uint8_t>* out) const {
  int bytes = width_ / 2;
  const uint8_t* row = pixels_.data() + size_t(y) * size_t(bytes);
  for (int i = 0; i < bytes;) {
    int run = 1;
    while (i + run < bytes && run < 127 && row[i + run] == row[i]) run++;
    out->push_back(uint8_t(2 * run));
    out->push_back(row[i]);
    i += run;
  }
  out->push_back(0);
  out->push_back(0);
}

std::vector<uint8_t> Bitmap4::encodeRle() const {
  std::vector<uint8_t> out;
  for (int y = 0; y < height_; y++) encodeRow(y, &out);
  out.push_back(0);
  out.push_back(1);
  return out;
}

void drawWorkload(const LoadHistory& history, std::string_view deltaload, int32_t curveMask, Bitmap4* bitmap) {
  int w = bitmap->width(), h = bitmap->height();
  bitmap->hline(h / 4, 12, false);
  bitmap->hline(h / 2, 12, false);
  bitmap->hline(3 * h / 4, 12, false);
  int spacing = gridSpacing(deltaload);
  if (spacing > 0) {
    for (int x = w - spacing; x > 0; x -= spacing) bitmap->vlineToTop(x, h - 1, 12);
  }
  uint32_t mask = uint32_t(curveMask);
  for (int x = 0; x < w; x++) {
    int slot = (x + history.writeIndex) % kLoadSlots;
    auto at = [&](int ring) { return int(history.ring[ring][slot]); };
    // The larger CPU bar first, so that the smaller stays visible.
    int cpu[2] = {(mask & 1) ? at(RING_CPU0) : 0, (mask & 2) ? at(RING_CPU1) : 0};
    int order[2] = {0, 1};
    if (cpu[1] != 255 && (cpu[0] == 255 || cpu[1] > cpu[0])) {
      order[0] = 1;
      order[1] = 0;
    }
    for (int k : order) {
      int v = cpu[k];
      if (v != 0 && v != 255) bitmap->vlineToTop(x, v, k == 0 ? 1 : 2);
    }
    if ((mask & 0x8000) && at(RING_USB_OUT) != 0) bitmap->vlineToTop(x, at(RING_USB_OUT), 14);
    if ((mask & 0x4000) && at(RING_USB_IN) != 0) bitmap->vlineToTop(x, at(RING_USB_IN), 13);
    static const struct {
      uint32_t bit;
      int ring;
      int colour;
    } kPoints[] = {{8, RING_MEM_FREE, 11},       {4, RING_MEM_AVAILABLE, 15}, {0x10, RING_TEMP1, 6},
                   {0x20, RING_TEMP1 + 1, 6},    {0x40, RING_TEMP1 + 2, 6},   {0x80, RING_TEMP1 + 3, 3},
                   {0x100, RING_TEMP1 + 4, 4},   {0x200, RING_TEMP1 + 5, 5},  {0x400, RING_CURRENT1, 7},
                   {0x800, RING_CURRENT2, 8},    {0x1000, RING_CURRENT3, 9},  {0x2000, RING_CURRENT4, 10}};
    for (const auto& p : kPoints) {
      if ((mask & p.bit) && at(p.ring) != 0) bitmap->setPixel(x, at(p.ring), p.colour);
    }
    if (at(RING_MARKERS) != 0) bitmap->setPixel(x, h - 1, 5);
  }
}

std::string workloadBitmapFile(const Bitmap4& bitmap, bool encoded) {
  std::vector<uint8_t> rle;
  if (encoded) rle = bitmap.encodeRle();
  uint32_t dataSize = encoded ? uint32_t(rle.size()) : uint32_t(bitmap.pixels().size());
  std::string out;
  out += "BM";
  put32(&out, kHeaderSize + dataSize);
  put32(&out, 0);
  put32(&out, kHeaderSize);
  put32(&out, 40);
  put32(&out, uint32_t(bitmap.width()));
  put32(&out, uint32_t(bitmap.height()));
  put16(&out, 1);
  put16(&out, 4);
  put32(&out, encoded ? 2 : 0);
  // Decoders of RLE files want the encoded size here.
  put32(&out, encoded ? dataSize : 0);
  put32(&out, 3780);
  put32(&out, 3780);
  put32(&out, 16);
  put32(&out, 0);
  for (uint32_t rgb : kPalette) {
    out.push_back(char(rgb & 0xff));
    out.push_back(char((rgb >> 8) & 0xff));
    out.push_back(char((rgb >> 16) & 0xff));
    out.push_back(0);
  }
  if (encoded) {
    out.append(reinterpret_cast<const char*>(rle.data()), rle.size());
  } else {
    out.append(reinterpret_cast<const char*>(bitmap.pixels().data()), bitmap.pixels().size());
  }
  return out;
}

bool writeWorkloadBitmap(bool encoded, const char* path) {
  Bitmap4 bitmap(kLoadSlots, 128);
  Settings& s = settings();
  drawWorkload(loadHistory(), s.text("deltaload"), s.exists("wl_filter") ? s.getInt("wl_filter", -1) : -1, &bitmap);
  std::string file = workloadBitmapFile(bitmap, encoded);
  unlink(path);
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0744);
  if (fd < 0) return false;
  // The mode whatever the process's creation mask (other threads rely on it).
  bool ok = fchmod(fd, 0744) == 0 && ::write(fd, file.data(), file.size()) == ssize_t(file.size());
  ::close(fd);
  return ok;
}

namespace {

// Request tasks ask concurrently: one of them draws, the others find the
// time noted.
std::mutex drawingLock;
bool drawn = false;
uint64_t lastDrawing = 0;

}  // namespace

bool refreshWorkloadBitmap(uint64_t now, const char* path, bool* written) {
  std::lock_guard<std::mutex> hold(drawingLock);
  if (drawn && now - lastDrawing <= 100) return false;
  drawn = true;
  lastDrawing = now;
  const bool ok = writeWorkloadBitmap(true, path);
  if (written != nullptr) *written = ok;
  return true;
}

void forgetWorkloadDrawing() {
  std::lock_guard<std::mutex> hold(drawingLock);
  drawn = false;
}

}  // namespace zeq
