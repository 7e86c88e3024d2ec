// The colour-format converter: runs one kernel of color_kernels.h in bands of rows on a pool of its
// own. A converter serves one run at a time.
#pragma once

#include <memory>

#include "imgcore/color_kernels.h"

namespace zephyl {

struct ColorConv;

// Null when the pool or the record cannot be made. Offline processors are on while it lives.
ColorConv* ColorConv_Create(void* manager);
Status ColorConv_Destroy(void* manager, ColorConv* converter);

// The slot of the two images' formats, or -1.
int ColorConv_SelectKernel(const OvraImage* src, const OvraImage* dst);

// kOutOfRange for an unsupported pair of formats or sizes that differ. The low byte of *pAlpha
// (null means 255) becomes the alpha of a four-byte destination.
Status ColorConv_Run(ColorConv* converter, const OvraImage* src, OvraImage* dst, const int* pAlpha);

struct ColorConvDeleter {
  void* manager = nullptr;
  void operator()(ColorConv* converter) const { ColorConv_Destroy(manager, converter); }
};
using OwnedColorConv = std::unique_ptr<ColorConv, ColorConvDeleter>;

}  // namespace zephyl
