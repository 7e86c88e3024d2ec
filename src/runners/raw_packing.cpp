#include "runners/raw_packing.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace zephyl {
namespace {

constexpr int kMostPadding = 48;  // sensor pixels on each side of a large enough mosaic
constexpr int kMostMirror = 100;
constexpr int kKnownPatterns = 4;  // 0 BGGR, 1 RGGB, 2 GRBG, 3 GBRG

constexpr int kGreenFirstModels[] = {3451, 3364};

// By pattern code, the shift that brings it to R, Gr, Gb, B, and the one that brings it to Gr, R,
// B, Gb.
constexpr PhaseShift kRedFirstShift[kKnownPatterns] = {{1, 1}, {0, 0}, {1, 0}, {0, 1}};
constexpr PhaseShift kGreenFirstShift[kKnownPatterns] = {{0, 1}, {1, 0}, {0, 0}, {1, 1}};

// Folds any index into [0, n) as a mirror that does not repeat the edge, which keeps the parity
// of the index and so the Bayer phase.
int reflect(int i, int n) {
  if (n == 1) return 0;
  const int period = 2 * (n - 1);
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - i;
}

// Where the frame's first column (or row) goes in the mosaic, and how far the mirror reaches
// beyond each side, for one direction: frame side n, mosaic side p and phase shift s.
struct Padding {
  int before;
  int after;
};

Padding padding(int n, int p, int shift) {
  const int extra = p - n;
  const int half = extra / 2;
  const int a = half - shift;
  const int m = (half - 2 * shift) % 4;
  Padding pad{};
  pad.before = a < kMostPadding ? a + m : kMostPadding - shift;
  pad.after = extra - a < kMostPadding ? extra - a - m : kMostPadding + shift;
  // A padding of -1 becomes 1, not 0, which would flip the phase; and neither side may leave the
  // mosaic.
  if (pad.before < 0) pad.before += 2;
  while (pad.before + n > p && pad.before >= 2) pad.before -= 2;
  pad.after = std::clamp(pad.after, 0, p - n - pad.before);
  return pad;
}

}  // namespace

RawPacking rawPacking(int modelId, int bayerCode) {
  if (std::find(std::begin(kGreenFirstModels), std::end(kGreenFirstModels), modelId) !=
      std::end(kGreenFirstModels))
    return RawPacking::kGreenFirst;
  return bayerCode >= kKnownPatterns ? RawPacking::kUnknownPattern : RawPacking::kRedFirst;
}

std::array<float, 4> rawSiteGains(RawPacking packing, float gainR, float gainG, float gainB) {
  if (packing == RawPacking::kGreenFirst) return {gainG, gainR, gainB, gainG};
  return {gainR, gainG, gainG, gainB};
}

PhaseShift rawPhaseShift(RawPacking packing, int bayerCode) {
  if (bayerCode < 0 || bayerCode >= kKnownPatterns) return {0, 0};
  return packing == RawPacking::kGreenFirst ? kGreenFirstShift[bayerCode]
                                            : kRedFirstShift[bayerCode];
}

int MosaicAxis::source(int i) const {
  return i >= 0 && i < extent ? origin + reflect(i - offset, count) : -1;
}

MosaicMap mapBayer(int w, int h, int pw, int ph, PhaseShift shift) {
  const int xs = shift.x, ys = shift.y;
  MosaicMap map;
  if (pw != w && ph != h) {
    const Padding across = padding(w, pw, xs);
    const Padding down = padding(h, ph, ys);
    map.across = {across.before, 0, w, across.before + w + across.after};
    map.down = {down.before, 0, h, down.before + h + down.after};
    map.placement = {true, across.before, down.before};
    return map;
  }
  const int n = w - xs, rows = h - ys;
  map.across = {0, xs, n, n + std::min({xs + pw - w, kMostMirror, pw - n})};
  map.down = {0, ys, rows, rows + std::min({ys + ph - h, kMostMirror, ph - rows})};
  map.placement = {false, -xs, -ys};
  return map;
}

MosaicPlacement padBayer(const uint16_t* frame, int w, int h, uint16_t* mosaic, int pw, int ph,
                         PhaseShift shift) {
  const int xs = shift.x, ys = shift.y;
  const auto row = [&](int y) { return mosaic + static_cast<size_t>(y) * pw; };
  const auto frameRow = [&](int y) { return frame + static_cast<size_t>(y) * w; };

  if (pw != w && ph != h) {
    const Padding across = padding(w, pw, xs);
    const Padding down = padding(h, ph, ys);
    const int left = across.before, top = down.before;
    for (int y = 0; y < h; ++y) {
      uint16_t* to = row(top + y);
      const uint16_t* from = frameRow(y);
      std::memcpy(to + left, from, sizeof(uint16_t) * w);
      for (int k = 0; k < left; ++k) to[left - 1 - k] = from[reflect(1 + k, w)];
      for (int k = 0; k < across.after; ++k) to[left + w + k] = from[reflect(w - 2 - k, w)];
    }
    const size_t line = sizeof(uint16_t) * pw;
    for (int k = 0; k < top; ++k) std::memcpy(row(top - 1 - k), row(top + reflect(1 + k, h)), line);
    for (int k = 0; k < down.after; ++k) {
      std::memcpy(row(top + h + k), row(top + reflect(h - 2 - k, h)), line);
    }
    return {true, left, top};
  }
  // A side that fills the mosaic exactly: drop the shifted rows and columns, mirror the rest.
  const int n = w - xs, rows = h - ys;
  const int right = std::min({xs + pw - w, kMostMirror, pw - n});
  for (int y = 0; y < rows; ++y) {
    uint16_t* to = row(y);
    std::memcpy(to, frameRow(ys + y) + xs, sizeof(uint16_t) * n);
    for (int k = 0; k < right; ++k) to[n + k] = to[reflect(n - 2 - k, n)];
  }
  const int below = std::min({ys + ph - h, kMostMirror, ph - rows});
  for (int k = 0; k < below; ++k) {
    std::memcpy(row(rows + k), row(reflect(rows - 2 - k, rows)), sizeof(uint16_t) * pw);
  }
  return {false, -xs, -ys};
}

void cropBayer(const uint16_t* mosaic, int pw, const MosaicPlacement& placement, uint16_t* frame,
               int w, int h) {
  if (placement.padded) {
    for (int y = 0; y < h; ++y) {
      std::memcpy(frame + static_cast<size_t>(y) * w,
                  mosaic + static_cast<size_t>(placement.top + y) * pw + placement.left,
                  sizeof(uint16_t) * w);
    }
    return;
  }
  const int xs = -placement.left, ys = -placement.top;
  for (int y = 0; y < h - ys; ++y) {
    std::memcpy(frame + static_cast<size_t>(ys + y) * w + xs, mosaic + static_cast<size_t>(y) * pw,
                sizeof(uint16_t) * (w - xs));
  }
}

}  // namespace zephyl
