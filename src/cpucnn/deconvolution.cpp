// The transposed convolution: every input value spreads over a kernel-sized patch of the output.
// Weights are brought into [output][input][ky][kx] order first, whatever framework stored them,
// so that every route reads one order. One scatter template serves the small square kernels; the
// matrix product with a column-to-image sum and a plain scatter serve the rest.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "cpucnn/border.h"
#include "cpucnn/layers.h"

namespace zephyl::cpucnn {
namespace {

constexpr uint32_t kDeconvNoMemory = 531;
constexpr uint32_t kDeconvBad = 532;

// What one group needs for a run. The headers and pointers are borrowed, and the target must have
// the full, uncropped size because the routes write without testing bounds.
struct Slice {
  DravikImg in, target;  // the target is the output, or the full result before a crop
  const float* weights;  // [o][i][ky][kx]
  const float* bias;     // null: none
};

// In 64 bits: the model's fields may be anything that fits 32.
int64_t fullSize(int64_t in, int64_t kernel, int64_t stride, int64_t dilation) {
  // The reverse of the convolution's size formula: 4 inputs, kernel 3, stride 2 and dilation 1
  // give 2 * 3 + 2 + 1 = 9, and a convolution over 9 with the same settings gives 4 again.
  return stride * (in - 1) + dilation * (kernel - 1) + 1;
}

// Kernel side and stride are compile-time constants, so the tap loops have fixed lengths. Dilation
// isn't considered at all; dvDeconvSlice must choose this route only when it is 1.
template <int K, int S>
void scatterFixed(const DeconvFields&, const Slice& s) {
  const DravikImg& in = s.in;
  const DravikImg& t = s.target;
  const int tw = t.iImgWth;
  for (int o = 0; o < t.iImgChnl; ++o) {
    float* plane = t.plane(o);
    // Starting each plane from its bias also wipes what it held before. The loops below rely on
    // that, since they only add.
    std::fill(plane, plane + t.planeSize(), s.bias != nullptr ? s.bias[o] : 0.0f);
    for (int i = 0; i < in.iImgChnl; ++i) {
      std::array<float, K * K> w;
      const float* src = s.weights + (static_cast<ptrdiff_t>(o) * in.iImgChnl + i) * K * K;
      std::copy(src, src + K * K, w.begin());
      for (int y = 0; y < in.iImgHgt; ++y) {
        const float* v = in.plane(i) + static_cast<ptrdiff_t>(y) * in.iImgWth;
        for (int ky = 0; ky < K; ++ky) {
          float* row = plane + static_cast<ptrdiff_t>(y * S + ky) * tw;
          // Patches overlap when K is larger than S, hence the addition. With K 3 and S 2, output
          // column 2 receives both x 0 with kx 2 and x 1 with kx 0.
          for (int x = 0; x < in.iImgWth; ++x)
            for (int kx = 0; kx < K; ++kx) row[x * S + kx] += v[x] * w[ky * K + kx];
        }
      }
    }
  }
}

// Any kernel, stride and dilation.
void scatterDirect(const DeconvFields& p, const Slice& s) {
  const DravikImg& in = s.in;
  const DravikImg& t = s.target;
  const int taps = p.iKnlH * p.iKnlW;
  for (int o = 0; o < t.iImgChnl; ++o) {
    float* plane = t.plane(o);
    std::fill(plane, plane + t.planeSize(), s.bias != nullptr ? s.bias[o] : 0.0f);
    for (int y = 0; y < in.iImgHgt; ++y)
      for (int x = 0; x < in.iImgWth; ++x)
        for (int i = 0; i < in.iImgChnl; ++i) {
          const float v = in.plane(i)[static_cast<ptrdiff_t>(y) * in.iImgWth + x];
          const float* w = s.weights + (static_cast<ptrdiff_t>(o) * in.iImgChnl + i) * taps;
          // Top left corner of the patch this input value spreads over. The dilation then spaces
          // the taps inside the patch.
          float* base = plane + static_cast<ptrdiff_t>(y) * p.stride_h * t.iImgWth + x * p.stride_w;
          for (int ky = 0; ky < p.iKnlH; ++ky)
            for (int kx = 0; kx < p.iKnlW; ++kx)
              base[static_cast<ptrdiff_t>(ky) * p.iDilation_h * t.iImgWth + kx * p.iDilation_w] +=
                  v * w[ky * p.iKnlW + kx];
        }
  }
}

// Columns = A (Cout kH kW x Cin) times the packed input, then summed into place.
// Each column of the product added into the output at its tap's place, over the bias.
void dvCol2Img(const float* cols, const DeconvFields& p, const Slice& s) {
  const DravikImg& in = s.in;
  const DravikImg& t = s.target;
  const int taps = p.iKnlH * p.iKnlW;
  const int64_t n = in.planeSize();
  for (int o = 0; o < t.iImgChnl; ++o) {
    float* plane = t.plane(o);
    std::fill(plane, plane + t.planeSize(), s.bias != nullptr ? s.bias[o] : 0.0f);
    for (int ky = 0; ky < p.iKnlH; ++ky)
      for (int kx = 0; kx < p.iKnlW; ++kx) {
        // The product has one row per output and tap, each holding n values, one for every input
        // position. For output 1 with 9 taps, the tap at ky 0, kx 2 is row 11.
        const float* col = cols + (int64_t{o} * taps + ky * p.iKnlW + kx) * n;
        for (int y = 0; y < in.iImgHgt; ++y)
          for (int x = 0; x < in.iImgWth; ++x)
            plane[static_cast<ptrdiff_t>(y * p.stride_h + ky) * t.iImgWth + x * p.stride_w + kx] +=
                col[y * in.iImgWth + x];
      }
  }
}

uint32_t byProduct(const DeconvFields& p, const Slice& s) {
  const DravikImg& in = s.in;
  const DravikImg& t = s.target;
  const int taps = p.iKnlH * p.iKnlW;
  const int m = t.iImgChnl * taps, k = in.iImgChnl;
  const int64_t n = in.planeSize();
  std::unique_ptr<float[]> a(new (std::nothrow) float[int64_t{m} * k]);
  std::unique_ptr<float[]> packed(new (std::nothrow) float[k * n]);
  std::unique_ptr<float[]> cols(new (std::nothrow) float[m * n]);
  // Leaves before the target is touched; the caller then falls back to the direct scatter.
  if (!a || !packed || !cols) return kDeconvNoMemory;
  // Turns [o][i][tap] into a matrix with a row per (o, tap) and a column per input. With 2 inputs
  // and 4 taps, the weight for o 0, i 1, tap 0 moves from index 4 to index 1.
  for (int o = 0; o < t.iImgChnl; ++o)
    for (int i = 0; i < k; ++i)
      for (int tap = 0; tap < taps; ++tap)
        a[(int64_t{o} * taps + tap) * k + i] = s.weights[(int64_t{o} * k + i) * taps + tap];
  // dvSgemm expects packed rows, but the input planes lie a pitch apart.
  for (int i = 0; i < k; ++i) std::copy(in.plane(i), in.plane(i) + n, packed.get() + i * n);
  // Needed because dvSgemm adds to what the buffer already holds.
  std::fill(cols.get(), cols.get() + m * n, 0.0f);
  dvSgemm(a.get(), packed.get(), cols.get(), m, k, static_cast<int>(n));
  dvCol2Img(cols.get(), p, s);
  return kOk;
}

using FixedKernel = void (*)(const DeconvFields&, const Slice&);
struct FixedEntry {
  int k, s;
  FixedKernel kernel;
};
constexpr FixedEntry kFixedKernels[] = {
    {2, 2, scatterFixed<2, 2>}, {3, 1, scatterFixed<3, 1>}, {3, 2, scatterFixed<3, 2>},
    {4, 1, scatterFixed<4, 1>}, {4, 2, scatterFixed<4, 2>}, {4, 4, scatterFixed<4, 4>},
};

uint32_t dvDeconvSlice(const DeconvFields& p, const Slice& s) {
  // Picks one of three routes. A 3 x 3 kernel with stride 2 has its own scatter, the same kernel
  // with stride 3 goes through the matrix product, and any dilation above 1 goes to the direct
  // scatter.
  const bool dense = p.iDilation_h == 1 && p.iDilation_w == 1;
  if (dense && p.iKnlH == p.iKnlW && p.stride_h == p.stride_w)
    for (const FixedEntry& e : kFixedKernels)
      if (e.k == p.iKnlH && e.s == p.stride_h) {
        e.kernel(p, s);
        return kOk;
      }
  // A failed product isn't passed on. scatterDirect refills every target plane before it adds, so
  // it can simply start from the beginning.
  if (dense && byProduct(p, s) == kOk) return kOk;
  scatterDirect(p, s);
  return kOk;
}

// The weights of every group in [group][output][input][ky][kx] order.
std::vector<float> dvDeconvKnlReorder(const DravikLayer& layer, const DeconvFields& p) {
  // Divides by the group count, so checkDeconv must have accepted the layer first.
  const int g = p.iGroup;
  const int ci = layer.in[0].iImgChnl / g, co = layer.out[0].iImgChnl / g;
  const int taps = p.iKnlH * p.iKnlW;
  const float* src = layer.vect[0].pfVectData;
  // Torch weights are already in the order the routes read and are copied unchanged.
  if (layer.iFramework == kFrameworkTorch) return {src, src + int64_t{g} * co * ci * taps};
  // The remaining weights come as [group][input][output] and have those last two axes swapped,
  // whole kernels at a time. In one group with 2 inputs and 3 outputs, the kernel for input 1 and
  // output 0 moves from place 3 to place 1.
  std::vector<float> w(static_cast<size_t>(g) * co * ci * taps);
  for (int group = 0; group < g; ++group)
    for (int i = 0; i < ci; ++i)
      for (int o = 0; o < co; ++o)
        std::copy_n(src + ((int64_t{group} * ci + i) * co + o) * taps, taps,
                    w.begin() + ((int64_t{group} * co + o) * ci + i) * taps);
  return w;
}

// The full result of a group's outputs, less the pads, into the output's planes.
void dvCropBorderImg(const DravikImg& full, const DeconvFields& p, const DravikImg& out,
                     int firstPlane) {
  // Skips iPadTop rows and iPadLeft columns: a full height of 9 with pads of 1 at top and bottom
  // fills 7 output rows from full rows 1 to 7. The pads on the far sides are dropped because the
  // loops stop at the output's size.
  for (int o = 0; o < full.iImgChnl; ++o)
    for (int y = 0; y < out.iImgHgt; ++y)
      std::copy_n(full.plane(o) + static_cast<ptrdiff_t>(y + p.iPadTop) * full.iImgWth + p.iPadLeft,
                  out.iImgWth, out.plane(firstPlane + o) + static_cast<ptrdiff_t>(y) * out.iImgWth);
}

// Each group on its slice of the input, weights, bias and output: the first failure ends it.
uint32_t dvDeconvGroupSplit(const DravikLayer& layer, const DeconvFields& p,
                            const std::vector<float>& weights, BorderedImage& full, bool crop) {
  const DravikImg& in = layer.in[0];
  const DravikImg& out = layer.out[0];
  const int g = p.iGroup, ci = in.iImgChnl / g, co = out.iImgChnl / g;
  uint32_t code = kOk;
  for (int group = 0; group < g && code == kOk; ++group) {
    // When cropping, all groups share the one full image. That works because each route overwrites
    // its planes with the bias first, so nothing of the previous group remains.
    Slice s{in, crop ? full.img : out,
            weights.data() + int64_t{group} * co * ci * p.iKnlH * p.iKnlW,
            p.iBiasTerm == 1 ? layer.vect[1].pfVectData + group * co : nullptr};
    s.in.iImgChnl = ci;
    s.in.pfImgData = in.plane(group * ci);
    // Without a crop the group writes straight into its own planes of the output. With one,
    // full.img already has a single group's channel count.
    if (!crop) {
      s.target.iImgChnl = co;
      s.target.pfImgData = out.plane(group * co);
    }
    code = dvDeconvSlice(p, s);
    // Has to happen before the next group runs, since that group reuses the same full image.
    if (code == kOk && crop) dvCropBorderImg(full.img, p, out, group * co);
  }
  return code;
}

}  // namespace

uint32_t loadDeconv(DravikLayer& layer, BlobReader& blob, ParamWriter& param) {
  const auto p = layer.fields<DeconvFields>();
  // Inputs per group times taps, for each of the output channels. With 8 inputs, 2 groups and a 3
  // x 3 kernel that is 36. A group count of 0 gives 0 rather than a division by zero.
  const int64_t cols =
      p.iGroup == 0 ? 0 : int64_t{p.iKnlW} * layer.in[0].iImgChnl * p.iKnlH / p.iGroup;
  const WeightBlock weights = loadWeights(layer, blob, param, layer.out[0].iImgChnl, cols, false);
  if (weights.result == WeightBlock::Result::kOtherCount) {
    DV_LOG("iKnlBufWth*iKnlBufHgt: %d, iKnlTtl: %d \n",
           static_cast<int>(cols * layer.out[0].iImgChnl), weights.count);
  }
  if (weights.result != WeightBlock::Result::kLoaded) return kErrParam;
  if (p.iBiasTerm == 1)
    return loadBias(layer, blob, param, layer.out[0].iImgChnl, "iOutChnl: %d, iBiasTtl: %d \n");
  return kOk;
}

// What the routes can run: whole groups, positive steps, and an output that is the full result
// or the full result less the pads.
uint32_t checkDeconv(const DravikLayer& layer) {
  const auto p = layer.fields<DeconvFields>();
  const DravikImg& in = layer.in[0];
  const DravikImg& out = layer.out[0];
  // The group count is tested first, so the remainders after it never divide by 0.
  if (p.iGroup < 1 || in.iImgChnl % p.iGroup != 0 || out.iImgChnl % p.iGroup != 0 || p.iKnlH < 1 ||
      p.iKnlW < 1 || p.stride_h < 1 || p.stride_w < 1 || p.iDilation_h < 1 || p.iDilation_w < 1) {
    DV_LOG("InCh/group: %d, OutCh/group: %d\n", p.iGroup ? in.iImgChnl % p.iGroup : 0,
           p.iGroup ? out.iImgChnl % p.iGroup : 0);
    return kErrLayer;
  }
  const int64_t hf = fullSize(in.iImgHgt, p.iKnlH, p.stride_h, p.iDilation_h);
  const int64_t wf = fullSize(in.iImgWth, p.iKnlW, p.stride_w, p.iDilation_w);
  // Each side first, so that no product of stored words passes 64 bits.
  if (hf > kMaxBorderedFloats || wf > kMaxBorderedFloats || hf * wf > kMaxBorderedFloats ||
      hf * wf * out.iImgChnl > kMaxBorderedFloats) {
    return kErrLayer;
  }
  // Pads count only when enPadTerm is 1; otherwise the output must equal the full result, whatever
  // the pad fields hold.
  const bool crop = p.enPadTerm == 1;
  const int64_t h = crop ? hf - p.iPadTop - p.iPadBottom : hf,
                w = crop ? wf - p.iPadLeft - p.iPadRight : wf;
  // An exact match is required because dvCropBorderImg and the scatter loops take these sizes as
  // given and test no bounds.
  if (out.iImgHgt != h || out.iImgWth != w ||
      (crop && (p.iPadTop < 0 || p.iPadBottom < 0 || p.iPadLeft < 0 || p.iPadRight < 0)))
    return kErrLayer;
  return kOk;
}

uint32_t shapeDeconv(DravikLayer& layer) {
  const auto p = layer.fields<DeconvFields>();
  const DravikImg& in = layer.in[0];
  const DravikImg& out = layer.out[0];
  const int64_t hf = fullSize(in.iImgHgt, p.iKnlH, p.stride_h, p.iDilation_h);
  const int64_t wf = fullSize(in.iImgWth, p.iKnlW, p.stride_w, p.iDilation_w);
  // Each side first, so that no product of stored words passes 64 bits.
  if (hf > kMaxBorderedFloats || wf > kMaxBorderedFloats || hf * wf > kMaxBorderedFloats ||
      hf * wf * out.iImgChnl > kMaxBorderedFloats) {
    return kErrLayer;
  }
  // The output already has the size of the full result, so no intermediate image needs to be
  // noted.
  if (hf == out.iImgHgt && wf == out.iImgWth) return kOk;
  // The full result must exceed the output on at least one side to be worth cropping. This is a
  // coarser test than the exact comparison in checkDeconv.
  if (hf <= out.iImgHgt && wf <= out.iImgWth) {
    DV_LOG("DECONV Feature-Map Size Err!\n");
    return kErrLayer;
  }
  layer.tempChnl = out.iImgChnl;
  layer.tempHgt = static_cast<int32_t>(hf);
  layer.tempWth = static_cast<int32_t>(wf);
  return kOk;
}

uint32_t dvDeconvLayerFwd(DravikLayer& layer) {
  const auto p = layer.fields<DeconvFields>();
  const DravikImg& in = layer.in[0];
  const DravikImg& out = layer.out[0];
  uint32_t code = kOk;
  // Only these two frameworks have a known weight order in dvDeconvKnlReorder, so any other value
  // is refused before the weights are read.
  if (layer.iFramework != kFrameworkCaffe && layer.iFramework != kFrameworkTorch) {
    DV_LOG("Deconv Net Frame Error \n");
    code = kDeconvBad;
  } else if (in.pfImgData == nullptr || out.pfImgData == nullptr ||
             layer.vect[0].pfVectData == nullptr ||
             (p.iBiasTerm == 1 && layer.vect[1].pfVectData == nullptr)) {
    code = kDeconvBad;
  } else {
    // Built anew on each forward call; the layer's stored weights aren't changed. The vector has
    // to outlive the group loop, whose slices point into it.
    const std::vector<float> weights = dvDeconvKnlReorder(layer, p);
    const int co = out.iImgChnl / p.iGroup;
    const bool crop = p.enPadTerm == 1;
    // Checked at creation to fit.
    const auto hf = static_cast<int>(fullSize(in.iImgHgt, p.iKnlH, p.stride_h, p.iDilation_h));
    const auto wf = static_cast<int>(fullSize(in.iImgWth, p.iKnlW, p.stride_w, p.iDilation_w));
    BorderedImage full;
    // Room for one group's outputs at full size, reused by all groups. Without a crop, full stays
    // empty and isn't read.
    if (crop) {
      full.data = alignedFloats(int64_t{co} * roundUp4(hf * wf));
      if (!full.data) {
        DV_LOG("stBorderOutImg.pfImgData: %p \n", static_cast<void*>(nullptr));
        code = kDeconvNoMemory;
      }
      full.img = {3, 0, co, hf, wf, roundUp4(hf * wf), full.data.get()};
    }
    // Skipped when the allocation above failed, because full.img then holds a null data pointer.
    if (code == kOk) code = dvDeconvGroupSplit(layer, p, weights, full, crop);
  }
  if (code != kOk) DV_LOG("%x \n", code);
  return code;
}

}  // namespace zephyl::cpucnn
