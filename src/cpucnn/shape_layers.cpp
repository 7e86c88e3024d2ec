// Layers that move values without arithmetic: concatenation, slicing, flattening, reshaping,
// permuting the axes and shuffling channel groups.
#include <algorithm>
#include <vector>

#include "cpucnn/layers.h"

namespace zephyl::cpucnn {
namespace {

// Copies floats between images of different layout, leaving their values unchanged. Concatenation
// and slicing share joins, movePart and extent, and differ only in which side is the whole and in
// the direction of the copy. Their shape rules live in checkConcat and checkSlice, which must pass
// before the forward functions run, since those test only pointers. Flattening, reshaping,
// permuting and shuffling check their own shapes on each run. Offsets within a plane count rows of
// iImgWth floats, and padding behind a plane is not part of the image's values.
constexpr uint32_t kConcatBad = 644;
constexpr uint32_t kSliceNull = 659;

// Each code is the dimension count times 256 plus the axis index: 769 is 3 * 256 + 1, the second
// axis of a three-dimensional image.
enum Axis : int32_t {
  kVector = 256,
  kRows2d = 512,
  kCols2d = 513,
  kChannels = 768,
  kHeight = 769,
  kWidth = 770,
};

// The first factor is widened so the whole product is computed in 64 bits. Padding is not counted.
int64_t elements(const DravikImg& img) { return int64_t{img.iImgChnl} * img.iImgHgt * img.iImgWth; }

// The images joined along `axis` must be the whole: the joined extent adds up, the others agree.
bool joins(const DravikImg& whole, const std::vector<DravikImg>& parts, int32_t axis) {
  // Kept in 64 bits so that many parts cannot wrap the sum round to a matching extent.
  int64_t sum = 0;
  for (const DravikImg& part : parts) {
    switch (axis) {
      case kVector:
        sum += part.iImgWth;
        break;
      case kChannels:
        if (part.iImgHgt != whole.iImgHgt || part.iImgWth != whole.iImgWth) return false;
        sum += part.iImgChnl;
        break;
      case kHeight:
      case kRows2d:
        if (part.iImgChnl != whole.iImgChnl || part.iImgWth != whole.iImgWth) return false;
        sum += part.iImgHgt;
        break;
      case kWidth:
      case kCols2d:
        if (part.iImgChnl != whole.iImgChnl || part.iImgHgt != whole.iImgHgt) return false;
        sum += part.iImgWth;
        break;
      default:
        // An unknown axis is refused at the first part, so with parts present the default of the
        // second switch only sees the two width axes.
        return false;
    }
  }
  switch (axis) {
    case kVector:
      return sum == whole.iImgWth;
    case kChannels:
      return sum == whole.iImgChnl;
    case kHeight:
    case kRows2d:
      return sum == whole.iImgHgt;
    default:
      return sum == whole.iImgWth;
  }
}

// Copies `part` into or out of `whole` at `offset` along the axis; `into` chooses the direction.
void movePart(const DravikImg& whole, const DravikImg& part, int32_t axis, int offset, bool into) {
  // `w` is the whole's side and `p` the part's. The images are const, but that covers the record
  // and not the floats it points to, so either side can be written.
  const auto move = [into](float* w, float* p, int64_t n) {
    if (into)
      std::copy_n(p, n, w);
    else
      std::copy_n(w, n, p);
  };
  switch (axis) {
    case kVector:
      move(whole.pfImgData + offset, part.pfImgData, part.iImgWth);
      break;
    case kChannels:
      // Copies plane by plane, because the pitches of the two images may differ.
      for (int c = 0; c < part.iImgChnl; ++c)
        move(whole.plane(offset + c), part.plane(c), part.planeSize());
      break;
    case kHeight:
    case kRows2d:
      // Rows of one plane are consecutive, so the part's plane fits as a single run starting
      // `offset` rows down.
      for (int c = 0; c < part.iImgChnl; ++c)
        move(whole.plane(c) + int64_t{offset} * whole.iImgWth, part.plane(c), part.planeSize());
      break;
    default:
      // Joined along the width, the parts alternate within every row, so each row is copied on its
      // own. For widths 2 and 3 in a whole of 5, row y of the second part starts at y * 5 + 2.
      for (int c = 0; c < part.iImgChnl; ++c)
        for (int y = 0; y < part.iImgHgt; ++y)
          move(whole.plane(c) + int64_t{y} * whole.iImgWth + offset,
               part.plane(c) + int64_t{y} * part.iImgWth, part.iImgWth);
  }
}

// How far the offset advances after a part. It must measure the same axis movePart copies along,
// or the next part would overlap or leave a gap.
int extent(const DravikImg& part, int32_t axis) {
  switch (axis) {
    case kChannels:
      return part.iImgChnl;
    case kHeight:
    case kRows2d:
      return part.iImgHgt;
    default:
      return part.iImgWth;
  }
}

// Which axis codes go with which dimensions.
bool axisFits(int dim, int32_t axis) {
  if (dim == 1) return axis == kVector;
  if (dim == 2) return axis == kRows2d || axis == kCols2d;
  if (dim == 3) return axis == kChannels || axis == kHeight || axis == kWidth;
  return false;
}

}  // namespace

// The first input's dimension count decides which axis codes are accepted. dvConcat does not
// repeat this test and would copy outside the output if the extents did not add up.
uint32_t checkConcat(const DravikLayer& layer) {
  const int32_t axis = layer.i(0);
  if (!axisFits(layer.in[0].iImgDim, axis) || !joins(layer.out[0], layer.in, axis)) {
    DV_LOG("iAxis: %d\n", axis);
    return kErrLayer;
  }
  return kOk;
}

// The same rule as for concatenation with the roles exchanged: here the input is the whole and the
// outputs are its parts.
uint32_t checkSlice(const DravikLayer& layer) {
  const int32_t axis = layer.i(0);
  if (!axisFits(layer.in[0].iImgDim, axis) || !joins(layer.in[0], layer.out, axis)) {
    DV_LOG("Dims: %d,  Axis: %d\n", layer.in[0].iImgDim, axis);
    return kErrLayer;
  }
  return kOk;
}

namespace {

uint32_t dvConcat(const std::vector<DravikImg>& parts, int32_t iConcatAxis, const DravikImg& out) {
  int offset = 0;
  for (const DravikImg& part : parts) {
    // Tested part by part, so earlier parts have already been copied when a later one turns out to
    // be null.
    if (part.pfImgData == nullptr || out.pfImgData == nullptr) return kConcatBad;
    movePart(out, part, iConcatAxis, offset, true);
    // Parts lie in list order: with 2 and 3 channels, the second starts at channel 2.
    offset += extent(part, iConcatAxis);
  }
  return kOk;
}

uint32_t dvSlice(const DravikImg& in, int32_t iSliceAxis, const std::vector<DravikImg>& parts) {
  int offset = 0;
  for (const DravikImg& part : parts) {
    if (part.pfImgData == nullptr || in.pfImgData == nullptr) return kSliceNull;
    movePart(in, part, iSliceAxis, offset, false);
    offset += extent(part, iSliceAxis);
  }
  return kOk;
}

// The failing code is logged as the layers log theirs.
uint32_t logged(uint32_t code) {
  if (code != kOk) DV_LOG("%x \n", code);
  return code;
}

}  // namespace

uint32_t dvConcatLayerFwd(DravikLayer& layer) {
  return logged(dvConcat(layer.in, layer.i(0), layer.out[0]));
}

uint32_t dvSliceLayerFwd(DravikLayer& layer) {
  return logged(dvSlice(layer.in[0], layer.i(0), layer.out));
}

namespace {

// The three accepted axis pairs lead to the same copy; the axes are only validated, and the
// result's shape is whatever the output image already has.
uint32_t dvFlatten(const DravikImg& in, int32_t iFlattenAxis, int32_t iFlattenEndAxis,
                   DravikImg& out) {
  uint32_t code = kOk;
  const int32_t axis = iFlattenAxis, end = iFlattenEndAxis;
  if (in.pfImgData == nullptr || out.pfImgData == nullptr) {
    code = 803;
  } else if (!((axis == 0 && end == 1) || (axis == 0 && end == 2) || (axis == 1 && end == 2))) {
    DV_LOG("iAxis: %d, iEndAxis: %d\n", axis, end);
    code = 804;
  } else if (elements(in) > int64_t{out.iImgChnl} * out.iImgPitch) {
    code = 804;
  } else {
    // Packs the planes without their padding. Two planes of 3 x 4 land at floats 0 and 12, even if
    // the input's pitch is 16.
    for (int c = 0; c < in.iImgChnl; ++c)
      std::copy_n(in.plane(c), in.planeSize(), out.pfImgData + c * in.planeSize());
  }
  return code;
}

}  // namespace

uint32_t dvFlattenLayerFwd(DravikLayer& layer) {
  return logged(dvFlatten(layer.in[0], layer.i(0), layer.i(1), layer.out[0]));
}

namespace {

uint32_t dvReshape(const DravikImg& in, DravikImg& out) {
  if (in.pfImgData == nullptr || out.pfImgData == nullptr) return 851;
  // Input and output may not share a buffer, because the runs are copied straight across without a
  // temporary.
  if (in.pfImgData == out.pfImgData) return 852;
  // Equal products alone do not rule out negative extents, so the channel counts are tested
  // separately.
  if (elements(in) != elements(out) || in.iImgChnl < 0 || out.iImgChnl < 0) {
    DV_LOG("Error: Reshape iInCh*iInH*iInW != iOutCh*iOutH*iOutW.\n");
    return 852;
  }
  // A vector must have one channel and one row, and a two-dimensional image one channel. Other
  // dimension counts pass.
  const auto flat = [](const DravikImg& img) {
    return img.iImgDim == 1 ? img.iImgChnl == 1 && img.iImgHgt == 1
                            : img.iImgDim != 2 || img.iImgChnl == 1;
  };
  if (!flat(in) || !flat(out)) {
    DV_LOG("Error: The dimension and channel of the reshape layer.\n");
    return 852;
  }
  // Value i in channel, row, column order sits at plane i / (H x W) of either side; the copy
  // moves the runs that stay inside one plane of both, so no dense copy of the input is needed
  // and the layer has no allocation to fail.
  const int64_t total = elements(in), inPlane = in.planeSize(), outPlane = out.planeSize();
  // Going from 2 planes of 6 to 3 planes of 4, the runs are 4, 2, 2 and 4 floats. An empty image
  // has a total of 0, so the remainder by an empty plane is never evaluated.
  for (int64_t i = 0; i < total;) {
    const int64_t inAt = i % inPlane, outAt = i % outPlane;
    const int64_t run = std::min(inPlane - inAt, outPlane - outAt);
    std::copy_n(in.plane(static_cast<int>(i / inPlane)) + inAt, run,
                out.plane(static_cast<int>(i / outPlane)) + outAt);
    i += run;
  }
  return kOk;
}

}  // namespace

// Reshape returns its code without the layers' line.
uint32_t dvReshapeLayerFwd(DravikLayer& layer) { return dvReshape(layer.in[0], layer.out[0]); }

namespace {

// Walks the input in storage order and scatters each value to its permuted place.
uint32_t dvPermute(const DravikImg& in, int32_t iPermuteOrder, DravikImg& out) {
  const int32_t order = iPermuteOrder;
  uint32_t code = kOk;
  // The output's planes, rows and row elements: which input axis each is, by order.
  static constexpr int kAxes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                      {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  if (in.pfImgData == nullptr || out.pfImgData == nullptr) {
    code = 771;
  } else if (order < 0 || order > 5) {
    DV_LOG("premute op not supported \n");
    code = 772;
  } else {
    const int size[3] = {in.iImgChnl, in.iImgHgt, in.iImgWth};
    const int* axes = kAxes[order];
    // The output must already have the permuted shape, since the writes below are computed from
    // the input's extents.
    if (out.iImgChnl != size[axes[0]] || out.iImgHgt != size[axes[1]] ||
        out.iImgWth != size[axes[2]]) {
      code = 772;
    } else {
      for (int c = 0; c < in.iImgChnl; ++c)
        for (int h = 0; h < in.iImgHgt; ++h)
          for (int w = 0; w < in.iImgWth; ++w) {
            // Order 3 uses axes {1, 2, 0}: an input of 3 x 4 x 5 becomes 4 x 5 x 3, and the value
            // at c = 2, h = 1, w = 3 goes to plane 1, row 3, column 2.
            const int at[3] = {c, h, w};
            out.plane(at[axes[0]])[int64_t{at[axes[1]]} * out.iImgWth + at[axes[2]]] =
                in.plane(c)[int64_t{h} * in.iImgWth + w];
          }
    }
  }
  return code;
}

}  // namespace

uint32_t dvPermuteLayerFwd(DravikLayer& layer) {
  return logged(dvPermute(layer.in[0], layer.i(0), layer.out[0]));
}

namespace {

uint32_t dvShuffleChannel(const DravikImg& in, int32_t iGroup, DravikImg& out) {
  const int32_t groups = iGroup;
  uint32_t code = kOk;
  // Must come first, because the next test takes a remainder by the group count.
  if (groups < 1) {
    // No group divides the channels; fewer than none would shuffle nothing and leave the output
    // unwritten, so they are refused as well.
    if (groups == 0) DV_LOG("group number error  \n");
    code = 100;
  } else if (in.iImgChnl % groups != 0 || out.iImgChnl != in.iImgChnl ||
             out.iImgPitch < in.iImgPitch) {
    DV_LOG("group number error  \n");
    code = 100;
  } else if (in.pfImgData == nullptr || out.pfImgData == nullptr) {
    code = 100;
  } else {
    const int k = in.iImgChnl / groups;
    // With 6 channels in 2 groups k is 3, and the output planes hold input channels 0, 3, 1, 4, 2,
    // 5. Whole pitches are copied, padding included, so the output's pitch must be at least the
    // input's.
    for (int g = 0; g < groups; ++g)
      for (int i = 0; i < k; ++i)
        std::copy_n(in.plane(g * k + i), in.iImgPitch, out.plane(i * groups + g));
  }
  return code;
}

}  // namespace

uint32_t dvShuffleChannelLayerFwd(DravikLayer& layer) {
  return logged(dvShuffleChannel(layer.in[0], layer.i(0), layer.out[0]));
}

}  // namespace zephyl::cpucnn
