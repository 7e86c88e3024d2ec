// How the RAW denoiser lays a Bayer frame out for its network: the packing mode of a model and
// pattern, the gain of each site of a quad, and the padding of the frame into a mosaic whose
// phase is the one the network was trained on (and the crop that undoes it).
#pragma once

#include <array>
#include <cstdint>

namespace zephyl {

// Normally the network sees R, Gr, Gb, B in each quad; some models see Gr, R, B, Gb. A pattern
// code this library does not know is taken in its own phase.
enum class RawPacking : int32_t {
  kRedFirst = 1,
  kGreenFirst = 2,
  kUnknownPattern = 5,
};

RawPacking rawPacking(int modelId, int bayerCode);

// The gains of the quad's sites (y, x), (y, x + 1), (y + 1, x), (y + 1, x + 1).
std::array<float, 4> rawSiteGains(RawPacking packing, float gainR, float gainG, float gainB);

// The columns (x) and rows (y) to move the frame by so that its pattern takes the network's phase.
struct PhaseShift {
  int x;
  int y;
};
PhaseShift rawPhaseShift(RawPacking packing, int bayerCode);

// Where a padding left the frame in the mosaic. When `padded`, frame pixel (y, x) sits at
// mosaic (top + y, left + x); otherwise the first -top rows and -left columns were dropped and
// frame pixel (y, x) sits at (y + top, x + left).
struct MosaicPlacement {
  bool padded = false;
  int left = 0;
  int top = 0;
};

// Where the samples of a padded mosaic come from along one axis, so that a tile can be read from
// the frame itself: mosaic index i below `extent` holds frame index origin + reflect(i - offset)
// (a mirror over `count` frame indices that keeps the phase), every later one zero. The crop takes
// mosaic indices offset to offset + count - 1 back to frame indices origin onwards.
struct MosaicAxis {
  int offset = 0;
  int origin = 0;
  int count = 1;
  int extent = 0;

  // The frame index of mosaic index i, or -1 where the mosaic holds zero.
  int source(int i) const;
  // The frame index that the crop gives mosaic index i, or -1 where it gives none.
  int target(int i) const {
    const int k = i - offset;
    return k >= 0 && k < count ? origin + k : -1;
  }
};

// How padBayer lays a w x h frame into a pw x ph mosaic, without making the mosaic.
struct MosaicMap {
  MosaicAxis across;
  MosaicAxis down;
  MosaicPlacement placement;
};
MosaicMap mapBayer(int w, int h, int pw, int ph, PhaseShift shift);

// Pads a w x h frame into a zeroed pw x ph mosaic (pw >= w, ph >= h): the frame at a place of the
// right phase, mirrored on every side (a mirror that keeps the phase), and zero beyond the reach
// of the mirror.
MosaicPlacement padBayer(const uint16_t* frame, int w, int h, uint16_t* mosaic, int pw, int ph,
                         PhaseShift shift);

// Copies the frame's part of the mosaic back over it; samples that the padding dropped keep their
// values.
void cropBayer(const uint16_t* mosaic, int pw, const MosaicPlacement& placement, uint16_t* frame,
               int w, int h);

}  // namespace zephyl
