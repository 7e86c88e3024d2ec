// The convolution layer: checks, the group split, the choice of kernel and the kernels: one
// direct template for the fixed shapes, the column matrix with a matrix product for the rest, a
// plain loop when the column matrix cannot be had, and the global mode.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "cpucnn/border.h"
#include "cpucnn/layers.h"
#include "imgcore/numeric.h"

namespace zephyl::cpucnn {
namespace {

constexpr uint32_t kConvNull = 2;
constexpr uint32_t kConvBadShape = 4;
constexpr uint32_t kConvGlobalSize = 100;

// In 64 bits: the model's fields may be anything that fits 32.
int64_t outSize(int64_t padded, int64_t kernel, int64_t dilation, int64_t stride) {
  // A dilated kernel covers (kernel - 1) * dilation + 1 values: padded 7, kernel 3, dilation 2 and
  // stride 1 give (7 - 5) / 1 + 1 = 3. The stride must not be 0. Division truncates towards zero,
  // so a kernel that doesn't fit can still yield 1: padded 3, kernel 5, dilation 1, stride 3 gives
  // -2 / 3 + 1 = 1. A caller that needs the kernel to fit has to test that separately.
  return (padded - ((kernel - 1) * dilation + 1)) / stride + 1;
}

// Borrowed pointers for a single kernel call; nothing here owns memory.
struct ConvArgs {
  const DravikImg* src;  // the image the kernel reads: the input or its bordered copy
  const float* weights;  // [m][c][ky][kx]
  const float* bias;     // null: no bias
  DravikImg* out;
};

// out[m][y][x] = b[m] + sum of w[m][c][ky][kx] src[c][y S + ky D][x S + kx D]. The taps unroll;
// the column loop vectorises.
template <int KH, int KW, int S, int D>
void convolveDirect(const ConvArgs& a) {
  const DravikImg& src = *a.src;
  DravikImg& out = *a.out;
  const int hOut = out.iImgHgt, wOut = out.iImgWth, width = src.iImgWth;
  for (int m = 0; m < out.iImgChnl; ++m) {
    float* o = out.plane(m);
    // The fill covers the whole pitch, so any floats between the end of the plane and the next one
    // are overwritten with the bias too. It has to come before the channel loop, which only adds.
    std::fill(o, o + out.iImgPitch, a.bias != nullptr ? a.bias[m] : 0.0f);
    for (int c = 0; c < src.iImgChnl; ++c) {
      const float* w = a.weights + (static_cast<ptrdiff_t>(m) * src.iImgChnl + c) * KH * KW;
      // A local copy of the taps can't overlap the output row, so a store to orow doesn't force
      // the compiler to load them again.
      std::array<float, KH * KW> k;
      std::copy(w, w + KH * KW, k.begin());
      const float* s = src.plane(c);
      for (int y = 0; y < hOut; ++y) {
        float* orow = o + static_cast<ptrdiff_t>(y) * wOut;
        // Output row y starts at source row y * S, so with S 2 row 3 starts at source row 6. No
        // bounds are tested in the loops: runFixedKernel has to confirm the sizes before the call.
        const float* srow = s + static_cast<ptrdiff_t>(y) * S * width;
        for (int x = 0; x < wOut; ++x) {
          float acc = 0.0f;
          for (int ky = 0; ky < KH; ++ky)
            for (int kx = 0; kx < KW; ++kx)
              acc += k[ky * KW + kx] * srow[ky * D * width + x * S + kx * D];
          orow[x] += acc;
        }
      }
    }
  }
}

// The pointwise case, four input channels per pass over the plane.
void convolve1x1(const ConvArgs& a) {
  const DravikImg& src = *a.src;
  DravikImg& out = *a.out;
  // The output's plane size also bounds the reads from the source. That holds because this kernel
  // is listed for stride 1 only, where input and output planes have equal sizes.
  const int64_t n = out.planeSize();
  const int cin = src.iImgChnl;
  for (int m = 0; m < out.iImgChnl; ++m) {
    float* o = out.plane(m);
    std::fill(o, o + out.iImgPitch, a.bias != nullptr ? a.bias[m] : 0.0f);
    const float* w = a.weights + static_cast<ptrdiff_t>(m) * cin;
    int c = 0;
    // With 10 input channels the passes start at 0 and 4, and the loop after this one takes
    // channels 8 and 9 singly.
    for (; c + 4 <= cin; c += 4) {
      const float *s0 = src.plane(c), *s1 = src.plane(c + 1), *s2 = src.plane(c + 2),
                  *s3 = src.plane(c + 3);
      const float w0 = w[c], w1 = w[c + 1], w2 = w[c + 2], w3 = w[c + 3];
      // The brackets fix the order of the float additions; another grouping may change the last
      // bits of the result.
      for (int64_t p = 0; p < n; ++p) o[p] += ((w0 * s0[p] + w1 * s1[p]) + w2 * s2[p]) + w3 * s3[p];
    }
    for (; c < cin; ++c) {
      const float* s = src.plane(c);
      const float wc = w[c];
      for (int64_t p = 0; p < n; ++p) o[p] += wc * s[p];
    }
  }
}

using DirectKernel = void (*)(const ConvArgs&);

// One row of the table: a kernel is chosen only when all four numbers match exactly, since they
// are compiled into the template.
struct DirectEntry {
  int kh, kw, stride, dilation;
  DirectKernel kernel;
};

// The square shapes with a kernel of their own, then the asymmetric ones at stride 1.
constexpr DirectEntry kDirectKernels[] = {
    {1, 1, 1, 1, convolve1x1},
    {1, 1, 2, 1, convolveDirect<1, 1, 2, 1>},
    {2, 2, 1, 1, convolveDirect<2, 2, 1, 1>},
    {3, 3, 1, 1, convolveDirect<3, 3, 1, 1>},
    {3, 3, 1, 2, convolveDirect<3, 3, 1, 2>},
    {3, 3, 1, 4, convolveDirect<3, 3, 1, 4>},
    {3, 3, 1, 8, convolveDirect<3, 3, 1, 8>},
    {3, 3, 2, 1, convolveDirect<3, 3, 2, 1>},
    {4, 4, 4, 1, convolveDirect<4, 4, 4, 1>},
    {5, 5, 1, 1, convolveDirect<5, 5, 1, 1>},
    {5, 5, 2, 1, convolveDirect<5, 5, 2, 1>},
    {7, 7, 1, 1, convolveDirect<7, 7, 1, 1>},
    {7, 7, 2, 1, convolveDirect<7, 7, 2, 1>},
    {1, 7, 1, 1, convolveDirect<1, 7, 1, 1>},
    {1, 5, 1, 1, convolveDirect<1, 5, 1, 1>},
    {1, 3, 1, 1, convolveDirect<1, 3, 1, 1>},
    {7, 1, 1, 1, convolveDirect<7, 1, 1, 1>},
    {5, 1, 1, 1, convolveDirect<5, 1, 1, 1>},
    {3, 1, 1, 1, convolveDirect<3, 1, 1, 1>},
};

DirectKernel findDirect(const DravikConvParam& p) {
  // A table row holds one stride and one dilation for both directions, so unequal values can't
  // match. Null isn't an error: the caller then takes the matrix product, as it does for a 3 x 3
  // kernel with dilation 3.
  if (p.stride_h != p.stride_w || p.iDilation_h != p.iDilation_w) return nullptr;
  for (const DirectEntry& e : kDirectKernels)
    if (e.kh == p.iKnlH && e.kw == p.iKnlW && e.stride == p.stride_h && e.dilation == p.iDilation_h)
      return e.kernel;
  return nullptr;
}

// Image headers narrowed to the channels of one group. They keep the pitch of the whole image and
// point into the layer's own planes, so writing through out fills the layer's output directly.
struct Group {
  DravikImg in, out;
  const float* weights;
  const float* bias;
};

// Rows of the column matrix: (c, ky, kx); columns: output positions.
void dvIm2Col(const DravikImg& src, const DravikConvParam& p, int hOut, int wOut, float* cols) {
  const int64_t n = int64_t{hOut} * wOut;
  // The matrix has channels * iKnlH * iKnlW rows of n floats, and row moves on by n after each
  // tap. The caller must provide room for all of them.
  float* row = cols;
  for (int c = 0; c < src.iImgChnl; ++c)
    for (int ky = 0; ky < p.iKnlH; ++ky)
      for (int kx = 0; kx < p.iKnlW; ++kx, row += n)
        for (int y = 0; y < hOut; ++y) {
          // Source position of this tap for the first output column. With stride_h 2 and
          // iDilation_h 1, output row 2 and ky 1 read source row 2 * 2 + 1 = 5.
          const float* s =
              src.plane(c) +
              static_cast<ptrdiff_t>(y * p.stride_h + ky * p.iDilation_h) * src.iImgWth +
              kx * p.iDilation_w;
          float* d = row + static_cast<ptrdiff_t>(y) * wOut;
          for (int x = 0; x < wOut; ++x) d[x] = s[static_cast<ptrdiff_t>(x) * p.stride_w];
        }
}

// The plain loop over every output and tap, for any shape.
void dvConvRefFwd(const DravikImg& src, const DravikConvParam& p, const Group& g) {
  const int cin = src.iImgChnl;
  for (int m = 0; m < g.out.iImgChnl; ++m)
    for (int y = 0; y < g.out.iImgHgt; ++y)
      for (int x = 0; x < g.out.iImgWth; ++x) {
        // Each output starts from its bias and is stored once, so this route needs neither scratch
        // memory nor a cleared output plane.
        float acc = g.bias != nullptr ? g.bias[m] : 0.0f;
        for (int c = 0; c < cin; ++c)
          for (int ky = 0; ky < p.iKnlH; ++ky)
            for (int kx = 0; kx < p.iKnlW; ++kx)
              acc +=
                  src.plane(
                      c)[static_cast<ptrdiff_t>(y * p.stride_h + ky * p.iDilation_h) * src.iImgWth +
                         x * p.stride_w + kx * p.iDilation_w] *
                  g.weights[((static_cast<ptrdiff_t>(m) * cin + c) * p.iKnlH + ky) * p.iKnlW + kx];
        g.out.plane(m)[static_cast<ptrdiff_t>(y) * g.out.iImgWth + x] = acc;
      }
}

uint32_t dvConvGemmFwd(const DravikImg& src, const DravikConvParam& p, const Group& g) {
  const int hOut = g.out.iImgHgt, wOut = g.out.iImgWth;
  const int64_t n = int64_t{hOut} * wOut;
  const int64_t k = int64_t{src.iImgChnl} * p.iKnlH * p.iKnlW;
  // The nothrow form gives null when memory is short. The slower loop then computes the same sums
  // without buffers, so a lack of memory here costs time and isn't reported as a failure.
  std::unique_ptr<float[]> cols(new (std::nothrow) float[k * n]);
  std::unique_ptr<float[]> dense(new (std::nothrow) float[g.out.iImgChnl * n]);
  if (!cols || !dense) {
    dvConvRefFwd(src, p, g);
    return kOk;
  }
  dvIm2Col(src, p, hOut, wOut, cols.get());
  // dvSgemm adds to its result, so the fresh, uninitialised buffer has to be cleared first.
  std::fill(dense.get(), dense.get() + g.out.iImgChnl * n, 0.0f);
  // The weights serve as the left matrix just as they are: their [m][c][ky][kx] order makes each
  // output's kernel one row of k values, in the same (c, ky, kx) order as the rows dvIm2Col
  // writes.
  dvSgemm(g.weights, cols.get(), dense.get(), g.out.iImgChnl, static_cast<int>(k),
          static_cast<int>(n));
  // The product is packed n floats apart while the output planes lie a pitch apart, hence a copy
  // per plane. The bias goes on last, as the product doesn't include it.
  for (int m = 0; m < g.out.iImgChnl; ++m) {
    std::copy(dense.get() + m * n, dense.get() + (m + 1) * n, g.out.plane(m));
    if (g.bias != nullptr)
      for (int64_t i = 0; i < n; ++i) g.out.plane(m)[i] += g.bias[m];
  }
  return kOk;
}

// A kernel of the fixed-shape table, once the output's size agrees with what it reads.
uint32_t runFixedKernel(DirectKernel kernel, const DravikImg& src, const DravikConvParam& p,
                        const Group& g) {
  // src already includes any border, so the pads don't enter the formula. qenParamCheck counts the
  // pads whatever enPadTerm says; this test also catches an image that was not bordered to match.
  if (outSize(src.iImgWth, p.iKnlW, p.iDilation_w, p.stride_w) != g.out.iImgWth ||
      outSize(src.iImgHgt, p.iKnlH, p.iDilation_h, p.stride_h) != g.out.iImgHgt) {
    DV_LOG("iOutImgW: %d, iOutImgW_: %d, iOutImgH: %d, iOutImgH_: %d \n", g.out.iImgWth,
           static_cast<int>(outSize(src.iImgWth, p.iKnlW, p.iDilation_w, p.stride_w)),
           g.out.iImgHgt,
           static_cast<int>(outSize(src.iImgHgt, p.iKnlH, p.iDilation_h, p.stride_h)));
    return kConvBadShape;
  }
  // The kernels take a non-const header. The copy supplies one, and its planes are still those of
  // the group.
  DravikImg out = g.out;
  kernel({&src, g.weights, g.bias, &out});
  return kOk;
}

// Square kernels of the table, and the six one-row or one-column shapes.
uint32_t dvConvDirectFwd(DirectKernel kernel, const DravikImg& src, const DravikConvParam& p,
                         const Group& g) {
  return runFixedKernel(kernel, src, p, g);
}
uint32_t dvConvAsymFwd(DirectKernel kernel, const DravikImg& src, const DravikConvParam& p,
                       const Group& g) {
  return runFixedKernel(kernel, src, p, g);
}

uint32_t dvConvOneGroupFwd(const DravikConvParam& p, const Group& g) {
  const DravikImg* src = &g.in;
  // Must live until the kernel returns, because src may point to the image inside it.
  BorderedImage bordered;
  if (p.pad.enPadTerm == 1) {
    // Borders only this group's planes, so a padded layer with 4 groups makes four smaller copies,
    // one after another, each released before the next group starts.
    if (const uint32_t code = makeBordered(g.in, p.pad, bordered, true); code != kOk) return code;
    src = &bordered.img;
  }
  // A quick filter ahead of the table search. The bounds cover the largest kernel, dilation and
  // stride in the table; a new row beyond them would never be found unless they are raised as
  // well.
  if (p.iDilation_h <= 8 && p.iDilation_w <= 8 && p.iKnlH <= 7 && p.iKnlW <= 7 && p.stride_h <= 4) {
    if (const DirectKernel kernel = findDirect(p)) {
      return p.iKnlH == p.iKnlW ? dvConvDirectFwd(kernel, *src, p, g)
                                : dvConvAsymFwd(kernel, *src, p, g);
    }
  }
  return dvConvGemmFwd(*src, p, g);
}

// Checks the fields the grouped forward pass relies on, before any pointer is moved or any plane
// is written. Null data gives kConvNull, everything else kConvBadShape.
uint32_t qenParamCheck(const DravikImg& in, const DravikImg& out, const DravikLayer& layer,
                       const DravikConvParam& p) {
  const float* weights = layer.vect[0].pfVectData;
  const float* bias = layer.vect[1].pfVectData;
  if (in.pfImgData == nullptr || weights == nullptr || out.pfImgData == nullptr) {
    DV_LOG(" %p %p %p ", static_cast<void*>(in.pfImgData), static_cast<const void*>(weights),
           static_cast<void*>(out.pfImgData));
    return kConvNull;
  }
  // A missing bias is accepted as long as iBiasTerm isn't 1; dvConvGroupFwd then passes null on to
  // the kernels.
  if (bias == nullptr && p.iBiasTerm == 1) {
    DV_LOG("bias: %p,  iBiasTerm: %d \n", static_cast<const void*>(bias), 1);
    return kConvNull;
  }
  const int cin = in.iImgChnl, cout = out.iImgChnl, g = p.iGroup;
  // In order, the first failure wins; each rule is tested only once the ones before it hold.
  if (in.iImgWth < 1 || in.iImgHgt < 1) {
    DV_LOG("width: %d,  height: %d\n", in.iImgWth, in.iImgHgt);
    return kConvBadShape;
  }
  if (p.iKnlW < 1 || p.iKnlH < 1) {
    DV_LOG("k_width: %d, k_height: %d \n", p.iKnlW, p.iKnlH);
    return kConvBadShape;
  }
  if (p.pad.iPadLeft < 0 || p.pad.iPadRight < 0 || p.pad.iPadTop < 0 || p.pad.iPadBottom < 0) {
    DV_LOG("pad_w_lft: %d, pad_w_rgt: %d, pad_h_top: %x, pad_h_dwn: %x  \n", p.pad.iPadLeft,
           p.pad.iPadRight, p.pad.iPadTop, p.pad.iPadBottom);
    return kConvBadShape;
  }
  if (cout < 1 || out.iImgHgt < 1 || out.iImgWth < 1) {
    DV_LOG("output_num: %d, iOutImgH: %d, iOutImgW: %x  \n", cout, out.iImgHgt, out.iImgWth);
    return kConvBadShape;
  }
  if (p.stride_w < 1 || p.stride_h < 1) {
    DV_LOG("stride_w: %d, stride_h: %d \n", p.stride_w, p.stride_h);
    return kConvBadShape;
  }
  // One group always passes. Otherwise there must be at least 2 and no more than the input or
  // output channels, which also keeps 0 away from the remainders below.
  if (g != 1 && (g > cout || g < 2 || g > cin)) {
    DV_LOG("iGroupNum: %d, channel_num: %d,  output_num: %d\n", g, cin, cout);
    return kConvBadShape;
  }
  if (g != 1 && (cin % g != 0 || cout % g != 0)) {
    DV_LOG("%d, %d \n", cin % g, cout % g);
    return kConvBadShape;
  }
  const int64_t hp = int64_t{p.pad.iPadTop} + in.iImgHgt + p.pad.iPadBottom;
  const int64_t wp = int64_t{p.pad.iPadLeft} + in.iImgWth + p.pad.iPadRight;
  // outSize divides by the stride, so this has to stay behind the stride test above.
  if (outSize(hp, p.iKnlH, p.iDilation_h, p.stride_h) != out.iImgHgt ||
      outSize(wp, p.iKnlW, p.iDilation_w, p.stride_w) != out.iImgWth) {
    DV_LOG("iOutImgH: %d, iOutImgH_: %d, iOutImgW: %d, iOutImgW_: %d \n", out.iImgHgt,
           static_cast<int>(outSize(hp, p.iKnlH, p.iDilation_h, p.stride_h)), out.iImgWth,
           static_cast<int>(outSize(wp, p.iKnlW, p.iDilation_w, p.stride_w)));
    return kConvBadShape;
  }
  if (p.iDilation_h < 1 || p.iDilation_w < 1) {
    DV_LOG("iDilation_h: %d, iDilation_w: %d \n", p.iDilation_h, p.iDilation_w);
    return kConvBadShape;
  }
  // In 64 bits: a large kernel times a large dilation leaves 32.
  const int64_t spanH = int64_t{p.iKnlH - 1} * p.iDilation_h;
  const int64_t spanW = int64_t{p.iKnlW - 1} * p.iDilation_w;
  // The kernel must fit into the padded input. The size test alone can't show this, because a
  // truncated division may still give a matching size of 1.
  if (hp <= spanH || wp <= spanW) {
    DV_LOG("size_h_c: %d, size_h_p: %d, size_w_c: %d, size_w_p: %d   \n", saturateCast<int>(spanH),
           saturateCast<int>(hp), saturateCast<int>(spanW), saturateCast<int>(wp));
    return kConvBadShape;
  }
  // Even kernel sides are accepted only without dilation: side 4 with dilation 1 passes, side 4
  // with dilation 2 is refused.
  if ((p.iKnlH % 2 == 0 && p.iDilation_h >= 2) || (p.iKnlW % 2 == 0 && p.iDilation_w >= 2)) {
    DV_LOG("iDilation_h: %d, iDilation_w: %d, (k_height / 2): %d, (k_width  / 2): %d   \n",
           p.iDilation_h, p.iDilation_w, p.iKnlH % 2, p.iKnlW % 2);
    return kConvBadShape;
  }
  return kOk;
}

uint32_t dvConvGroupFwd(DravikLayer& layer, const DravikConvParam& p) {
  const DravikImg& in = layer.in[0];
  const DravikImg& out = layer.out[0];
  if (const uint32_t code = qenParamCheck(in, out, layer, p); code != kOk) {
    DV_LOG("%x \n", code);
    return code;
  }
  const int groups = p.iGroup;
  // With 8 inputs, 4 outputs, 2 groups and a 3 x 3 kernel, cg is 4, mg is 2 and rowLength is 36.
  // Group 1 then starts at input plane 4, output plane 2, weight 72 and bias 2.
  const int cg = in.iImgChnl / groups, mg = out.iImgChnl / groups;
  const int64_t rowLength = int64_t{cg} * p.iKnlH * p.iKnlW;
  const float* bias = p.iBiasTerm == 1 ? layer.vect[1].pfVectData : nullptr;
  for (int g = 0; g < groups; ++g) {
    Group group{in, out, layer.vect[0].pfVectData + g * mg * rowLength,
                bias != nullptr ? bias + g * mg : nullptr};
    group.in.iImgChnl = cg;
    group.in.pfImgData = in.plane(g * cg);
    group.out.iImgChnl = mg;
    group.out.pfImgData = out.plane(g * mg);
    // The first failing group ends the layer. Outputs of the groups before it have already been
    // written and stay as they are.
    if (const uint32_t code = dvConvOneGroupFwd(p, group); code != kOk) {
      DV_LOG("%x \n", code);
      return code;
    }
  }
  return kOk;
}

// One value a channel: the dot product of each plane with its own kernel.
uint32_t dvConvGlobalFwd(DravikLayer& layer, const DravikConvParam& p) {
  const DravikImg& in = layer.in[0];
  // The kernel has to cover the whole input, so there is one position per channel and no sliding.
  // This path doesn't go through qenParamCheck and tests its own pointers below.
  if (p.iKnlH != in.iImgHgt || p.iKnlW != in.iImgWth) {
    DV_LOG(
        "input size or kernel error iKnlSize_h: %d,  iInpImgHgt: %d, iKnlSize_w: %d, iInpImgWth: "
        "%d \n",
        p.iKnlH, in.iImgHgt, p.iKnlW, in.iImgWth);
    return kConvGlobalSize;
  }
  const float* w = layer.vect[0].pfVectData;
  const float* bias = layer.vect[1].pfVectData;
  const DravikImg& outImg = layer.out[0];
  float* out = outImg.pfImgData;
  if (in.pfImgData == nullptr || w == nullptr || out == nullptr ||
      (p.iBiasTerm == 1 && bias == nullptr))
    return kConvNull;
  const int64_t n = in.planeSize();
  for (int c = 0; c < in.iImgChnl; ++c) {
    const float* s = in.plane(c);
    const float* k = w + c * n;
    // Four running sums take every fourth product each. For a plane of 10 values they cover the
    // first 8, and the last 2 are added one by one after the bias and the sums are joined.
    float sums[4] = {};
    int64_t i = 0;
    for (; i + 4 <= n; i += 4)
      for (int lane = 0; lane < 4; ++lane) sums[lane] += s[i + lane] * k[i + lane];
    float value = (p.iBiasTerm == 1 ? bias[c] : 0.0f) + (((sums[0] + sums[1]) + sums[2]) + sums[3]);
    for (; i < n; ++i) value += s[i] * k[i];
    // Value c is the output's c-th value: dense in a vector or one plane, a plane's first
    // element when the output has one value a plane.
    if (outImg.iImgDim == 1) {
      out[c] = value;
    } else {
      // At least 1, so that the division below has a valid divisor. With 1 x 1 planes value 5 goes
      // to plane 5, element 0; with a single plane of 8 values it goes to plane 0, element 5.
      const int64_t perPlane = std::max<int64_t>(outImg.planeSize(), 1);
      outImg.plane(static_cast<int>(c / perPlane))[c % perPlane] = value;
    }
  }
  return kOk;
}

}  // namespace

// Adds the product of a (m x k) and b (k x n) to c (m x n), all with packed rows. It doesn't clear
// c, so callers that want the plain product must do so. The innermost loop runs along rows of b
// and c, which keeps its memory access sequential.
void dvSgemm(const float* a, const float* b, float* c, int m, int k, int n) {
  for (int row = 0; row < m; ++row) {
    float* crow = c + static_cast<ptrdiff_t>(row) * n;
    for (int i = 0; i < k; ++i) {
      const float av = a[static_cast<ptrdiff_t>(row) * k + i];
      const float* brow = b + static_cast<ptrdiff_t>(i) * n;
      for (int j = 0; j < n; ++j) crow[j] += av * brow[j];
    }
  }
}

uint32_t loadConv(DravikLayer& layer, BlobReader& blob, ParamWriter& param) {
  const auto p = layer.fields<DravikConvParam>();
  const DravikImg& in = layer.in[0];
  const DravikImg& out = layer.out[0];
  const bool vectorOut = out.iImgDim == 1;
  int64_t rows, cols;
  const int64_t taps = int64_t{p.iKnlH} * p.iKnlW;
  // The expected weight matrix. Either form multiplies out to the full number of weights: 8
  // inputs, 4 outputs, 2 groups and 3 x 3 taps in normal mode give 2 rows of 72, which equals 4
  // outputs of 36. A group count of 0 yields 0 instead of a division by zero.
  if (p.iGlobalConv == 1) {
    rows = vectorOut ? out.iImgWth : out.iImgChnl;
    cols = p.iGroup == 0 ? 0 : taps * in.iImgChnl / p.iGroup;
  } else {
    rows = p.iGroup == 0 ? 0 : out.iImgChnl / p.iGroup;
    cols = taps * in.iImgChnl;
  }
  const WeightBlock weights = loadWeights(layer, blob, param, rows, cols, true);
  if (weights.result == WeightBlock::Result::kOtherCount) {
    DV_LOG("iInpC: %d, iOutC : %d, iKnlH: %d, iKnlW: %d, iGroup: %d  \n", in.iImgChnl, out.iImgChnl,
           p.iKnlH, p.iKnlW, p.iGroup);
    DV_LOG("iKnlMatHgt: %d, iKnlMatWth: %d, iKnlSize: %d \n", static_cast<int>(rows),
           static_cast<int>(cols), weights.count);
  }
  if (weights.result != WeightBlock::Result::kLoaded) return kErrParam;
  if (p.iBiasTerm == 1)
    return loadBias(layer, blob, param,
                    p.iGlobalConv == 1 && vectorOut ? out.iImgWth : out.iImgChnl,
                    "iOutC: %d iBiasSize: %d \n");
  return kOk;
}

// What the kernels can run: the loader's counts alone leave these open.
uint32_t checkConv(const DravikLayer& layer) {
  const auto p = layer.fields<DravikConvParam>();
  const bool padded =
      p.pad.iPadTop != 0 || p.pad.iPadBottom != 0 || p.pad.iPadLeft != 0 || p.pad.iPadRight != 0;
  // The pad switch and the pad values must agree. The size formulas count the pads regardless of
  // the switch, but the border is only made when it is 1; pads without it would describe an image
  // larger than the one the kernels read.
  if (padded != (p.pad.enPadTerm == 1)) return kErrLayer;
  if (p.iGlobalConv == 1) {
    // One value a channel: as many kernels and outputs as input channels.
    const DravikImg& out = layer.out[0];
    const int64_t outputs =
        out.iImgDim == 1 ? out.iImgWth : int64_t{out.iImgChnl} * out.iImgHgt * out.iImgWth;
    // The global mode writes one value per input channel without testing the output's length, so
    // the room for them has to be confirmed here.
    if (p.iGroup != 1 || outputs < layer.in[0].iImgChnl) return kErrLayer;
  }
  return kOk;
}

uint32_t shapeConv(DravikLayer& layer) {
  const auto p = layer.fields<DravikConvParam>();
  const DravikImg& in = layer.in[0];
  const DravikImg& out = layer.out[0];
  const int64_t hp = int64_t{in.iImgHgt} + p.pad.iPadTop + p.pad.iPadBottom;
  const int64_t wp = int64_t{in.iImgWth} + p.pad.iPadLeft + p.pad.iPadRight;
  // A global convolution into a vector has no output height and width to compare. In the other
  // cases the strides are tested first, since outSize divides by them.
  if (!(p.iGlobalConv == 1 && out.iImgDim == 1)) {
    if (p.stride_h < 1 || p.stride_w < 1 ||
        outSize(hp, p.iKnlH, p.iDilation_h, p.stride_h) != out.iImgHgt ||
        outSize(wp, p.iKnlW, p.iDilation_w, p.stride_w) != out.iImgWth) {
      DV_LOG("CONV Feature-Map Size Err!\n");
      return kErrLayer;
    }
  }
  // The bordered size is noted only when both sides grow: pads of 1 all round turn 10 x 10 into 12
  // x 12, while pads on the left and right alone leave these fields unchanged.
  if (hp > in.iImgHgt && wp > in.iImgWth) {
    layer.tempChnl = in.iImgChnl;
    layer.tempHgt = static_cast<int32_t>(hp);
    layer.tempWth = static_cast<int32_t>(wp);
  }
  return kOk;
}

uint32_t dvConvLayerFwd(DravikLayer& layer) {
  const auto p = layer.fields<DravikConvParam>();
  const uint32_t code = p.iGlobalConv == 1 ? dvConvGlobalFwd(layer, p) : dvConvGroupFwd(layer, p);
  if (code != kOk) DV_LOG(" %x \n", code);
  return code;
}

}  // namespace zephyl::cpucnn
