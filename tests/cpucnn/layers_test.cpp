// Every layer type in a net of its own, read from a real proto and run by the engine, against
// the layer's formula in double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "cpucnn/layers.h"
#include "layer_cases.h"
#include "platform/android_log.h"

namespace zephyl::cpucnn::test {
namespace {

Tensor sized(int c, int h, int w, int dim = 3) { return {0, dim, c, h, w}; }
std::vector<float> convFields(int kh, int kw, int sh, int sw, int d, bool bias, int group, int pad,
                              int padType = 0, int padValue = 0, int dw = -1) {
  return {float(kh),       float(kw),
          float(sh),       float(sw),
          float(d),        float(dw < 0 ? d : dw),
          float(bias),     float(group),
          float(pad),      float(pad),
          float(pad),      float(pad),
          float(padType),  float(pad > 0),
          float(padValue), 0};
}

Tensor conv(TestNet& t, const Tensor& in, int out, int kh, int kw, int sh, int sw, int d, bool bias,
            int group, int pad, int padType = 0, int padValue = 0, int dw = -1) {
  const int dwv = dw < 0 ? d : dw;
  const int ho = (in.h + 2 * pad - d * (kh - 1) - 1) / sh + 1,
            wo = (in.w + 2 * pad - dwv * (kw - 1) - 1) / sw + 1;
  std::vector<model::Param> params{
      {Block::kWeights, t.values(size_t(out) * in.c / group * kh * kw)}};
  if (bias) params.push_back({Block::kCounted, t.values(out)});
  return t.layer(kConv, convFields(kh, kw, sh, sw, d, bias, group, pad, padType, padValue, dw),
                 {in}, sized(out, ho, wo), params);
}

Tensor deconv(TestNet& t, const Tensor& in, int out, int k, int s, int d, int group, int crop) {
  const int full = s * (in.h - 1) + d * (k - 1) + 1, fullW = s * (in.w - 1) + d * (k - 1) + 1;
  return t.layer(kDeconv,
                 {float(k), float(k), float(s), float(s), float(d), float(d), 1, float(group),
                  float(crop), float(crop), float(crop), float(crop), float(crop > 0)},
                 {in}, sized(out, full - 2 * crop, fullW - 2 * crop),
                 {{Block::kWeights, t.values(size_t(in.c) * out / group * k * k)},
                  {Block::kCounted, t.values(out)}});
}

Tensor pool(TestNet& t, const Tensor& in, int kh, int kw, int sh, int sw, int method, int pad,
            Tensor out) {
  return t.layer(kPooling,
                 {float(sw), float(sh), float(kw), float(kh), 0, float(pad), float(pad), float(pad),
                  float(pad), 0, float(pad > 0), float(method)},
                 {in}, out);
}

// Which value a window gives.
constexpr int kMaxMethod = 0, kAverageMethod = 1;

// A pooling record's pads: top, bottom, left, right and the border type (1 replicates).
struct PoolPads {
  int top = 0, bottom = 0, left = 0, right = 0, type = 0;
};

Tensor pooling(TestNet& t, const Tensor& in, int kh, int kw, int sh, int sw, int method,
               PoolPads pads, Tensor out) {
  const bool given = pads.top != 0 || pads.bottom != 0 || pads.left != 0 || pads.right != 0;
  return t.layer(
      kPooling,
      {float(sw), float(sh), float(kw), float(kh), 0, float(pads.top), float(pads.bottom),
       float(pads.left), float(pads.right), float(pads.type), float(given), float(method)},
      {in}, out);
}

// An input of values from -5 to -1: no maximum over it can come from a zero.
Tensor negativeInput(TestNet& t, int c, int h, int w) {
  const Tensor in = t.input(c, h, w);
  for (float& v : t.inputs.back().data) v -= 3;
  return in;
}

struct PoolShape {
  int kh, kw, sh, sw, method, h, w, oh, ow;
};
constexpr PoolShape kPoolShapesWithKernels[] = {
    {3, 3, 1, 1, kAverageMethod, 6, 7, 4, 5},
    {5, 4, 4, 4, kAverageMethod, 14, 13, 4, 4},
    {2, 2, 2, 2, kMaxMethod, 5, 7, 3, 4},
    {5, 5, 1, 1, kMaxMethod, 7, 8, 3, 4},
};
constexpr PoolShape kPoolShapesBeside[] = {
    {3, 2, 1, 1, kMaxMethod, 6, 7, 4, 6},
    {3, 3, 1, 2, kMaxMethod, 6, 9, 4, 4},
    {5, 5, 4, 4, kAverageMethod, 13, 13, 3, 3},
    {2, 3, 2, 1, kMaxMethod, 7, 6, 4, 4},
};
template <size_t N>
void poolShapes(TestNet& t, const PoolShape (&shapes)[N]) {
  for (const PoolShape& s : shapes)
    t.output(pooling(t, negativeInput(t, 2, s.h, s.w), s.kh, s.kw, s.sh, s.sw, s.method, {},
                     {0, 3, 2, s.oh, s.ow}));
}

// A deconvolution with every field of its own per axis: kernel, stride, dilation and the four
// crops, which apply when `term` is 1.
struct DeconvShape {
  int kh, kw, sh, sw, dh, dw;
};
Tensor deconvolution(TestNet& t, const Tensor& in, int out, DeconvShape k, int group = 1,
                     PoolPads crop = {}, int term = 1) {
  const bool cropped = term == 1;
  const int full = k.sh * (in.h - 1) + k.dh * (k.kh - 1) + 1,
            fullW = k.sw * (in.w - 1) + k.dw * (k.kw - 1) + 1;
  return t.layer(kDeconv,
                 {float(k.kh), float(k.kw), float(k.sh), float(k.sw), float(k.dh), float(k.dw), 1,
                  float(group), float(crop.top), float(crop.bottom), float(crop.left),
                  float(crop.right), float(term)},
                 {in},
                 sized(out, cropped ? full - crop.top - crop.bottom : full,
                       cropped ? fullW - crop.left - crop.right : fullW),
                 {{Block::kWeights, t.values(size_t(in.c) * out / group * k.kh * k.kw)},
                  {Block::kCounted, t.values(out)}});
}

struct Case {
  const char* name;
  std::function<void(TestNet&)> build;
  int framework = kFrameworkCaffe;
  double tolerance = 2e-6;  // of the largest value
};

// The sigmoid's reciprocal is an 8-bit estimate refined once.
constexpr double kSigmoidTolerance = 3e-5;

const Case kCases[] = {
    {"conv3x3",
     [](TestNet& t) { t.output(conv(t, t.input(3, 9, 11), 5, 3, 3, 1, 1, 1, true, 1, 1)); }},
    {"conv5x5GroupsStride2",
     [](TestNet& t) { t.output(conv(t, t.input(4, 13, 10), 6, 5, 5, 2, 2, 1, true, 2, 2)); }},
    {"conv3x3Stride2",
     [](TestNet& t) { t.output(conv(t, t.input(3, 12, 9), 7, 3, 3, 2, 2, 1, false, 1, 1)); }},
    {"conv1x1",
     [](TestNet& t) { t.output(conv(t, t.input(9, 5, 7), 5, 1, 1, 1, 1, 1, true, 1, 0)); }},
    {"conv1x1Stride2",
     [](TestNet& t) { t.output(conv(t, t.input(3, 5, 5), 2, 1, 1, 2, 2, 1, true, 1, 0)); }},
    {"conv2x2",
     [](TestNet& t) { t.output(conv(t, t.input(2, 6, 5), 3, 2, 2, 1, 1, 1, true, 1, 0)); }},
    {"conv4x4Stride4",
     [](TestNet& t) { t.output(conv(t, t.input(2, 12, 8), 3, 4, 4, 4, 4, 1, true, 1, 0)); }},
    {"conv7x7Stride2",
     [](TestNet& t) { t.output(conv(t, t.input(2, 15, 14), 3, 7, 7, 2, 2, 1, true, 1, 3)); }},
    {"conv3x3Dilation2",
     [](TestNet& t) { t.output(conv(t, t.input(2, 9, 9), 3, 3, 3, 1, 1, 2, true, 1, 2)); }},
    {"conv3x3Dilation4",
     [](TestNet& t) { t.output(conv(t, t.input(2, 9, 10), 3, 3, 3, 1, 1, 4, true, 1, 4)); }},
    {"conv3x3Dilation8",
     [](TestNet& t) { t.output(conv(t, t.input(2, 9, 10), 2, 3, 3, 1, 1, 8, true, 1, 8)); }},
    {"conv3x3Dilation3ByProduct",
     [](TestNet& t) { t.output(conv(t, t.input(2, 11, 9), 3, 3, 3, 1, 1, 3, true, 1, 3)); }},
    {"conv1x7",
     [](TestNet& t) { t.output(conv(t, t.input(3, 6, 12), 2, 1, 7, 1, 1, 1, true, 1, 0)); }},
    {"conv5x1",
     [](TestNet& t) { t.output(conv(t, t.input(3, 9, 4), 2, 5, 1, 1, 1, 1, true, 1, 0)); }},
    {"convStride2x1ByProduct",
     [](TestNet& t) {
       const Tensor in = t.input(2, 8, 7);
       t.output(t.layer(kConv, convFields(3, 3, 2, 1, 1, true, 1, 1), {in}, sized(3, 4, 7),
                        {{Block::kWeights, t.values(2 * 3 * 9)}, {Block::kCounted, t.values(3)}}));
     }},
    {"convStride1x2ByProduct",
     [](TestNet& t) { t.output(conv(t, t.input(2, 7, 9), 3, 3, 3, 1, 2, 1, true, 1, 1)); }},
    {"convMixedDilation",
     [](TestNet& t) {
       t.output(conv(t, t.input(2, 9, 9), 2, 3, 3, 1, 1, 2, true, 1, 2, 0, 0, 1));
     }},
    {"depthwiseStride2",
     [](TestNet& t) { t.output(conv(t, t.input(4, 10, 9), 4, 3, 3, 2, 2, 1, true, 4, 1)); }},
    {"convReplicatedBorder",
     [](TestNet& t) { t.output(conv(t, t.input(2, 6, 7), 2, 3, 3, 1, 1, 1, true, 1, 1, 1)); }},
    {"convConstantBorder",
     [](TestNet& t) { t.output(conv(t, t.input(2, 6, 7), 2, 3, 3, 1, 1, 1, true, 1, 2, 0, 3)); }},
    // Shapes next to those the engine has a kernel for (one axis, the stride or the dilation
    // off by one): each must reach a kernel that computes it, not its neighbour's.
    {"convShapesBesideTheKernels",
     [](TestNet& t) {
       const Tensor in = t.input(2, 13, 14);
       for (const auto& [kh, kw, s, d] :
            {std::array{1, 1, 3, 1}, std::array{3, 2, 1, 1}, std::array{2, 3, 1, 1},
             std::array{3, 3, 1, 5}, std::array{3, 3, 3, 1}})
         t.output(conv(t, in, 2, kh, kw, s, s, d, true, 1, 0));
     }},
    {"convShapesBesideTheKernelsLarger",
     [](TestNet& t) {
       const Tensor in = t.input(2, 13, 14);
       for (const auto& [kh, kw, s, d] :
            {std::array{5, 4, 4, 1}, std::array{4, 5, 4, 1}, std::array{4, 4, 5, 1},
             std::array{5, 5, 3, 1}, std::array{7, 7, 3, 1}})
         t.output(conv(t, in, 2, kh, kw, s, s, d, true, 1, 0));
     }},
    // The shapes with a kernel of their own that no case above reaches: the two dense ones at
    // stride 1 and the one-row and one-column kernels; each reads its own taps.
    {"convShapesOfTheirOwn",
     [](TestNet& t) {
       const Tensor in = t.input(3, 11, 13);
       for (const auto& [kh, kw] : {std::array{5, 5}, std::array{7, 7}, std::array{1, 3},
                                    std::array{3, 1}, std::array{1, 5}, std::array{7, 1}})
         t.output(conv(t, in, 3, kh, kw, 1, 1, 1, true, 1, 0));
     }},
    {"convGlobal",
     [](TestNet& t) {
       const Tensor in = t.input(5, 7, 7);
       std::vector<float> f = convFields(7, 7, 1, 1, 1, true, 1, 0);
       f[15] = 1;
       t.output(t.layer(kConv, f, {in}, sized(1, 1, 5, 1),
                        {{Block::kWeights, t.values(5 * 5 * 49)}, {Block::kCounted, t.values(5)}}));
     }},
    // The same into an image of one value a plane: value c lands in plane c, and the record's
    // counts for such an output are its channels'.
    {"convGlobalToPlanes",
     [](TestNet& t) {
       const Tensor in = t.input(5, 7, 7);
       std::vector<float> f = convFields(7, 7, 1, 1, 1, true, 1, 0);
       f[15] = 1;
       t.output(t.layer(kConv, f, {in}, sized(5, 1, 1),
                        {{Block::kWeights, t.values(5 * 5 * 49)}, {Block::kCounted, t.values(5)}}));
     }},
    // Only 1 in the bias and global words switches them on: 2 is a plain convolution without a
    // bias block.
    {"convWordsOfTwo",
     [](TestNet& t) {
       const Tensor in = t.input(3, 5, 5);
       std::vector<float> f = convFields(3, 3, 1, 1, 1, false, 1, 0);
       f[6] = 2;
       f[15] = 2;
       t.output(t.layer(kConv, f, {in}, sized(2, 3, 3), {{Block::kWeights, t.values(2 * 3 * 9)}}));
     }},
    // A pointwise convolution of one channel may write a vector: its bias counts the channel.
    {"conv1x1IntoAVector",
     [](TestNet& t) {
       const Tensor in = t.input(3, 1, 6);
       t.output(t.layer(kConv, convFields(1, 1, 1, 1, 1, true, 1, 0), {in}, sized(1, 1, 6, 1),
                        {{Block::kWeights, t.values(3)}, {Block::kCounted, t.values(1)}}));
     }},
    {"deconv4x4Stride4",
     [](TestNet& t) { t.output(deconv(t, t.input(3, 3, 4), 2, 4, 4, 1, 1, 0)); }},
    {"deconv4x4Stride2Cropped",
     [](TestNet& t) { t.output(deconv(t, t.input(2, 6, 6), 3, 4, 2, 1, 1, 1)); }},
    {"deconv3x3Stride1",
     [](TestNet& t) { t.output(deconv(t, t.input(2, 5, 4), 2, 3, 1, 1, 1, 0)); }},
    {"deconv2x2Stride1ByProduct",
     [](TestNet& t) { t.output(deconv(t, t.input(3, 4, 5), 2, 2, 1, 1, 1, 0)); }},
    {"deconvDilation2Direct",
     [](TestNet& t) { t.output(deconv(t, t.input(2, 4, 4), 2, 3, 2, 2, 1, 0)); }},
    {"deconvGroups", [](TestNet& t) { t.output(deconv(t, t.input(4, 3, 3), 6, 3, 2, 1, 2, 0)); }},
    {"deconvTorchOrder",
     [](TestNet& t) { t.output(deconv(t, t.input(3, 3, 3), 2, 2, 1, 1, 1, 0)); }, kFrameworkTorch},
    {"deconvTorchOrderFixed",
     [](TestNet& t) { t.output(deconv(t, t.input(3, 3, 3), 2, 4, 4, 1, 1, 0)); }, kFrameworkTorch},
    // Every route with kernels, strides, dilations and crops that differ by axis.
    {"deconvDirectPerAxis",
     [](TestNet& t) {
       const Tensor in = t.input(2, 4, 5);
       t.output(deconvolution(t, in, 3, {3, 2, 2, 1, 2, 3}, 1, {}, 0));
       t.output(deconvolution(t, in, 3, {3, 3, 2, 3, 1, 2}, 1, {1, 0, 2, 1}));
       t.output(deconvolution(t, in, 2, {3, 3, 1, 2, 3, 1}, 1, {2, 1, 0, 1}));
     }},
    {"deconvByProductPerAxis",
     [](TestNet& t) {
       const Tensor in = t.input(2, 4, 5);
       t.output(deconvolution(t, in, 3, {2, 3, 1, 2, 1, 1}, 1, {0, 1, 1, 2}));
       t.output(deconvolution(t, in, 2, {3, 3, 1, 2, 1, 1}, 1, {}, 0));
       t.output(deconvolution(t, in, 2, {3, 2, 2, 2, 1, 1}, 1, {}, 0));
     }},
    {"deconvFixedKernels",
     [](TestNet& t) {
       const Tensor in = t.input(2, 3, 4);
       t.output(deconvolution(t, in, 3, {2, 2, 2, 2, 1, 1}, 1, {}, 0));
       t.output(deconvolution(t, in, 3, {4, 4, 1, 1, 1, 1}, 1, {}, 0));
     }},
    {"deconvGroupsCropped",
     [](TestNet& t) {
       const Tensor in = t.input(4, 3, 4);
       t.output(deconvolution(t, in, 6, {2, 3, 2, 1, 1, 1}, 2, {1, 1, 0, 2}));
       t.output(deconvolution(t, in, 6, {4, 4, 2, 2, 1, 1}, 2, {1, 1, 1, 1}));
     }},
    // Without the bias word the model holds no bias block; the fixed and product routes start
    // from zero.
    {"deconvWithoutBias",
     [](TestNet& t) {
       const Tensor in = t.input(2, 3, 3);
       t.output(t.layer(kDeconv, {3, 3, 2, 2, 1, 1, 0, 1, 0, 0, 0, 0, 0}, {in}, sized(2, 7, 7),
                        {{Block::kWeights, t.values(2 * 2 * 9)}}));
       t.output(t.layer(kDeconv, {2, 2, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0}, {in}, sized(3, 4, 4),
                        {{Block::kWeights, t.values(2 * 3 * 4)}}));
     }},
    // Pads without the crop term (0, or any value but 1) leave the full result.
    {"deconvPadsWithoutCrop",
     [](TestNet& t) {
       const Tensor in = t.input(2, 3, 3);
       t.output(deconvolution(t, in, 2, {3, 3, 2, 2, 1, 1}, 1, {1, 2, 3, 1}, 0));
       t.output(deconvolution(t, in, 2, {3, 3, 2, 2, 1, 1}, 1, {1, 2, 3, 1}, 2));
     }},
    {"maxPool3x3Stride2",
     [](TestNet& t) { t.output(pool(t, t.input(2, 12, 12), 3, 3, 2, 2, 0, 0, sized(2, 6, 6))); }},
    {"averagePool3x3Stride2Edge",
     [](TestNet& t) { t.output(pool(t, t.input(2, 4, 4), 3, 3, 2, 2, 1, 0, sized(2, 2, 2))); }},
    {"averagePool2x2",
     [](TestNet& t) { t.output(pool(t, t.input(3, 6, 8), 2, 2, 2, 2, 1, 0, sized(3, 3, 4))); }},
    {"maxPoolPadded",
     [](TestNet& t) { t.output(pool(t, t.input(2, 5, 6), 3, 3, 1, 1, 0, 1, sized(2, 5, 6))); }},
    {"poolGeneral",
     [](TestNet& t) { t.output(pool(t, t.input(2, 7, 9), 2, 3, 1, 2, 1, 0, sized(2, 6, 4))); }},
    {"poolGlobalToVector",
     [](TestNet& t) {
       const Tensor in = t.input(4, 3, 5);
       t.output(t.layer(kPooling, {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1}, {in}, sized(1, 1, 4, 1)));
     }},
    {"poolGlobalMax",
     [](TestNet& t) {
       const Tensor in = t.input(3, 4, 5);
       t.output(t.layer(kPooling, {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {in}, sized(3, 1, 1)));
     }},
    // Windows of every shape the engine has a kernel for, and of shapes next to them that it
    // has none for; the maxima over planes of negative values only, so that no window can start
    // from zero. A net has at most six inputs, so two nets.
    {"poolKernelsByShape", [](TestNet& t) { poolShapes(t, kPoolShapesWithKernels); }},
    {"poolKernelsByShapeBesideThem", [](TestNet& t) { poolShapes(t, kPoolShapesBeside); }},
    // A kernel below its stride on one axis only is accepted; the windows skip columns.
    {"poolKernelBelowStrideOnOneAxis",
     [](TestNet& t) {
       const Tensor in = t.input(2, 7, 8);
       t.output(pooling(t, in, 3, 1, 2, 2, kAverageMethod, {}, sized(2, 3, 5)));
       t.output(pooling(t, in, 1, 2, 2, 2, kAverageMethod, {}, sized(2, 4, 4)));
     }},
    // Pads of their own on each side, replicated or constant; the constant border is 0.
    {"poolPadsOfEachSide",
     [](TestNet& t) {
       t.output(pooling(t, t.input(2, 6, 7), 3, 3, 2, 2, kAverageMethod, {1, 0, 2, 1, 1},
                        sized(2, 3, 5)));
       t.output(pooling(t, negativeInput(t, 2, 5, 6), 3, 3, 1, 1, kMaxMethod, {1, 0, 0, 0, 0},
                        sized(2, 4, 4)));
       t.output(pooling(t, negativeInput(t, 2, 6, 5), 3, 3, 1, 1, kMaxMethod, {0, 0, 0, 2, 0},
                        sized(2, 4, 5)));
     }},
    // The floor rule of sizes, with a pad on one side.
    {"poolFloorSizes",
     [](TestNet& t) {
       t.output(pooling(t, t.input(2, 8, 8), 3, 3, 2, 2, kAverageMethod, {}, sized(2, 3, 3)));
       t.output(pooling(t, negativeInput(t, 2, 7, 8), 3, 3, 2, 2, kMaxMethod, {0, 0, 1, 0, 0},
                        sized(2, 3, 4)));
     },
     kFrameworkTf},
    // "Valid" windows inside the map and "same" ones that reach past it; a kernel below its
    // stride on both axes is no fault here.
    {"poolValidAndSameSizes",
     [](TestNet& t) {
       const Tensor in = t.input(2, 7, 7);
       t.output(pooling(t, in, 3, 3, 2, 2, kAverageMethod, {}, sized(2, 3, 3)));
       t.output(pooling(t, in, 3, 3, 2, 2, kAverageMethod, {}, sized(2, 4, 4)));
       t.output(pooling(t, in, 2, 3, 3, 2, kMaxMethod, {}, sized(2, 3, 4)));
       t.output(pooling(t, in, 1, 1, 2, 3, kAverageMethod, {}, sized(2, 4, 3)));
     },
     kFrameworkTorch},
    {"poolGlobalMaxOfNegativePlanes",
     [](TestNet& t) {
       const Tensor in = negativeInput(t, 3, 3, 5);
       t.output(t.layer(kPooling, {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {in}, sized(1, 1, 3, 1)));
       t.output(t.layer(kPooling, {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1}, {in}, sized(3, 1, 1)));
     }},
    // Ties keep the first cell in row order; pads and kernels differ by axis, windows overlap.
    {"unpoolingTiesAndPads",
     [](TestNet& t) {
       const Tensor values = t.input(2, 4, 4), pooled = t.input(2, 7, 8);
       for (float& v : t.inputs.back().data) v = std::round(v);
       t.output(t.layer(kUnpooling, {2, 2, 0, 0, 0, 0, 3, 4, 2, 3, 1, 2, 1, 1, 1, 0, 0},
                        {values, pooled}, sized(2, 7, 8)));
     }},
    {"concatChannels",
     [](TestNet& t) {
       const Tensor a = t.input(2, 3, 5), b = t.input(3, 3, 5);
       t.output(t.layer(kConcat, {768}, {a, b}, sized(5, 3, 5)));
     }},
    {"concatHeight",
     [](TestNet& t) {
       const Tensor a = t.input(2, 3, 4), b = t.input(2, 5, 4);
       const Tensor c = t.layer(kConcat, {769}, {a, b}, sized(2, 8, 4));
       t.output(t.layer(kPermute, {0}, {c}, sized(2, 8, 4)));
     }},
    {"concatWidth",
     [](TestNet& t) {
       const Tensor a = t.input(2, 3, 4), b = t.input(2, 3, 3);
       t.output(t.layer(kConcat, {770}, {a, b}, sized(2, 3, 7)));
     }},
    // A two-dimensional map joins by rows (512) or by columns (513).
    {"concatRows2d",
     [](TestNet& t) {
       const Tensor a = t.input(1, 3, 4, 2), b = t.input(1, 2, 4, 2);
       t.output(t.layer(kConcat, {512}, {a, b}, sized(1, 5, 4, 2)));
     }},
    // Vectors join end to end.
    {"concatVectors",
     [](TestNet& t) {
       const Tensor a = t.layer(kReshape, {}, {t.input(1, 1, 5)}, sized(1, 1, 5, 1));
       const Tensor b = t.layer(kReshape, {}, {t.input(1, 1, 3)}, sized(1, 1, 3, 1));
       t.output(t.layer(kConcat, {256}, {a, b}, sized(1, 1, 8, 1)));
     }},
    // A flatten whose size is a whole number of lanes.
    {"flattenOfWholeLanes",
     [](TestNet& t) {
       t.output(t.layer(kFlatten, {0, 2}, {t.input(2, 3, 4)}, sized(1, 1, 24, 1)));
     }},
    // One group shuffles nothing.
    {"shuffleOfOneGroup",
     [](TestNet& t) {
       t.output(t.layer(kShuffleChannel, {1}, {t.input(2, 3, 4)}, sized(2, 3, 4)));
     }},
    {"concatColumns2d",
     [](TestNet& t) {
       const Tensor a = t.input(1, 3, 4, 2), b = t.input(1, 3, 2, 2);
       t.output(t.layer(kConcat, {513}, {a, b}, sized(1, 3, 6, 2)));
     }},
    {"batchNormAndScale",
     [](TestNet& t) {
       const Tensor in = t.input(3, 5, 6);
       const Tensor x = conv(t, in, 4, 1, 1, 1, 1, 1, true, 1, 0);
       t.inPlace(kBN, {}, x, {{Block::kCounted, t.values(4)}, {Block::kCounted, t.values(4)}});
       t.inPlace(kScale, {1}, x, {{Block::kCounted, t.values(4)}, {Block::kCounted, t.values(4)}});
       t.inPlace(kScale, {0}, x, {{Block::kCounted, t.values(4)}});
       t.output(x);
     }},
    // On a vector every element has its own coefficients, as many as the vector is long, and
    // longer than what the other layers reserve, so that each layer needs its own room.
    {"batchNormOfAVector",
     [](TestNet& t) {
       const Tensor x = t.layer(kReshape, {}, {t.input(1, 1, 64)}, sized(1, 1, 64, 1));
       t.inPlace(kBN, {}, x, {{Block::kCounted, t.values(64)}, {Block::kCounted, t.values(64)}});
       t.output(x);
     }},
    {"scaleOfAVector",
     [](TestNet& t) {
       const Tensor x = t.layer(kReshape, {}, {t.input(1, 1, 64)}, sized(1, 1, 64, 1));
       t.inPlace(kScale, {1}, x,
                 {{Block::kCounted, t.values(64)}, {Block::kCounted, t.values(64)}});
       t.inPlace(kScale, {0}, x, {{Block::kCounted, t.values(64)}});
       t.output(x);
     }},
    {"reluTypes",
     [](TestNet& t) {
       const Tensor in = t.input(2, 4, 5);
       const Tensor x = conv(t, in, 3, 1, 1, 1, 1, 1, true, 1, 0);
       t.inPlace(kRelu, {2, 3}, x, {{Block::kRaw, {0.5f, 0.25f, 0.125f}}});
       const Tensor y = conv(t, x, 2, 1, 1, 1, 1, 1, true, 1, 0);
       t.inPlace(kRelu, {3, 1}, y, {{Block::kRaw, {0.0f}}});
       t.output(y);
     }},
    {"plainReluAndSigmoid",
     [](TestNet& t) {
       const Tensor x = conv(t, t.input(2, 3, 5), 2, 1, 1, 1, 1, 1, true, 1, 0);
       t.inPlace(kRelu, {0, 1}, x, {{Block::kRaw, {0.0f}}});
       t.inPlace(kSigmoid, {}, x);
       t.output(x);
     },
     kFrameworkCaffe, kSigmoidTolerance},
    {"sigmoidOutOfPlace",
     [](TestNet& t) { t.output(t.layer(kSigmoid, {}, {t.input(3, 3, 5)}, sized(3, 3, 5))); },
     kFrameworkTorch, kSigmoidTolerance},
    // Every relu type over planes of negative values (no slope can hide behind a positive
    // value), per-channel slopes across plane borders of whole groups, and a vector with one
    // slope an element or one for all.
    {"reluTypesOfNegativePlanes",
     [](TestNet& t) {
       const Tensor negative = negativeInput(t, 3, 2, 4);
       for (const int type : {1, 2}) {
         const Tensor x = t.layer(kReshape, {}, {negative}, sized(3, 2, 4));
         t.inPlace(kRelu, {float(type), 3}, x, {{Block::kRaw, {0.5f, 0.25f, 0.125f}}});
         t.output(x);
       }
       const Tensor wide = t.input(3, 2, 4);
       for (float& v : t.inputs.back().data) v *= 4;  // -8 .. 8: past the clip at 6
       const Tensor clipped = t.layer(kReshape, {}, {wide}, sized(3, 2, 4));
       t.inPlace(kRelu, {5, 1}, clipped, {{Block::kRaw, {0.0f}}});
       t.output(clipped);
       const Tensor leaky = t.layer(kReshape, {}, {wide}, sized(3, 2, 4));
       t.inPlace(kRelu, {1, 1}, leaky, {{Block::kRaw, {0.75f}}});
       t.output(leaky);
     }},
    {"reluOfAVector",
     [](TestNet& t) {
       const Tensor in = t.input(1, 1, 8);
       const Tensor x = t.layer(kReshape, {}, {in}, sized(1, 1, 8, 1));
       t.inPlace(kRelu, {2, 8}, x, {{Block::kRaw, {0.5f, 0.25f, 0.125f, 2, 3, 4, 5, 6}}});
       t.output(x);
       const Tensor y = t.layer(kReshape, {}, {in}, sized(1, 1, 8, 1));
       t.inPlace(kRelu, {1, 1}, y, {{Block::kRaw, {0.5f}}});
       t.output(y);
     }},
    // In place over planes of whole groups of four, and over a vector.
    {"sigmoidInPlaceOfWholeGroups",
     [](TestNet& t) {
       const Tensor x = t.layer(kReshape, {}, {t.input(2, 2, 4)}, sized(2, 2, 4));
       t.inPlace(kSigmoid, {}, x);
       t.output(x);
       const Tensor v = t.layer(kReshape, {}, {t.input(1, 1, 7)}, sized(1, 1, 7, 1));
       t.inPlace(kSigmoid, {}, v);
       t.output(v);
     },
     kFrameworkCaffe, kSigmoidTolerance},
    {"eltwiseProduct",
     [](TestNet& t) {
       const Tensor a = t.input(2, 3, 5), b = t.input(2, 3, 5), c = t.input(2, 3, 5);
       t.output(t.layer(kEltwise, {0}, {a, b, c}, sized(2, 3, 5)));
     }},
    {"eltwiseWeightedSum",
     [](TestNet& t) {
       const Tensor a = t.input(2, 3, 5), b = t.input(2, 3, 5), c = t.input(2, 3, 5);
       t.output(t.layer(kEltwise, {1}, {a, b, c}, sized(2, 3, 5),
                        {{Block::kCounted, {0.5f, 0.25f, 2.0f}}}));
     }},
    {"eltwiseSum",
     [](TestNet& t) {
       const Tensor a = t.input(2, 3, 5), b = t.input(2, 3, 5);
       t.output(t.layer(kEltwise, {1}, {a, b}, sized(2, 3, 5), {{Block::kCountOnly, {}}}));
     }},
    {"eltwiseMaximum",
     [](TestNet& t) {
       const Tensor a = t.input(2, 2, 3), b = t.input(2, 2, 3);
       t.output(t.layer(kEltwise, {2}, {a, b}, sized(2, 2, 3)));
     }},
    {"eltwiseChannelMultiplyAndAdd",
     [](TestNet& t) {
       const Tensor a = t.input(3, 2, 3);
       const Tensor m =
           t.layer(kEltwise, {3}, {a}, sized(3, 2, 3), {{Block::kCounted, t.values(3)}});
       t.output(t.layer(kEltwise, {4}, {m}, sized(3, 2, 3), {{Block::kCounted, t.values(3)}}));
     }},
    {"dropOut",
     [](TestNet& t) {
       const Tensor x = conv(t, t.input(2, 3, 5), 2, 1, 1, 1, 1, 1, true, 1, 0);
       t.inPlace(kDropOut, {0.5f}, x);
       t.output(x);
     }},
    // A vector of six values, and one of eight: each value is scaled once.
    {"dropOutOfVectors",
     [](TestNet& t) {
       for (const int n : {6, 8}) {
         const Tensor v = t.layer(kReshape, {}, {t.input(1, 1, n)}, sized(1, 1, n, 1));
         t.inPlace(kDropOut, {0.5f}, v);
         t.output(v);
       }
     }},
    {"innerProductFromImage",
     [](TestNet& t) {
       const Tensor in = t.input(3, 4, 5);
       t.output(t.layer(kFC, {1}, {in}, sized(1, 1, 7, 1),
                        {{Block::kWeights, t.values(7 * 60)}, {Block::kCounted, t.values(7)}}));
     }},
    {"innerProductFromVector",
     [](TestNet& t) {
       const Tensor in = t.input(1, 1, 19, 1);
       t.output(t.layer(kFC, {0}, {in}, sized(1, 1, 6, 1), {{Block::kWeights, t.values(6 * 19)}}));
     }},
    // Only 1 in the bias word brings a bias block; 2 runs without one.
    {"innerProductBiasWordOfTwo",
     [](TestNet& t) {
       const Tensor in = t.input(2, 2, 3);
       t.output(t.layer(kFC, {2}, {in}, sized(1, 1, 5, 1), {{Block::kWeights, t.values(5 * 12)}}));
     }},
    {"lrnAcrossChannels",
     [](TestNet& t) {
       const Tensor x = conv(t, t.input(6, 3, 5), 6, 1, 1, 1, 1, 1, true, 1, 0);
       t.inPlace(kLrn, {4, 0.7f, 0.75f, 0}, x);
       t.output(x);
     }},
    {"lrnWithinChannel",
     [](TestNet& t) {
       const Tensor x = conv(t, t.input(2, 4, 6), 2, 1, 1, 1, 1, 1, true, 1, 0);
       t.inPlace(kLrn, {3, 0.9f, 0.6f, 1}, x);
       t.output(x);
     }},
    // Windows far wider than the image cover all of it, at the cost of the image: their squares
    // would otherwise pass an int.
    {"lrnAcrossChannelsWiderThanAny",
     [](TestNet& t) {
       const Tensor x = conv(t, t.input(6, 3, 5), 6, 1, 1, 1, 1, 1, true, 1, 0);
       t.inPlace(kLrn, {float(1 << 30), 0.7f, 0.75f, 0}, x);
       t.output(x);
     }},
    {"lrnWithinChannelWiderThanAny",
     [](TestNet& t) {
       const Tensor x = conv(t, t.input(2, 4, 6), 2, 1, 1, 1, 1, 1, true, 1, 0);
       t.inPlace(kLrn, {46341, 0.9f, 0.6f, 1}, x);
       t.output(x);
     }},
    {"softmaxChannels",
     [](TestNet& t) {
       const Tensor x = conv(t, t.input(3, 3, 5), 4, 1, 1, 1, 1, 1, true, 1, 0);
       t.inPlace(kSoftmax, {768}, x);
       t.output(x);
     }},
    {"softmaxColumnsAndRows",
     [](TestNet& t) {
       const Tensor x = conv(t, t.input(2, 3, 5), 2, 1, 1, 1, 1, 1, true, 1, 0);
       t.inPlace(kSoftmax, {769}, x);
       t.inPlace(kSoftmax, {770}, x);
       t.output(x);
     }},
    {"softmaxVector",
     [](TestNet& t) {
       const Tensor x = t.layer(kFC, {0}, {t.input(1, 1, 5, 1)}, sized(1, 1, 10, 1),
                                {{Block::kWeights, t.values(50)}});
       t.inPlace(kSoftmax, {256}, x);
       t.output(x);
     }},
    // Lines of large negative values, and lines whose largest value is far above all others at
    // the first, second or last place: only the line's true maximum keeps every exponential in
    // range.
    {"softmaxOfLargeNegativeValues",
     [](TestNet& t) {
       const Tensor v = t.layer(kReshape, {}, {t.input(1, 1, 11)}, sized(1, 1, 11, 1));
       for (float& x : t.inputs.back().data) x = x * 60 - 1000;
       t.inPlace(kSoftmax, {256}, v);
       t.output(v);
       for (const int at : {0, 1, 7}) {
         const Tensor peak = t.layer(kReshape, {}, {t.input(1, 1, 8)}, sized(1, 1, 8, 1));
         std::vector<float>& data = t.inputs.back().data;
         for (float& x : data) x = x * 20 - 990;
         data[size_t(at)] = -100;
         t.inPlace(kSoftmax, {256}, peak);
         t.output(peak);
       }
       const Tensor map = t.layer(kReshape, {}, {t.input(3, 3, 5)}, sized(3, 3, 5));
       for (float& x : t.inputs.back().data) x = x * 60 - 1000;
       t.inPlace(kSoftmax, {768}, map);
       t.inPlace(kSoftmax, {769}, map);
       t.inPlace(kSoftmax, {770}, map);
       t.output(map);
     }},
    {"softmaxOfAPlane",
     [](TestNet& t) {
       const Tensor x = t.layer(kReshape, {}, {t.input(1, 3, 5)}, sized(1, 3, 5, 2));
       for (float& v : t.inputs.back().data) v = v * 60 - 1000;
       t.inPlace(kSoftmax, {512}, x);
       t.output(x);
       const Tensor y = t.layer(kReshape, {}, {t.input(1, 4, 3)}, sized(1, 4, 3, 2));
       t.inPlace(kSoftmax, {513}, y);
       t.output(y);
     }},
    // An even window within the plane reaches one row and column further back than forward.
    {"lrnWithinChannelEvenWindow",
     [](TestNet& t) {
       const Tensor x = conv(t, t.input(2, 5, 6), 2, 1, 1, 1, 1, 1, true, 1, 0);
       t.inPlace(kLrn, {4, 0.9f, 0.6f, 1}, x);
       t.output(x);
     }},
    {"upSample2",
     [](TestNet& t) {
       t.output(t.layer(kUpSample, {2, 3}, {t.input(3, 5, 7)}, sized(3, 10, 14),
                        {{Block::kCounted, t.values(3)}}));
     }},
    {"upSample3SharedScale",
     [](TestNet& t) {
       t.output(t.layer(kUpSample, {3, 1}, {t.input(2, 2, 3)}, sized(2, 6, 9),
                        {{Block::kCounted, t.values(1)}}));
     }},
    {"normalizeModes",
     [](TestNet& t) {
       const Tensor in = t.input(3, 4, 5);
       t.output(t.layer(kNormalize, {0, 1, 0, 1e-3f}, {in}, sized(3, 4, 5),
                        {{Block::kCounted, t.values(3, 0.5f, 2)}}));
       t.output(t.layer(kNormalize, {1, 1, 1, 0.0f}, {in}, sized(3, 4, 5),
                        {{Block::kCounted, t.values(1, 0.5f, 2)}}));
       t.output(t.layer(kNormalize, {1, 0, 0, 0.0f}, {in}, sized(3, 4, 5),
                        {{Block::kCounted, t.values(3, 0.5f, 2)}}));
     }},
    {"resizeBilinear",
     [](TestNet& t) {
       const Tensor in = t.input(2, 4, 5);
       t.output(t.layer(kResizeBilinear, {0}, {in}, sized(2, 7, 9)));
       t.output(t.layer(kResizeBilinear, {1}, {in}, sized(2, 7, 3)));
       // Any mode but 1 scales without aligning the corners.
       t.output(t.layer(kResizeBilinear, {2}, {in}, sized(2, 3, 8)));
     }},
    {"slice",
     [](TestNet& t) {
       const Tensor in = t.input(6, 2, 5);
       const Tensor a = t.net.image(2, 2, 5), b = t.net.image(4, 2, 5);
       t.net.add({kSlice, {768}, {in}, {a, b}, {}});
       const Tensor c = t.net.image(4, 2, 2), d = t.net.image(4, 2, 3);
       t.net.add({kSlice, {770}, {b}, {c, d}, {}});
       t.output(a);
       t.output(c);
       t.output(d);
     }},
    {"flattenAndReshape",
     [](TestNet& t) {
       const Tensor in = t.input(2, 3, 3);
       const Tensor flat = t.layer(kFlatten, {0, 2}, {in}, sized(1, 1, 18, 1));
       t.output(t.layer(kReshape, {}, {flat}, sized(3, 2, 3)));
     }},
    {"shuffleChannels",
     [](TestNet& t) {
       t.output(t.layer(kShuffleChannel, {2}, {t.input(6, 2, 3)}, sized(6, 2, 3)));
     }},
    {"permute",
     [](TestNet& t) {
       const Tensor in = t.input(2, 3, 4);
       t.output(t.layer(kPermute, {1}, {in}, sized(2, 4, 3)));
       t.output(t.layer(kPermute, {3}, {in}, sized(3, 4, 2)));
       t.output(t.layer(kPermute, {5}, {in}, sized(4, 3, 2)));
     }},
    {"permuteOtherOrders",
     [](TestNet& t) {
       const Tensor in = t.input(2, 3, 4);
       t.output(t.layer(kPermute, {0}, {in}, sized(2, 3, 4)));
       t.output(t.layer(kPermute, {2}, {in}, sized(3, 2, 4)));
       t.output(t.layer(kPermute, {4}, {in}, sized(4, 2, 3)));
     }},
    {"unpooling",
     [](TestNet& t) {
       const Tensor values = t.input(2, 3, 4), pooled = t.input(2, 6, 8);
       t.output(t.layer(kUnpooling, {2, 2, 0, 0, 0, 0, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0},
                        {values, pooled}, sized(2, 6, 8)));
     }},
    // ROIs over the whole map, wholly below it (every bin empty) and with corners crossed
    // (one cell); any mode but 0 averages.
    {"roiPoolEdges",
     [](TestNet& t) {
       const Tensor map = t.input(2, 8, 8);
       const auto roi = [&t](std::vector<float> corners) {
         const Tensor r = t.input(1, 1, 4);
         t.inputs.back().data = std::move(corners);
         return r;
       };
       const Tensor whole = roi({0, 0, 7, 7}), outside = roi({2, 20, 6, 30}),
                    crossed = roi({6, 5, 2, 5.2f});
       t.output(t.layer(kRoiPool, {0, 1}, {map, whole}, sized(2, 3, 3)));
       t.output(t.layer(kRoiPool, {2, 1}, {map, whole}, sized(2, 2, 3)));
       t.output(t.layer(kRoiPool, {0, 1}, {map, outside}, sized(2, 2, 2)));
       t.output(t.layer(kRoiPool, {1, 1}, {map, crossed}, sized(2, 2, 2)));
     }},
    {"roiPoolLastRoi",
     [](TestNet& t) {
       const Tensor map = t.input(2, 8, 8);
       TestNet::Input& rois = (t.input(1, 2, 4), t.inputs.back());
       rois.data = {0,    0,    7,     7,
                    1.2f, 2.4f, 11.0f, 9.6f};  // the second one, scaled by 0.5, is pooled
       t.output(t.layer(kRoiPool, {0, 0.5f}, {map, rois.tensor}, sized(2, 2, 3)));
       t.output(t.layer(kRoiPool, {1, 0.5f}, {map, rois.tensor}, sized(2, 3, 2)));
     }},
};

class LayerTypes : public ::testing::TestWithParam<Case> {};

TEST_P(LayerTypes, MatchTheirFormulas) {
  TestNet net(GetParam().framework);
  GetParam().build(net);
  const RunResult result = run(net);
  ASSERT_TRUE(result.created);
  ASSERT_EQ(result.code, 0u);
  const Agreement a = compare(net, result);
  EXPECT_LE(a.worst, GetParam().tolerance * std::max(1.0, a.scale)) << "largest value " << a.scale;
}

// Every layer's reader, loader, shape rule and forward, fed a cut or altered model, fails with a
// code or runs to the end; the sanitizer builds catch any access outside the blocks.
TEST_P(LayerTypes, SurviveTruncationAndMutation) {
  TestNet net(GetParam().framework);
  GetParam().build(net);
  cutAndAlter(net);
}

INSTANTIATE_TEST_SUITE_P(Engine, LayerTypes, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zephyl::cpucnn::test

namespace zephyl::cpucnn::test {
namespace {

// What no deconvolution route can run is refused when the net is made: groups that do not divide
// the channels, dilations below 1, a crop by a negative amount.
TEST(LayerValues, DeconvolutionRefusesWhatNoRouteCanRun) {
  const struct {
    const char* name;
    int in, out;
    std::function<void(std::vector<float>&)> change;
  } cases[] = {
      {"wellFormed", 4, 6, [](std::vector<float>&) {}},
      {"inputsNotWholeGroups", 3, 6, [](std::vector<float>&) {}},
      {"outputsNotWholeGroups", 4, 5, [](std::vector<float>&) {}},
      {"rowDilationZero", 4, 6, [](std::vector<float>& f) { f[4] = 0; }},
      {"columnDilationZero", 4, 6, [](std::vector<float>& f) { f[5] = 0; }},
      {"negativeTopCrop", 4, 6, [](std::vector<float>& f) { f[8] = -1, f[9] = 3; }},
      {"negativeRightCrop", 4, 6, [](std::vector<float>& f) { f[10] = 3, f[11] = -1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestNet t;
    const Tensor in = t.input(c.in, 3, 3);
    // Kernel 3, stride 2, two groups, cropped by 1 on every side; the output as the fields
    // size it, and as many weights as the loader takes, so that only the rule can refuse.
    std::vector<float> fields{3, 3, 2, 2, 1, 1, 1, 2, 1, 1, 1, 1, 1};
    c.change(fields);
    const int h = 2 * 2 + int(fields[4]) * 2 + 1 - int(fields[8]) - int(fields[9]),
              w = 2 * 2 + int(fields[5]) * 2 + 1 - int(fields[10]) - int(fields[11]);
    t.output(t.layer(kDeconv, fields, {in}, sized(c.out, h, w),
                     {{Block::kWeights, t.values(size_t(c.out) * (9 * c.in / 2))},
                      {Block::kCounted, t.values(c.out)}}));
    EXPECT_EQ(run(t).created, c.name == std::string("wellFormed"));
  }
}

// A NaN reaching the exponential stays NaN in its own line and leaves the others exact.
TEST(LayerValues, SoftmaxCarriesNaN) {
  TestNet t;
  const Tensor x = t.input(2, 1, 8);
  t.inputs[0].data[3] = NAN;
  const Tensor y = t.layer(kReshape, {}, {x}, x);
  t.inPlace(kSoftmax, {768}, y);
  t.output(y);
  const RunResult r = run(t);
  ASSERT_TRUE(r.created);
  ASSERT_EQ(r.code, 0u);
  EXPECT_TRUE(std::isnan(r.outputs[0][3]) && std::isnan(r.outputs[0][8 + 3]));
  const double e0 = std::exp(double{t.inputs[0].data[0]}),
               e1 = std::exp(double{t.inputs[0].data[8]});
  EXPECT_NEAR(r.outputs[0][0], e0 / (e0 + e1), 1e-6);
}

// Strides far beyond the map: only the first window holds cells, the rest place nothing.
TEST(LayerValues, UnpoolingWithHugeStrides) {
  TestNet t;
  const Tensor values = t.input(1, 3, 3), pooled = t.input(1, 4, 4);
  t.output(t.layer(kUnpooling, {2, 2, 0, 0, 0, 0, 2e9f, 2e9f, 1e9f, 1e9f, 0, 0, 0, 0, 0, 0, 0},
                   {values, pooled}, sized(1, 4, 4)));
  const RunResult r = run(t);
  ASSERT_TRUE(r.created);
  ASSERT_EQ(r.code, 0u);
  const std::vector<float>& p = t.inputs[1].data;
  const size_t best = size_t(std::max_element(p.begin(), p.end()) - p.begin());
  for (size_t k = 0; k < 16; ++k)
    EXPECT_EQ(r.outputs[0][k], k == best ? t.inputs[0].data[0] : 0.0f) << k;
}

// Kernel words of 2^20 over 2^12 channels each way ask for 2^64 weights: refused, not wrapped.
TEST(LayerValues, ConvolutionOfHugeKernelsIsRefused) {
  TestNet t;
  const Tensor in = t.input(1 << 12, 1, 1);
  t.output(t.layer(kConv, convFields(1 << 20, 1 << 20, 1, 1, 1, false, 1, 0), {in},
                   sized(1 << 12, 1, 1)));
  EXPECT_FALSE(run(t).created);
}

// Batch norm and scale round each plane's A + B x once: (1 + 2^-12)^2 - 1 keeps its 2^-24.
TEST(LayerValues, BatchNormAndScaleRoundOnce) {
  const float near1 = 1.0f + 0x1p-12f, exact = 0x1p-11f + 0x1p-24f;
  for (const LayerCode code : {kBN, kScale}) {
    TestNet t;
    const Tensor in = t.input(1, 1, 4);
    std::fill(t.inputs[0].data.begin(), t.inputs[0].data.end(), near1);
    const Tensor x = t.layer(kReshape, {}, {in}, in);
    // Batch norm stores the multipliers first, scale the scales: both are B here.
    if (code == kBN)
      t.inPlace(kBN, {}, x, {{Block::kCounted, {near1}}, {Block::kCounted, {-1.0f}}});
    else
      t.inPlace(kScale, {1}, x, {{Block::kCounted, {near1}}, {Block::kCounted, {-1.0f}}});
    t.output(x);
    const RunResult r = run(t);
    ASSERT_TRUE(r.created);
    ASSERT_EQ(r.code, 0u);
    for (const float v : r.outputs[0])
      EXPECT_EQ(v, exact) << (code == kBN ? "batch norm" : "scale");
  }
}

}  // namespace
}  // namespace zephyl::cpucnn::test

namespace zephyl::cpucnn::test {
namespace {

// A global convolution sums each plane in four running lanes, joins them in order, adds that to the
// bias (or to 0) and then the products left over: a 7 x 7 plane leaves one, a 6 x 8 plane none.
TEST(LayerValues, GlobalConvolutionKeepsItsOrderOfSums) {
  constexpr int kChannels = 8;
  for (const auto& [h, w, withBias] : {std::tuple{7, 7, true}, std::tuple{6, 8, false}}) {
    SCOPED_TRACE(h * w);
    const int size = h * w, whole = size / 4 * 4;
    TestNet t;
    const Tensor in = t.input(kChannels, h, w);
    std::vector<float> f = convFields(h, w, 1, 1, 1, withBias, 1, 0);
    f[15] = 1;
    // The record counts a full convolution's weights; row c of them serves channel c.
    const std::vector<float> weights = t.values(kChannels * kChannels * size, -1.0f, 1.0f);
    std::vector<model::Param> params{{Block::kWeights, weights}};
    const std::vector<float> bias =
        withBias ? t.values(kChannels, -4.0f, 4.0f) : std::vector<float>(kChannels, 0.0f);
    if (withBias) params.push_back({Block::kCounted, bias});
    t.output(t.layer(kConv, f, {in}, sized(1, 1, kChannels, 1), params));
    const RunResult r = run(t);
    ASSERT_TRUE(r.created);
    ASSERT_EQ(r.code, 0u);
    ASSERT_EQ(r.outputs[0].size(), size_t{kChannels});
    const std::vector<float>& x = t.inputs[0].data;
    int orderMatters = 0;
    for (int c = 0; c < kChannels; ++c) {
      const float* a = x.data() + c * size;
      const float* k = weights.data() + c * size;
      float lanes[4] = {};
      for (int i = 0; i < whole; ++i) lanes[i % 4] += a[i] * k[i];
      float expected = bias[c] + (((lanes[0] + lanes[1]) + lanes[2]) + lanes[3]);
      for (int i = whole; i < size; ++i) expected += a[i] * k[i];
      float plain = bias[c];
      for (int i = 0; i < size; ++i) plain += a[i] * k[i];
      orderMatters += plain != expected;
      EXPECT_EQ(r.outputs[0][c], expected) << c;
    }
    EXPECT_GT(orderMatters, 0);  // the sums tell the orders apart
  }
}

// The four-lane exponential holds its range up to where a float ends, and stops there.
TEST(LayerValues, ExponentialUpToTheFloatRange) {
  // 88.3 lies just inside the clamp.
  for (const float x : {-87.0f, -20.0f, -1.0f, 0.0f, 0.5f, 20.0f, 88.0f, 88.3f}) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(dvExp4(x) / std::exp(double(x)), 1.0, 1e-6);
  }
  EXPECT_EQ(dvExp4(200.0f), dvExp4(88.3762626647949f));
  EXPECT_EQ(dvExp4(-200.0f), dvExp4(-88.3762626647949f));
}

// A product's smaller input is centred in a replicated border; an odd difference leaves the extra
// row and column below and to the right.
TEST(LayerValues, ProductCentresASmallerInput) {
  // Output H x W, the smaller input h x w: top = (H - h) / 2, left = (W - w) / 2, replicated.
  const struct {
    int h, w, sh, sw;
  } sizes[] = {{3, 3, 2, 2}, {7, 8, 2, 3}, {5, 4, 5, 1}, {4, 6, 1, 6}};
  for (const auto& z : sizes) {
    SCOPED_TRACE(testing::Message() << z.sh << " x " << z.sw << " in " << z.h << " x " << z.w);
    const int pitch = roundUp4(z.h * z.w), small = roundUp4(z.sh * z.sw);
    std::vector<float> a(2 * size_t(pitch)), b(2 * size_t(small)), out(a.size(), NAN);
    for (size_t i = 0; i < a.size(); ++i) a[i] = float(i + 1);
    for (size_t i = 0; i < b.size(); ++i) b[i] = float(10 * (i + 1));
    DravikLayer layer;
    layer.words[0] = 0;
    layer.in = {{3, 0, 2, z.h, z.w, pitch, a.data()}, {3, 0, 2, z.sh, z.sw, small, b.data()}};
    layer.out = {{3, 0, 2, z.h, z.w, pitch, out.data()}};
    ASSERT_EQ(dvEltwiseLayerFwd(layer), 0u);
    const int top = (z.h - z.sh) / 2, left = (z.w - z.sw) / 2;
    for (int c = 0; c < 2; ++c)
      for (int y = 0; y < z.h; ++y)
        for (int x = 0; x < z.w; ++x) {
          const int sy = std::clamp(y - top, 0, z.sh - 1), sx = std::clamp(x - left, 0, z.sw - 1);
          const float value = b[size_t(c) * small + size_t(sy) * z.sw + sx];
          EXPECT_EQ(out[size_t(c) * pitch + y * z.w + x],
                    a[size_t(c) * pitch + y * z.w + x] * value)
              << c << " " << y << " " << x;
        }
  }
}

// Dilations below 1 pass the shape rule (0 gives the size of 1, -1 a larger one) and are refused
// by the convolution's own check, with 4 and its line.
TEST(LayerValues, ConvolutionRefusesDilationsBelowOne) {
  const struct {
    int height, dilation;
    const char* line;
    int widthDilation = -1;  // as the height's
  } cases[] = {
      {6, 0, "iDilation_h: 0, iDilation_w: 0 \n"},
      {6, -1, "iDilation_h: -1, iDilation_w: -1 \n"},
      {6, 0, "iDilation_h: 0, iDilation_w: 1 \n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TestNet net;
    net.output(conv(net, net.input(2, c.height, 9), 3, 3, 3, 1, 1, c.dilation, true, 1, 0, 0, 0,
                    c.widthDilation));
    std::vector<std::string> lines;
    const platform::LogSink previous = platform::setLogSink(
        [&](int, std::string_view, std::string_view text) { lines.emplace_back(text); });
    const RunResult result = run(net);
    platform::setLogSink(previous);
    ASSERT_TRUE(result.created);
    EXPECT_EQ(result.code, 4u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
  }
}

// The fixed factors 4, 8 and 16 report a size or scale fault with lines of their own; 2 and every
// other factor with the plain ones.
TEST(LayerValues, UpSamplingFaultsGiveTheirFactorsLines) {
  const struct {
    int factor, scales;
    int width, height;  // of the planned output; the input is 3 x 2
    const char* line;
    const char* kernel;  // the line that names the kernel after the fault
  } cases[] = {
      {4, 3, 13, 8,
       "[ERROR] In/Out Img size error  iInpImgWth: 3, iOutImgWth: 13, iInpImgHgt: 2, iOutImgHgt: 8 "
       "\n",
       "[ERROR] dvUpSampling4x4_neon\n"},
      {8, 3, 25, 16,
       "[ERROR] In/Out Img size error  iInpImgWth: 3, iOutImgWth: 25, iInpImgHgt: 2, iOutImgHgt: "
       "16 "
       "\n",
       "[ERROR] dvUpSampling8x8_neon\n"},
      {16, 2, 48, 32, "[ERROR] Scale vector lenth error iScaleLth: 2, ImgChl: 3 \n",
       "[ERROR] dvUpSampling16x16_neon\n"},
      {2, 3, 7, 4,
       " In/Out Img size error  iInpImgWth: 3, iOutImgWth: 7, iInpImgHgt: 2, iOutImgHgt: 4 \n",
       "[ERROR] dvUpSampling2x2_neon\n"},
      {3, 2, 9, 6, " scale vector lenth error iScaleLth: 2, ImgChl: 3 \n",
       "[ERROR] dvUpSampling_c\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TestNet net;
    net.output(net.layer(kUpSample, {float(c.factor), float(c.scales)}, {net.input(3, 2, 3)},
                         sized(3, c.height, c.width),
                         {{Block::kCounted, net.values(size_t(c.scales))}}));
    std::vector<std::string> lines;
    const platform::LogSink previous = platform::setLogSink(
        [&](int, std::string_view, std::string_view text) { lines.emplace_back(text); });
    const RunResult result = run(net);
    platform::setLogSink(previous);
    ASSERT_TRUE(result.created);
    EXPECT_EQ(result.code, 0xFFFFFFFFu);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.kernel), lines.end());
  }
}

// The convolution's own checks, in their order, once a net that passed creation is changed: each
// refusal has its code and its line. Field words: 0, 1 kernel; 2, 3 strides; 7 groups; 8 top pad.
TEST(LayerValues, ConvolutionChecksItsRecordInOrder) {
  const struct {
    int word;
    int32_t value;
    const char* line;
    int otherWord = -1;  // a second change, where the first alone would fail an earlier check
    int32_t otherValue = 0;
  } cases[] = {
      {1, 0, "k_width: 0, k_height: 3 \n"},
      {1, 4, "iOutImgH: 6, iOutImgH_: 6, iOutImgW: 7, iOutImgW_: 6 \n"},
      {0, 0, "k_width: 3, k_height: 0 \n"},
      {8, -1, "pad_w_lft: 1, pad_w_rgt: 1, pad_h_top: ffffffff, pad_h_dwn: 1  \n"},
      // A negative pad that the opposite side makes up for keeps the padded size; only the sign
      // rule is left to refuse it.
      {10, -1, "pad_w_lft: -1, pad_w_rgt: 3, pad_h_top: 1, pad_h_dwn: 1  \n", 11, 3},
      {11, -1, "pad_w_lft: 3, pad_w_rgt: -1, pad_h_top: 1, pad_h_dwn: 1  \n", 10, 3},
      {9, -1, "pad_w_lft: 1, pad_w_rgt: 1, pad_h_top: 3, pad_h_dwn: ffffffff  \n", 8, 3},
      {3, 0, "stride_w: 0, stride_h: 1 \n"},
      {2, 0, "stride_w: 1, stride_h: 0 \n"},
      {7, 5, "iGroupNum: 5, channel_num: 4,  output_num: 4\n"},
      {7, 3, "1, 1 \n"},
      {0, 4, "iOutImgH: 6, iOutImgH_: 5, iOutImgW: 7, iOutImgW_: 7 \n"},
      // 2 taps 2 apart span as much as 3 taps 1 apart, so only the even-kernel rule is left.
      {0, 2, "iDilation_h: 2, iDilation_w: 1, (k_height / 2): 0, (k_width  / 2): 1   \n", 4, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TestNet t;
    const Tensor in = t.input(4, 6, 7);
    t.output(conv(t, in, 4, 3, 3, 1, 1, 1, true, 1, 1));
    const model::Model model = t.net.build();
    Net net(model, {inputDesc(t.inputs[0].name.c_str(), Dravik_PIXEL_R_G_B)});
    ASSERT_TRUE(net.created());
    for (DravikLayer& layer : net.net().layers) {
      if ((layer.iLayerType & 0xFF) != kConv) continue;
      layer.words[c.word] = static_cast<uint32_t>(c.value);
      if (c.otherWord >= 0) layer.words[c.otherWord] = static_cast<uint32_t>(c.otherValue);
    }
    std::vector<float> output(size_t{4} * 6 * 7);
    std::vector<std::string> lines;
    const platform::LogSink previous = platform::setLogSink(
        [&](int, std::string_view, std::string_view text) { lines.emplace_back(text); });
    const uint32_t code = net.forward(
        {imageDesc(t.inputs[0].name.c_str(), kDataF32, 4, 6, 7, t.inputs[0].data.data())},
        {imageDesc(t.outputs[0].name.c_str(), kDataF32, 4, 6, 7, output.data())});
    platform::setLogSink(previous);
    EXPECT_EQ(code, 4u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
  }
}

// The edges of the record checks on nets of their own: a single pixel in and out runs; a padded
// width equal to the dilated kernel's is refused, reached with a stride of 2 whose output rule
// still gives one column; an even kernel dilated by exactly 2 on one axis is refused.
TEST(LayerValues, ConvolutionChecksAtTheirEdges) {
  const struct {
    int c, h, w, kh, kw, sw, dw;
    uint32_t code;
    const char* line;
  } cases[] = {
      {3, 1, 1, 1, 1, 1, 1, 0, nullptr},
      {2, 5, 4, 3, 3, 2, 2, 4, "size_h_c: 2, size_h_p: 5, size_w_c: 4, size_w_p: 4   \n"},
      {2, 6, 9, 3, 2, 1, 2, 4,
       "iDilation_h: 1, iDilation_w: 2, (k_height / 2): 1, (k_width  / 2): 0   \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line != nullptr ? c.line : "runs");
    TestNet net;
    net.output(
        conv(net, net.input(c.c, c.h, c.w), 2, c.kh, c.kw, 1, c.sw, 1, true, 1, 0, 0, 0, c.dw));
    std::vector<std::string> lines;
    const platform::LogSink previous = platform::setLogSink(
        [&](int, std::string_view, std::string_view text) { lines.emplace_back(text); });
    const RunResult result = run(net);
    platform::setLogSink(previous);
    ASSERT_TRUE(result.created);
    EXPECT_EQ(result.code, c.code);
    if (c.line != nullptr) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
    } else {
      const Agreement a = compare(net, result);
      EXPECT_LE(a.worst, 2e-6 * std::max(1.0, a.scale));
    }
  }
}

// Parts of a concatenation must agree on every extent but the joined one, and their joined extents
// must add up to the whole's: a part that differs in a single other extent, or parts that make more
// or less than the whole, are refused when the net is made.
TEST(LayerValues, ConcatRefusesPartsThatDifferOffItsAxis) {
  const struct {
    int32_t axis;
    std::array<int, 3> a, b, whole;  // channels, height, width
  } cases[] = {
      {768, {2, 3, 5}, {3, 3, 4}, {5, 3, 5}}, {768, {2, 3, 5}, {3, 4, 5}, {5, 3, 5}},
      {769, {2, 3, 4}, {3, 5, 4}, {2, 8, 4}}, {769, {2, 3, 4}, {2, 5, 3}, {2, 8, 4}},
      {770, {2, 3, 4}, {3, 3, 3}, {2, 3, 7}}, {770, {2, 3, 4}, {2, 4, 3}, {2, 3, 7}},
      {768, {2, 3, 5}, {3, 3, 5}, {4, 3, 5}}, {769, {2, 3, 4}, {2, 5, 4}, {2, 9, 4}},
      {770, {2, 3, 4}, {2, 3, 3}, {2, 3, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.axis << " " << c.b[0] << c.b[1] << c.b[2]);
    TestNet t;
    const Tensor a = t.input(c.a[0], c.a[1], c.a[2]), b = t.input(c.b[0], c.b[1], c.b[2]);
    t.output(t.layer(kConcat, {float(c.axis)}, {a, b}, sized(c.whole[0], c.whole[1], c.whole[2])));
    EXPECT_FALSE(run(t).created);
  }
}

// A product pads a smaller input to the output's planes, but not to more channels: an input with
// fewer channels than the output is refused when the net is made.
TEST(LayerValues, ProductTakesInputsOfTheOutputsChannels) {
  for (const int channels : {4, 3}) {
    SCOPED_TRACE(channels);
    TestNet t;
    const Tensor a = t.input(4, 4, 5), b = t.input(channels, 2, 3);
    t.output(t.layer(kEltwise, {0}, {a, b}, sized(4, 4, 5)));
    const RunResult r = run(t);
    EXPECT_EQ(r.created, channels == 4);
    if (r.created) {
      EXPECT_EQ(r.code, 0u);
    }
  }
}

// The per-channel product and sum take a single input: a second one is refused when the net is
// made.
TEST(LayerValues, ChannelEltwiseTakesOneInput) {
  for (const float op : {3.0f, 4.0f}) {
    SCOPED_TRACE(op);
    TestNet t;
    const Tensor a = t.input(3, 2, 3), b = t.input(3, 2, 3);
    t.output(t.layer(kEltwise, {op}, {a, b}, sized(3, 2, 3), {{Block::kCounted, t.values(3)}}));
    EXPECT_FALSE(run(t).created);
  }
}

}  // namespace
}  // namespace zephyl::cpucnn::test

namespace zephyl::cpucnn::test {
namespace {

// Flatten takes the axis pairs (0, 1), (0, 2) and (1, 2), all packing the planes without their
// alignment into an output that holds exactly the values; any other pair is refused when it runs.
TEST(LayerValues, FlattenTakesThreeAxisPairs) {
  const struct {
    int axis, end;
    uint32_t code;
  } pairs[] = {{0, 1, 0},   {0, 2, 0},   {1, 2, 0},   {1, 1, 804}, {0, 0, 804}, {2, 2, 804},
               {1, 0, 804}, {2, 1, 804}, {0, 3, 804}, {1, 3, 804}, {-1, 2, 804}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(testing::Message() << p.axis << ", " << p.end);
    TestNet t;
    t.output(
        t.layer(kFlatten, {float(p.axis), float(p.end)}, {t.input(2, 2, 3)}, sized(1, 1, 12, 1)));
    const RunResult r = run(t);
    ASSERT_TRUE(r.created);
    EXPECT_EQ(r.code, p.code);
    if (p.code == 0) {
      EXPECT_EQ(compare(t, r).worst, 0.0);
    }
  }
  // An output too short for the values is refused, not written past: 10 values, and 16 (a whole
  // number of groups of four, two short of the 18).
  for (const int width : {10, 16}) {
    SCOPED_TRACE(width);
    TestNet t;
    t.output(t.layer(kFlatten, {0, 2}, {t.input(2, 3, 3)}, sized(1, 1, width, 1)));
    const RunResult r = run(t);
    EXPECT_TRUE(!r.created || r.code == 804u);
  }
}

// A vector is one channel of one row and a two-dimensional map one channel; a reshape to or from
// a record that breaks this is refused although the value counts agree.
TEST(LayerValues, ReshapeFlatRecordsHoldOnePlane) {
  const struct {
    std::array<int, 4> in, out;  // channels, height, width, dimensions
    uint32_t code;
  } cases[] = {
      {{1, 2, 5, 3}, {1, 1, 10, 1}, 0},  {{1, 2, 5, 3}, {1, 2, 5, 1}, 852},
      {{2, 1, 5, 3}, {2, 1, 5, 1}, 852}, {{2, 3, 5, 3}, {1, 6, 5, 2}, 0},
      {{2, 3, 5, 3}, {2, 3, 5, 2}, 852}, {{1, 3, 5, 2}, {3, 1, 5, 3}, 0},
      {{1, 1, 10, 1}, {2, 1, 5, 3}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.in[0] << "x" << c.in[1] << "x" << c.in[2] << " dim " << c.in[3] << " to "
                 << c.out[0] << "x" << c.out[1] << "x" << c.out[2] << " dim " << c.out[3]);
    TestNet t;
    const Tensor in = t.input(c.in[0], c.in[1], c.in[2], c.in[3]);
    t.output(t.layer(kReshape, {}, {in}, sized(c.out[0], c.out[1], c.out[2], c.out[3])));
    const RunResult r = run(t);
    ASSERT_TRUE(r.created);
    EXPECT_EQ(r.code, c.code);
    if (c.code == 0) {
      EXPECT_EQ(compare(t, r).worst, 0.0);
    }
  }
}

// Makes the net, expects `slots` images in its pond, runs it and tells how far it is from the
// reference.
void runPlanned(TestNet& t, size_t slots, Agreement& agreement) {
  const model::Model model = t.net.build();
  Net net(model, {inputDesc(t.inputs[0].name.c_str(), Dravik_PIXEL_R_G_B)});
  ASSERT_TRUE(net.created());
  EXPECT_EQ(net.net().pond.size(), slots);
  const RunResult r = run(t);
  ASSERT_EQ(r.code, 0u);
  agreement = compare(t, r);
}

// A convolution plans a bordered copy of its input only when its padding widens both axes; padding
// along one axis alone runs without it, and every form matches the formula.
TEST(LayerValues, ConvolutionPlansABorderedInputWhenPaddedBothWays) {
  const struct {
    int top, bottom, left, right;
    size_t slots;
  } cases[] = {{0, 0, 0, 0, 2}, {1, 1, 0, 0, 2}, {0, 0, 1, 1, 2}, {1, 0, 0, 1, 3}, {1, 1, 1, 1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.top << c.bottom << c.left << c.right);
    TestNet t;
    const Tensor in = t.input(2, 5, 6);
    std::vector<float> f = convFields(3, 3, 1, 1, 1, true, 1, 0);
    f[8] = float(c.top), f[9] = float(c.bottom), f[10] = float(c.left), f[11] = float(c.right);
    f[13] = float(c.top + c.bottom + c.left + c.right > 0);
    t.output(t.layer(kConv, f, {in}, sized(3, 3 + c.top + c.bottom, 4 + c.left + c.right),
                     {{Block::kWeights, t.values(3 * 2 * 9)}, {Block::kCounted, t.values(3)}}));
    Agreement a;
    ASSERT_NO_FATAL_FAILURE(runPlanned(t, c.slots, a));
    EXPECT_LE(a.worst, 2e-6 * std::max(1.0, a.scale));
  }
}

// Pooling plans a bordered input when its windows reach past the map in both directions; past
// one edge only, the map is bordered within the layer and no image is planned.
TEST(LayerValues, PoolingPlansABorderedInputWhenItGrowsBothWays) {
  const struct {
    int h, w;
    size_t slots;
  } cases[] = {{5, 5, 2}, {6, 5, 2}, {5, 6, 2}, {6, 6, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << "x" << c.w);
    TestNet t;
    // Kernel 3, stride 2, rounding up: a side of 5 gives 2 windows up to 5, one of 6 gives 3 up
    // to 7.
    const Tensor in = negativeInput(t, 2, c.h, c.w);
    t.output(pool(t, in, 3, 3, 2, 2, kMaxMethod, 0, sized(2, c.h / 2, c.w / 2)));
    Agreement a;
    ASSERT_NO_FATAL_FAILURE(runPlanned(t, c.slots, a));
    EXPECT_LE(a.worst, 0.0);
  }
}

// A cropping deconvolution plans its full result as a temporary image when the full result is
// larger on either axis, and the crop of one axis alone runs like that of both.
TEST(LayerValues, DeconvolutionPlansItsFullResultWhenCropping) {
  const struct {
    PoolPads crop;
    size_t slots;
  } cases[] = {{{0, 0, 0, 0}, 2}, {{1, 1, 0, 0}, 3}, {{0, 0, 1, 1}, 3}, {{1, 0, 0, 1}, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.crop.top << c.crop.bottom << c.crop.left << c.crop.right);
    TestNet t;
    t.output(deconvolution(t, t.input(2, 4, 5), 3, {3, 3, 2, 2, 1, 1}, 1, c.crop));
    Agreement a;
    ASSERT_NO_FATAL_FAILURE(runPlanned(t, c.slots, a));
    EXPECT_LE(a.worst, 2e-6 * std::max(1.0, a.scale));
  }
}

// A global convolution takes one group: any other count is refused when the net is made.
TEST(LayerValues, GlobalConvolutionTakesOneGroup) {
  for (const int group : {1, 5}) {
    SCOPED_TRACE(group);
    TestNet t;
    const Tensor in = t.input(5, 3, 3);
    std::vector<float> f = convFields(3, 3, 1, 1, 1, false, group, 0);
    f[15] = 1;
    t.output(t.layer(kConv, f, {in}, sized(1, 1, 5, 1),
                     {{Block::kWeights, t.values(size_t(5) * 5 * 9 / size_t(group))}}));
    EXPECT_EQ(run(t).created, group == 1);
  }
}

// The maximum of planes of six values: the first four of each plane take the vector maximum (a
// NaN on either side gives NaN, +0 wins over -0), the last two a plain greater-than, under which
// the first input is kept only when it is greater and a later input replaces the running value
// only when it is greater.
TEST(LayerValues, MaximumOfGroupsAndOfTheTail) {
  const float z = 0.0f, nz = -0.0f, nan = NAN;
  const std::vector<float> a = {nz, 1, nan, z, z, nan}, b = {z, nan, 1, nz, nz, 1},
                           c = {nz, 5, 3, nz, z, nan};
  // Sign and NaN matter: each expected value is compared by its bits.
  const std::vector<float> two = {z, nan, nan, z, nz, 1}, three = {z, nan, nan, z, nz, 1};
  for (const bool third : {false, true}) {
    SCOPED_TRACE(third ? "three inputs" : "two inputs");
    TestNet t;
    std::vector<Tensor> in;
    for (const std::vector<float>* values : {&a, &b, &c}) {
      if (values == &c && !third) break;
      in.push_back(t.input(2, 2, 3));
      t.inputs.back().data = *values;
      t.inputs.back().data.insert(t.inputs.back().data.end(), values->begin(), values->end());
    }
    t.output(t.layer(kEltwise, {2}, in, sized(2, 2, 3)));
    const RunResult r = run(t);
    ASSERT_TRUE(r.created);
    ASSERT_EQ(r.code, 0u);
    const std::vector<float>& expected = third ? three : two;
    for (size_t i = 0; i < 12; ++i) {
      const float got = r.outputs[0][i], want = expected[i % 6];
      EXPECT_TRUE(std::isnan(want) ? std::isnan(got)
                                   : got == want && std::signbit(got) == std::signbit(want))
          << "value " << i << ": " << got << " for " << want;
    }
  }
}

// Vectors join and split only along their own axis: a vector code runs, the codes of an image's
// width or height are refused when the net is made. Parts of 5 and 3 make a whole of 8 alone.
TEST(LayerValues, VectorsJoinAndSplitByTheVectorCode) {
  for (const int whole : {7, 9}) {
    SCOPED_TRACE(whole);
    TestNet joined;
    const Tensor a = joined.layer(kReshape, {}, {joined.input(1, 1, 5)}, sized(1, 1, 5, 1));
    const Tensor b = joined.layer(kReshape, {}, {joined.input(1, 1, 3)}, sized(1, 1, 3, 1));
    joined.output(joined.layer(kConcat, {256}, {a, b}, sized(1, 1, whole, 1)));
    EXPECT_FALSE(run(joined).created);
    TestNet split;
    const Tensor all = split.layer(kReshape, {}, {split.input(1, 1, whole)}, sized(1, 1, whole, 1));
    const Tensor c = split.net.image(1, 1, 5, 1), d = split.net.image(1, 1, 3, 1);
    split.net.add({kSlice, {256}, {all}, {c, d}, {}});
    split.output(c);
    split.output(d);
    EXPECT_FALSE(run(split).created);
  }
  for (const int axis : {256, 770, 769, 513}) {
    SCOPED_TRACE(axis);
    TestNet joined;
    const Tensor a = joined.layer(kReshape, {}, {joined.input(1, 1, 5)}, sized(1, 1, 5, 1));
    const Tensor b = joined.layer(kReshape, {}, {joined.input(1, 1, 3)}, sized(1, 1, 3, 1));
    joined.output(joined.layer(kConcat, {float(axis)}, {a, b}, sized(1, 1, 8, 1)));
    const RunResult r = run(joined);
    EXPECT_EQ(r.created, axis == 256);
    if (r.created) {
      EXPECT_EQ(r.code, 0u);
      EXPECT_EQ(compare(joined, r).worst, 0.0);
    }
    TestNet split;
    const Tensor whole = split.layer(kReshape, {}, {split.input(1, 1, 8)}, sized(1, 1, 8, 1));
    const Tensor c = split.net.image(1, 1, 5, 1), d = split.net.image(1, 1, 3, 1);
    split.net.add({kSlice, {float(axis)}, {whole}, {c, d}, {}});
    split.output(c);
    split.output(d);
    const RunResult parts = run(split);
    EXPECT_EQ(parts.created, axis == 256);
    if (parts.created) {
      EXPECT_EQ(parts.code, 0u);
      EXPECT_EQ(compare(split, parts).worst, 0.0);
    }
  }
}

// An inner product keeps the order of its sums. From an image: per channel, groups of eight
// values feed two four-lane fused multiply-add accumulators (the first four values into one, the
// next four into the other) and the rest go one by one into a scalar sum that starts at the bias;
// at the end the two accumulators are added lane by lane, the lanes summed as (0 + 1) + (2 + 3)
// and added to the scalar. From a vector: one accumulator takes every group of eight, the scalar
// the rest, and the lanes are summed as (0 + 2) + (1 + 3).
TEST(LayerValues, InnerProductKeepsItsOrderOfSums) {
  const struct {
    int c, h, w, dim;
  } inputs[] = {{2, 3, 5, 3}, {3, 4, 4, 3}, {1, 3, 7, 2}, {1, 1, 21, 1}, {1, 1, 16, 1}};
  constexpr int kOutputs = 6;
  for (const auto& in : inputs) {
    SCOPED_TRACE(testing::Message() << in.c << " x " << in.h << " x " << in.w << " dim " << in.dim);
    const int n = in.h * in.w, total = in.c * n;
    TestNet t;
    const Tensor x = t.input(in.c, in.h, in.w, in.dim);
    const std::vector<float> weights = t.values(size_t(kOutputs) * total);
    const std::vector<float> bias = t.values(kOutputs, -4.0f, 4.0f);
    t.output(t.layer(kFC, {1}, {x}, sized(1, 1, kOutputs, 1),
                     {{Block::kWeights, weights}, {Block::kCounted, bias}}));
    const RunResult r = run(t);
    ASSERT_TRUE(r.created);
    ASSERT_EQ(r.code, 0u);
    const std::vector<float>& v = t.inputs[0].data;
    int orderMatters = 0;
    for (int o = 0; o < kOutputs; ++o) {
      const float* w = weights.data() + size_t(o) * total;
      float expected = bias[o], plain = bias[o];
      for (int i = 0; i < total; ++i) plain += v[i] * w[i];
      if (in.dim == 1) {
        float lanes[4] = {};
        int j = 0;
        for (; j + 8 <= total; j += 8)
          for (int k = 0; k < 8; ++k) lanes[k % 4] += v[j + k] * w[j + k];
        for (; j < total; ++j) expected += v[j] * w[j];
        expected += (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
      } else {
        float first[4] = {}, second[4] = {};
        for (int c = 0; c < in.c; ++c) {
          const float *s = v.data() + c * n, *k = w + c * n;
          int j = 0;
          for (; j + 8 <= n; j += 8)
            for (int lane = 0; lane < 4; ++lane) {
              first[lane] = std::fma(s[j + lane], k[j + lane], first[lane]);
              second[lane] = std::fma(s[j + 4 + lane], k[j + 4 + lane], second[lane]);
            }
          for (; j < n; ++j) expected += s[j] * k[j];
        }
        float l[4];
        for (int lane = 0; lane < 4; ++lane) l[lane] = first[lane] + second[lane];
        expected += (l[0] + l[1]) + (l[2] + l[3]);
      }
      orderMatters += plain != expected;
      EXPECT_EQ(r.outputs[0][o], expected) << o;
    }
    if ((in.dim == 1 ? total : n) >= 8) {
      EXPECT_GT(orderMatters, 0);  // the sums tell the orders apart
    }
  }
}

// A weighted sum's coefficients are counted against its inputs when the net is made.
TEST(LayerValues, WeightedSumCountsItsCoefficientsAtCreation) {
  for (const int coefficients : {3, 2, 4}) {
    SCOPED_TRACE(coefficients);
    TestNet t;
    const Tensor a = t.input(2, 3, 5), b = t.input(2, 3, 5), c = t.input(2, 3, 5);
    t.output(t.layer(kEltwise, {1}, {a, b, c}, sized(2, 3, 5),
                     {{Block::kCounted, t.values(size_t(coefficients))}}));
    std::vector<std::string> lines;
    const platform::LogSink previous = platform::setLogSink(
        [&](int, std::string_view, std::string_view text) { lines.emplace_back(text); });
    const RunResult r = run(t);
    platform::setLogSink(previous);
    EXPECT_EQ(r.created, coefficients == 3);
    if (coefficients != 3) {
      const std::string line = "iInpImgNum: 3, iCoeffNum: " + std::to_string(coefficients) + " \n";
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end());
    }
  }
}

// A convolution's pads and its border word agree or the net is refused: pads without the border
// word would send the kernels past the input, a border word without pads is a record no model
// has. A global convolution needs an output of at least one value a channel.
TEST(LayerValues, ConvolutionRecordsTheKernelsCannotRunAreRefused) {
  for (const auto& [pad, term, created] : {std::tuple{1, 1, true}, std::tuple{0, 0, true},
                                           std::tuple{1, 0, false}, std::tuple{0, 1, false}}) {
    SCOPED_TRACE(testing::Message() << "pad " << pad << " border word " << term);
    TestNet t;
    const Tensor in = t.input(2, 5, 6);
    std::vector<float> f = convFields(3, 3, 1, 1, 1, false, 1, pad);
    f[13] = float(term);
    t.output(t.layer(kConv, f, {in}, sized(2, 3 + 2 * pad, 4 + 2 * pad),
                     {{Block::kWeights, t.values(2 * 2 * 9)}}));
    EXPECT_EQ(run(t).created, created);
  }
  for (const int outputs : {5, 4}) {
    SCOPED_TRACE(testing::Message() << "global into " << outputs);
    TestNet t;
    const Tensor in = t.input(5, 3, 3);
    std::vector<float> f = convFields(3, 3, 1, 1, 1, false, 1, 0);
    f[15] = 1;
    t.output(t.layer(kConv, f, {in}, sized(1, 1, outputs, 1),
                     {{Block::kWeights, t.values(size_t(outputs) * 5 * 9)}}));
    EXPECT_EQ(run(t).created, outputs == 5);
  }
}

// Two-dimensional maps join along their own two axes alone: the codes of an image's channels,
// height and width are refused when the net is made, although the parts would fill the whole.
// Images likewise refuse the codes of a map's axes and of a vector.
TEST(LayerValues, PlanesJoinByThePlaneCodes) {
  const struct {
    int32_t axis;
    Tensor whole;
    int dim = 2;  // of the parts
  } cases[] = {{512, sized(1, 6, 5, 2)}, {513, sized(1, 3, 10, 2)}, {768, sized(2, 3, 5)},
               {769, sized(1, 6, 5)},    {770, sized(1, 3, 10)},    {769, sized(1, 6, 5), 3},
               {512, sized(1, 6, 5), 3}, {513, sized(1, 3, 10), 3}, {256, sized(1, 3, 10), 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.axis << " joining parts of " << c.dim);
    TestNet t;
    const Tensor a = t.input(1, 3, 5, c.dim), b = t.input(1, 3, 5, c.dim);
    t.output(t.layer(kConcat, {float(c.axis)}, {a, b}, c.whole));
    const RunResult r = run(t);
    EXPECT_EQ(r.created, (c.axis < 768) == (c.dim == 2));
    if (r.created) {
      EXPECT_EQ(r.code, 0u);
      EXPECT_EQ(compare(t, r).worst, 0.0);
    }
  }
}

// A channel shuffle needs a group count that divides the channels: 6 channels in 2 or 3 groups are
// interleaved, 4 and 0 groups fail with 100 and the group line; -1 groups, which would shuffle
// nothing and leave the output unwritten, fail with 100 too. Each failure logs its code once.
TEST(LayerValues, ShuffleChannelTakesGroupsThatDivideTheChannels) {
  for (const int group : {2, 3, 4, 0, -1}) {
    SCOPED_TRACE(group);
    TestNet t;
    t.output(t.layer(kShuffleChannel, {float(group)}, {t.input(6, 2, 3)}, sized(6, 2, 3)));
    std::vector<std::string> lines;
    const platform::LogSink previous = platform::setLogSink(
        [&](int, std::string_view, std::string_view text) { lines.emplace_back(text); });
    const RunResult r = run(t);
    platform::setLogSink(previous);
    ASSERT_TRUE(r.created);
    if (group == 2 || group == 3) {
      EXPECT_EQ(r.code, 0u);
      // Input channel g x K + k lands in output channel k x G + g.
      const int k = 6 / group;
      for (int g = 0; g < group; ++g)
        for (int i = 0; i < k; ++i)
          for (int v = 0; v < 6; ++v)
            EXPECT_EQ(r.outputs[0][size_t(i * group + g) * 6 + size_t(v)],
                      t.inputs[0].data[size_t(g * k + i) * 6 + size_t(v)]);
    } else {
      EXPECT_EQ(r.code, 100u);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "group number error  \n"),
                group == 4 || group == 0);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "64 \n"), 1);  // the layer's code
    }
  }
}

// A shape without a kernel of its own goes through the column matrix and a matrix product: each
// output starts at 0, takes its products in the order of the weight row (input channel, kernel
// row, kernel column), each rounded before it is added, and the bias comes last. Products of
// 1000 terms and more, and rows of 1000 outputs and more, keep the same order.
TEST(LayerValues, ConvolutionByProductSumsInTheOrderOfItsWeights) {
  const struct {
    int c, h, w, out, sh, sw, d, pad;
  } cases[] = {
      {2, 11, 9, 3, 1, 1, 3, 3},   // a dilation without a kernel
      {3, 9, 8, 2, 2, 1, 1, 1},    // unequal strides
      {112, 8, 8, 2, 1, 1, 3, 0},  // 1008 products an output
      {1, 40, 40, 2, 1, 1, 3, 0},  // 1156 outputs a plane
  };
  for (const auto& z : cases) {
    SCOPED_TRACE(testing::Message() << z.c << " x " << z.h << " x " << z.w);
    TestNet t;
    const Tensor in = t.input(z.c, z.h, z.w);
    const int taps = 9, ho = (z.h + 2 * z.pad - 2 * z.d - 1) / z.sh + 1,
              wo = (z.w + 2 * z.pad - 2 * z.d - 1) / z.sw + 1;
    const std::vector<float> weights = t.values(size_t(z.out) * z.c * taps);
    const std::vector<float> bias = t.values(size_t(z.out), -4.0f, 4.0f);
    t.output(t.layer(kConv, convFields(3, 3, z.sh, z.sw, z.d, true, 1, z.pad), {in},
                     sized(z.out, ho, wo), {{Block::kWeights, weights}, {Block::kCounted, bias}}));
    const RunResult r = run(t);
    ASSERT_TRUE(r.created);
    ASSERT_EQ(r.code, 0u);
    const std::vector<float>& x = t.inputs[0].data;
    const auto at = [&](int c, int y, int col) {
      y -= z.pad, col -= z.pad;
      return y < 0 || y >= z.h || col < 0 || col >= z.w
                 ? 0.0f
                 : x[(size_t(c) * z.h + size_t(y)) * z.w + size_t(col)];
    };
    int orderMatters = 0, wrong = 0;
    for (int m = 0; m < z.out; ++m)
      for (int y = 0; y < ho; ++y)
        for (int col = 0; col < wo; ++col) {
          float sum = 0.0f, fromBias = bias[size_t(m)];
          for (int c = 0; c < z.c; ++c)
            for (int ky = 0; ky < 3; ++ky)
              for (int kx = 0; kx < 3; ++kx) {
                const float product =
                    weights[(size_t(m) * z.c + size_t(c)) * taps + size_t(ky) * 3 + size_t(kx)] *
                    at(c, y * z.sh + ky * z.d, col * z.sw + kx * z.d);
                sum += product;
                fromBias += product;
              }
          const float expected = sum + bias[size_t(m)];
          orderMatters += fromBias != expected;
          wrong += r.outputs[0][(size_t(m) * ho + size_t(y)) * wo + size_t(col)] != expected;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(orderMatters, 0);  // the sums tell the orders apart
  }
}

}  // namespace
}  // namespace zephyl::cpucnn::test
