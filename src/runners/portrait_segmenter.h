// The portrait segmenter: runs a built-in segmentation model, named by its id, on the GPU and gives
// a soft 8-bit mask of the model's working size. It logs nothing. One call at a time for a handle.
#pragma once

#include <cstdint>

#include "imgcore/status.h"
#include "zephyl/zephyl.h"

namespace zephyl {

inline constexpr Status kQsegNoModel = 12;

// Unlike an OvraRect it includes its right column and its bottom row.
struct QsegRect {
  int32_t left, top, right, bottom;
  constexpr int width() const { return right - left + 1; }
  constexpr int height() const { return bottom - top + 1; }
  bool operator==(const QsegRect&) const = default;
};

struct QsegVersion {
  int32_t major, minor, build, revision;
  const char* version;
  const char* date;
  const char* notice;
};

struct QsegEngine;

void QSEG_GetVersion(QsegVersion* version);

// `*handle` must be null, and stays so after a failure. Models 23, 97 and 5070 are built in; the
// other ids from 1 to 9999 give kQsegNoModel. The manager must outlive the handle.
Status QSEG_Init(void* manager, int32_t modelId, QsegEngine** handle);

// Sets `*handle` to null.
void QSEG_Uninit(QsegEngine** handle);

// The size of the mask, and the number of the network's output channels.
Status QSEG_GetSegWHC(const QsegEngine* handle, int32_t* width, int32_t* height, int32_t* channels);

// Crops `source` (BGR, gray or two-plane 4:2:0; a null `crop` takes all), scales it to the
// network's size and turns it clockwise by `rotation` degrees. `input` receives packed B, G, R
// bytes, or gray ones from a gray source. `mode` is 0 for bilinear scaling, 1 for area averaging.
Status QSEG_PreProcess(QsegEngine* handle, const OvraImage* source, const QsegRect* crop,
                       uint32_t rotation, uint8_t* input, uint8_t mode);

// Runs the model on a prepared input. The built-in models write one plane, 255 for a person.
Status QSEG_DoSegment_SoftMaskOut(QsegEngine* handle, const uint8_t* input, uint8_t* mask);

}  // namespace zephyl
