// The load chart "/tmp/workload.bmp": the load history drawn as a
// 768 x 128, 16-colour bitmap, run-length encoded (RLE4) or plain, with a
// grid whose vertical lines follow the sampling period and the curves the
// mask `wl_filter` selects.
#ifndef ZEQ_CORE_WORKLOAD_BITMAP_H_
#define ZEQ_CORE_WORKLOAD_BITMAP_H_

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/load_history.h"

namespace zeq {

constexpr const char kWorkloadBitmapPath[] = "/tmp/workload.bmp";

// A 4-bit picture: two pixels a byte, the first in the high nibble, rows
// bottom-up as the file stores them.
class Bitmap4 {
 public:
  Bitmap4(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  std::vector<uint8_t>& pixels() { return pixels_; }
  const std::vector<uint8_t>& pixels() const { return pixels_; }

  // Out-of-range pixels are ignored.
  void setPixel(int x, int y, int colour);
  int pixel(int x, int y) const;
  // Row |y| in |colour|; dashed: only the bytes whose index mod 6 is 0..2.
  void hline(int y, int colour, bool dashed);
  // From row |y| down to row 0 at column |x|.
  void vlineToTop(int x, int y, int colour);
  // One row as runs of equal bytes (at most 127 a run) {2 x run, byte},
  // ended by 0, 0.
  void encodeRow(int y, std::vector<uint8_t>* out) const;
  // Every row and the picture's end 0, 1.
  std::vector<uint8_t> encodeRle() const;

 private:
  int width_, height_;
  std::vector<uint8_t> pixels_;
};

// Draws |history| (oldest sample on the left) with the grid of the
// `deltaload` keyword and the curves of |curveMask|.
void drawWorkload(const LoadHistory& history, std::string_view deltaload, int32_t curveMask, Bitmap4* bitmap);

// The whole file: the 14-byte file header, the 40-byte information header,
// the 64-byte palette, then the encoded rows (or the plain pixels). The
// headers' sizes hold the encoded size.
std::string workloadBitmapFile(const Bitmap4& bitmap, bool encoded);

// Draws the history now and writes it to |path| (mode 0744): false when the
// file cannot be written (no chart then).
bool writeWorkloadBitmap(bool encoded, const char* path);

// The chart file a download sends: drawn anew (encoded, at |path|) when no
// drawing was made yet or more than 100 ticks have passed since the last
// one at |now|, so downloads in quick succession share one drawing. True
// when it drew; |*written| (may be null) tells whether that drawing reached
// the file.
bool refreshWorkloadBitmap(uint64_t now, const char* path, bool* written = nullptr);
// Forgets the last drawing's time (the next refresh draws).
void forgetWorkloadDrawing();

}  // namespace zeq

#endif  // ZEQ_CORE_WORKLOAD_BITMAP_H_
