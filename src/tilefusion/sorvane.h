// Tile fusion: denoises a burst of RAW frames by aligning them to one of them and merging them in
// overlapping tiles, each only as far as it agrees with the reference within the noise.
//
// It works in the caller's planes. After a run the merged frame is input[0] inside `croprect`, with
// the ISP gain applied and the samples outside as they were; input[1] holds a copy of it, and the
// other frames hold intermediate data.
#pragma once

#include <cstdint>

#include "imgcore/ovra_image.h"

namespace zephyl {

inline constexpr int ZQ_SORVANE_MaxInput = 16;
inline constexpr int kSorvaneDefaultTileSize = 32;

enum SorvaneVerbose : int { kSorvaneDetails = 1, kSorvaneTimings = 2 };

enum SorvaneStep : int {
  kSorvaneFusion = 1,
  kSorvaneLensShading = 2,
  kSorvaneAiDenoise = 4,
  kSorvaneToneMapping = 8,
};

struct SorvaneAiRecord;

struct SorvaneDesc {
  int64_t reservedHead;
  int verbose;    // SorvaneVerbose bits
  int spatial;    // nonzero: one weight a tile; 0: one for each DCT coefficient
  int tilesize;   // of the alignment: 16, 32 or 64
  int stepmask;   // SorvaneStep bits
  float csvar;    // strength: multiplies the modelled noise variance
  float bdlarge;  // how much more noise the corners are assumed to have than the centre
  int chkcount;
  int chktime;        // budget in ms; frames not aligned and weighted within it are left out
  int blacklevel[4];  // by Bayer position; the first is used for all
  int whitelevel[4];  // one that is not above black becomes the bit depth's
  float wbbgr[3];     // white-balance gains: blue, green, red
  float ispgain;      // the run raises it in the darkest scenes of some camera modes
  float sensorgain;
  float adrcgain;
  float shutter;
  float luxindex;
  int scenemode;
  int camerastate;
  int cameramode;
  int facecnt;
  int count;   // frames in `input`; afterwards, the frames that were merged
  int idxref;  // the reference, or -k for the sharpest of the first k + 1; afterwards, the choice
  OvraImage input[ZQ_SORVANE_MaxInput];  // RAW frames of one size and pitch
  OvraImage reservedImage;
  OvraRect croprect;   // result: the valid area of input[0]
  OvraImage lsctable;  // four planes of float gains, red first; ignored when a side is below 3
  int stageno;
  int64_t stagetick;
  int64_t elapsed;
  SorvaneAiRecord* airecord;
  int64_t reservedTail[7];
};

// Writes the defaults. Pair it with zq_sorvane_release.
Status zq_sorvane_initialize(SorvaneDesc* md);

// Resizes the process-wide zq pool; negative means one thread for each processor.
void zq_sorvane_set_num_threads(int n);

// kBadArgument, with errno EINVAL and the frames untouched, when a parameter is refused.
Status zq_sorvane_run(SorvaneDesc* md);

// Whether the fusion of frames of this size has room for four alignment tiles of `tilesize` across
// its crop, as its check demands.
bool SorvaneFusionFits(int width, int height, int tilesize);

Status zq_sorvane_release(SorvaneDesc* md);

}  // namespace zephyl
