// The generic deconvolution routines, which define what the workers compute, and the window copy.
//
// Every input pixel scatters its kernel through a table of tap offsets, so kernel size and
// dilation cost nothing in the inner loop.
#include <algorithm>
#include <cmath>
#include <vector>

#include "imgcore/numeric.h"
#include "nn/ops/deconvolution/deconvolution_kernels.h"

namespace zephyl::nn {
namespace {

// Counted in elements, not bytes: a full-size float plane is rounded up to a multiple of 4 floats,
// while its rows stay packed.
constexpr int kFloatPlaneAlignment = 4;
// Here each row is rounded up, not the plane: a full width of 13 gives a pitch of 16.
constexpr int kByteRowAlignment = 8;

using Sum = uint32_t;

// The offsets of the taps from tap (0, 0), in a plane of rows `pitch` apart.
void fillTable(const DeconvGeometry& geometry, ptrdiff_t pitch, int32_t* table) {
  // The offsets have the pitch built in, so a table serves only planes of that same pitch. With a
  // 3x3 kernel, dilation 2 and pitch 10, tap (1, 2) is entry 5 and holds 1 x 2 x 10 + 2 x 2 = 24.
  for (int ky = 0; ky < geometry.kernelH; ++ky) {
    for (int kx = 0; kx < geometry.kernelW; ++kx) {
      table[ky * geometry.kernelW + kx] =
          static_cast<int32_t>(ky * geometry.dilationH * pitch + kx * geometry.dilationW);
    }
  }
}

// The test of group >= 1 comes first, which keeps a zero group away from the remainders; the
// message then shows the plain channel counts instead.
bool groupDivides(int inC, int outC, int group, const char* routine, int line) {
  if (group >= 1 && inC % group == 0 && outC % group == 0) return true;
  printError(routine, line, "InCh/group: %d, OutCh/group: %d\n", group >= 1 ? inC % group : inC,
             group >= 1 ? outC % group : outC);
  return false;
}

// The sizes are copied but the window is held by reference, so the parameter block has to outlive
// this object.
struct Cut {
  const DeconvWindow& window;
  int sourceC, sourceH, sourceW, destinationC, destinationH, destinationW;

  // Only the sum along each axis is compared. A source height of 9 with pads 1 and 1 and extras 0
  // and 1 needs a destination height of 9 - 1 - 1 + 0 + 1 = 8.
  Result check(const char* routine) const {
    if (destinationC != sourceC) {
      printError(routine, __LINE__, "[ERROR] Channel num not match %d %d\n", destinationC, sourceC);
      return Result::kBadArgument;
    }
    const Pads& p = window.pads;
    const Pads& e = window.extras;
    if (destinationH != sourceH - p.top - p.bottom + e.top + e.bottom ||
        destinationW != sourceW - p.left - p.right + e.left + e.right) {
      printError(routine, __LINE__, "[ERROR] Pad error %d %d %d %d %d %d, %d %d %d %d %d %d\n",
                 destinationH, sourceH, p.top, p.bottom, e.top, e.bottom, destinationW, sourceW,
                 p.left, p.right, e.left, e.right);
      return Result::kBadArgument;
    }
    return Result::kOk;
  }

  // Rows and columns outside the source take `fill`.
  template <class T>
  void copy(const T* source, ptrdiff_t sourcePitch, ptrdiff_t sourcePlane, T* destination,
            ptrdiff_t destinationPitch, ptrdiff_t destinationPlane, T fill) const {
    // The shift is the source row or column that lands on destination index 0: positive crops the
    // leading edge, negative puts fill before it.
    const int shiftY = window.pads.top - window.extras.top;
    const int shiftX = window.pads.left - window.extras.left;
    // Columns from first up to end have a source pixel. With a source width of 5, left extra 2,
    // right extra 1 and no pads, the shift is -2 and the destination is 8 wide, so first is 2 and
    // end is 7: columns 0, 1 and 7 take the fill. Using first as the lower bound for end leaves an
    // empty range, never a reversed one, when no column overlaps.
    const int first = std::clamp(-shiftX, 0, destinationW);
    const int end = std::clamp(sourceW - shiftX, first, destinationW);
    for (int c = 0; c < sourceC; ++c) {
      for (int r = 0; r < destinationH; ++r) {
        T* to = destination + c * destinationPlane + r * destinationPitch;
        const int y = r + shiftY;
        // The row is tested before a source pointer is formed from it.
        if (y < 0 || y >= sourceH) {
          std::fill_n(to, destinationW, fill);
          continue;
        }
        // Adding the shift here lets one column index address both the source and the destination
        // row.
        const T* from = source + c * sourcePlane + y * sourcePitch + shiftX;
        std::fill(to, to + first, fill);
        std::copy(from + first, from + end, to + first);
        std::fill(to + end, to + destinationW, fill);
      }
    }
  }
};

// Float rows are packed on both sides, so the widths serve as pitches and only the planes have
// their own spacing.
Result cutFloat(const QenN_CutBorderParam_FL& p, const char* routine) {
  const Cut cut{p.window,       p.sourceC,      p.sourceH,     p.sourceW,
                p.destinationC, p.destinationH, p.destinationW};
  QENN_TRY(cut.check(routine));
  cut.copy(p.source, p.sourceW, p.sourcePlane, p.destination, p.destinationW, p.destinationPlane,
           p.window.padValue);
  return Result::kOk;
}

// Byte rows may carry padding, so both pitches come from the parameter block; the fill is the
// window's byte value, not its float one.
Result cutBytes(const QenN_CutBorderParam_Qua& p, const char* routine) {
  const Cut cut{p.window,       p.sourceC,      p.sourceH,     p.sourceW,
                p.destinationC, p.destinationH, p.destinationW};
  QENN_TRY(cut.check(routine));
  cut.copy(p.source, p.sourcePitch, p.sourcePlane, p.destination, p.destinationPitch,
           p.destinationPlane, p.window.padByte);
  return Result::kOk;
}

// Swaps the two channel axes inside each group and moves every rows x columns filter whole,
// without flipping it. With a = 2 and b = 3 the source filters are taken in the order 0, 2, 4, 1,
// 3, 5. With a as outputs and b as inputs per group, this yields the order in which the generic
// routines read weights. The destination is written front to back, so it must not overlap the
// source.
template <class T>
void transpose(const T* source, T* destination, int g, int a, int b, int rows, int columns) {
  const ptrdiff_t taps = ptrdiff_t{rows} * columns;
  for (int group = 0; group < g; ++group) {
    for (int o = 0; o < a; ++o) {
      for (int i = 0; i < b; ++i) {
        destination =
            std::copy_n(source + ((ptrdiff_t{group} * b + i) * a + o) * taps, taps, destination);
      }
    }
  }
}

}  // namespace

Result mf_QenN_CutBorder3D_Neon_FL(const QenN_CutBorderParam_FL* param) {
  return cutFloat(*param, "mf_QenN_CutBorder3D_Neon_FL");
}

Result mf_QenN_CutBorder3D_Neon_Quant(const QenN_CutBorderParam_Qua* param) {
  return cutBytes(*param, "mf_QenN_CutBorder3D_Neon_Quant");
}

Result mf_QenN_Neon_CutBorder_Run_FL(const void* /*unused*/, const QenN_CutBorderParam_FL* param) {
  QENN_TRY_OR_REPORT(mf_QenN_CutBorder3D_Neon_FL(param), "[ERROR] mf_QenN_CutBorder3D_Neon_FL");
  return Result::kOk;
}

Result mf_QenN_Neon_CutBorder_Run_U8(const void* /*unused*/, const QenN_CutBorderParam_Qua* param) {
  QENN_TRY_OR_REPORT(mf_QenN_CutBorder3D_Neon_Quant(param),
                     "[ERROR] mf_QenN_CutBorder3D_Neon_Quant");
  return Result::kOk;
}

Result mf_QenN_CutBorder3D_C_FL(const QenN_CutBorderParam_FL& param) {
  return cutFloat(param, "mf_QenN_CutBorder3D_C_FL");
}

Result mf_QenN_CutBorder3D_C_Qua(const QenN_CutBorderParam_Qua& param) {
  return cutBytes(param, "mf_QenN_CutBorder3D_C_Qua");
}

// Weights are ordered by output channel, then input channel within the group, then tap. Any
// nonzero biasFlag makes bias be read. When the window cuts, full must hold outC planes of the
// rounded plane size.
Result mf_QenN_DeConv_C_FL(const DeconvFloatPlanes& planes, const DeconvGeometry& geometry,
                           uint32_t biasFlag, const float* weights, const float* bias,
                           const DeconvWindow& window, float* full, int32_t* table) {
  constexpr char kRoutine[] = "mf_QenN_DeConv_C_FL";
  if (!groupDivides(planes.inC, planes.outC, geometry.group, kRoutine, __LINE__)) {
    return Result::kBadArgument;
  }
  // Declared at function scope because table points into it until the scatter is done.
  std::vector<int32_t> ownTable;
  if (table == nullptr) {
    ownTable.resize(static_cast<size_t>(geometry.taps()));
    table = ownTable.data();
  }
  const int fullH = geometry.fullHeight(planes.inH);
  const int fullW = geometry.fullWidth(planes.inW);
  const bool cuts = window.cuts();
  if (cuts && full == nullptr) {
    printError(kRoutine, __LINE__, "[ERROR] pfOutData_bordered is null.");
    return static_cast<Result>(-1);
  }
  // Without a cut the result goes straight to the output, which must then have exactly the full
  // size: 4 input rows, stride 2, kernel 3 and dilation 1 need (4 - 1) x 2 + 2 + 1 = 9 rows.
  if (!cuts && (planes.outH != fullH || planes.outW != fullW)) return Result::kBadArgument;
  float* target = cuts ? full : planes.output;
  const ptrdiff_t pitch = cuts ? fullW : planes.outW;
  const ptrdiff_t plane =
      cuts ? alignUp<ptrdiff_t>(ptrdiff_t{fullH} * fullW, kFloatPlaneAlignment) : planes.outPlane;
  // Filled on each call, after the pitch is settled, so scratch passed in needs no prior contents.
  fillTable(geometry, pitch, table);

  const int ci = planes.inC / geometry.group;
  const int co = planes.outC / geometry.group;
  const int taps = geometry.taps();
  // Each group reads its own ci inputs and writes its own co outputs. With 4 inputs, 6 outputs and
  // 2 groups, output 4 reads inputs 2 and 3.
  for (int g = 0; g < geometry.group; ++g) {
    for (int o = 0; o < co; ++o) {
      const int oc = g * co + o;
      float* out = target + oc * plane;
      // The scatter below only adds, so the plane must start from the bias or zero. The fill
      // covers the whole plane spacing, including elements past the last row.
      std::fill_n(out, plane, biasFlag != 0 ? bias[oc] : 0.0F);
      const float* filters = weights + ptrdiff_t{oc} * ci * taps;
      for (int y = 0; y < planes.inH; ++y) {
        for (int x = 0; x < planes.inW; ++x) {
          // The last pixel's last tap lands on row fullH - 1 and column fullW - 1, which is why
          // the inner loop needs no bounds test.
          float* base = out + y * geometry.strideH * pitch + x * geometry.strideW;
          for (int i = 0; i < ci; ++i) {
            const float v = planes.input[(g * ci + i) * ptrdiff_t{planes.inPlane} +
                                         y * ptrdiff_t{planes.inW} + x];
            const float* w = filters + i * taps;
            // The fused form rounds once per tap; a separate multiply and add could change the low
            // bits of the result.
            for (int t = 0; t < taps; ++t) base[table[t]] = std::fma(w[t], v, base[table[t]]);
          }
        }
      }
    }
  }
  if (!cuts) return Result::kOk;
  const QenN_CutBorderParam_FL cut{
      full,          planes.outC, fullH,       fullW,       static_cast<int32_t>(plane),
      planes.output, planes.outC, planes.outH, planes.outW, planes.outPlane,
      window};
  QENN_TRY_OR_REPORT(mf_QenN_CutBorder3D_C_FL(cut),
                     "Error: mf_QenN_CutBorder3D_C_FL in DeConv_C_FL.");
  return Result::kOk;
}

// Must match how mf_QenN_DeConv_C_Qua divides the block: one plane of 32-bit sums, then, for a
// cut, outC byte planes. A full size of 10 x 13 with 3 outputs has a pitch of 16 and a plane of
// 160, so it takes 640 + 480 = 1120 bytes.
size_t deconvBlockBytes(const DeconvBytePlanes& planes, const DeconvGeometry& geometry, bool cuts) {
  if (!cuts) return static_cast<size_t>(planes.outPlane) * sizeof(Sum);
  const size_t pitch = alignUp<size_t>(geometry.fullWidth(planes.inW), kByteRowAlignment);
  const size_t plane = pitch * geometry.fullHeight(planes.inH);
  return plane * sizeof(Sum) + plane * planes.outC;
}

// Unlike the float routine, this one has no heap fallback: both table and block must be supplied,
// with block aligned for 32-bit access.
Result mf_QenN_DeConv_C_Qua(const DeconvBytePlanes& planes, const DeconvGeometry& geometry,
                            uint32_t biasFlag, const uint8_t* weights, const int32_t* bias,
                            const DeconvWindow& window, const DeconvQuantization& quantization,
                            int32_t* table, uint8_t* block) {
  constexpr char kRoutine[] = "mf_QenN_DeConv_C_Qua";
  if (!groupDivides(planes.inC, planes.outC, geometry.group, kRoutine, __LINE__)) {
    return Result::kBadArgument;
  }
  if (table == nullptr) {
    printError(kRoutine, __LINE__, "space_ofs: %p\n", static_cast<void*>(table));
    return Result::kNoMemory;
  }
  if (block == nullptr) {
    printError(kRoutine, __LINE__, "[ERROR] Failed to Malloc.");
    return Result::kNoMemory;
  }
  const int fullH = geometry.fullHeight(planes.inH);
  const int fullW = geometry.fullWidth(planes.inW);
  const bool cuts = window.cuts();
  if (!cuts && (planes.outH != fullH || planes.outW != fullW)) return Result::kBadArgument;
  const ptrdiff_t pitch = cuts ? alignUp<ptrdiff_t>(fullW, kByteRowAlignment) : planes.outPitch;
  const ptrdiff_t plane = cuts ? pitch * fullH : planes.outPlane;
  auto* sums = reinterpret_cast<Sum*>(block);
  uint8_t* target = cuts ? block + plane * sizeof(Sum) : planes.output;
  fillTable(geometry, pitch, table);

  const Requantizer requantizer = quantization.requantizer();
  const int ci = planes.inC / geometry.group;
  const int co = planes.outC / geometry.group;
  const int taps = geometry.taps();
  for (int g = 0; g < geometry.group; ++g) {
    for (int o = 0; o < co; ++o) {
      const int oc = g * co + o;
      // One plane of sums is reused for every output channel, so it is cleared each time.
      std::fill_n(sums, plane, Sum{0});
      const uint8_t* filters = weights + ptrdiff_t{oc} * ci * taps;
      for (int y = 0; y < planes.inH; ++y) {
        for (int x = 0; x < planes.inW; ++x) {
          Sum* base = sums + y * geometry.strideH * pitch + x * geometry.strideW;
          for (int i = 0; i < ci; ++i) {
            const int32_t d = int32_t{planes.input[(g * ci + i) * ptrdiff_t{planes.inPlane} +
                                                   y * ptrdiff_t{planes.inPitch} + x]} -
                              quantization.inputZeroPoint;
            const uint8_t* w = filters + i * taps;
            for (int t = 0; t < taps; ++t) {
              // Sums are unsigned so that overflow wraps instead of being undefined. A weight of
              // 120 with zero point 125 and d = 2 adds -10 modulo 2^32, and the cast back to
              // int32_t before requantizing restores the sign.
              base[table[t]] +=
                  static_cast<Sum>((int32_t{w[t]} - quantization.weightZeroPoint) * d);
            }
          }
        }
      }
      // Read only when the flag is exactly 1. Integer addition lets the bias join after the
      // scatter with the same result.
      const Sum start = biasFlag == 1 ? static_cast<Sum>(bias[oc]) : 0;
      // Only the fullW columns are written; padding bytes at the row ends keep what they held.
      for (int r = 0; r < fullH; ++r) {
        for (int c = 0; c < fullW; ++c) {
          target[oc * plane + r * pitch + c] =
              requantizer(static_cast<int32_t>(sums[r * pitch + c] + start));
        }
      }
    }
  }
  if (!cuts) return Result::kOk;
  const QenN_CutBorderParam_Qua cut{target,
                                    planes.outC,
                                    fullH,
                                    fullW,
                                    static_cast<int32_t>(pitch),
                                    static_cast<int32_t>(plane),
                                    planes.output,
                                    planes.outC,
                                    planes.outH,
                                    planes.outW,
                                    planes.outPitch,
                                    planes.outPlane,
                                    window};
  QENN_TRY_OR_REPORT(mf_QenN_CutBorder3D_C_Qua(cut),
                     "Error: mf_QenN_CutBorder3D_C_Qua in DeConv_C_Qua.");
  return Result::kOk;
}

void mf_QenN_Transpose_for_Dynamic_Weight_FL(const float* source, float* destination, int g, int a,
                                             int b, int rows, int columns) {
  transpose(source, destination, g, a, b, rows, columns);
}

void mf_QenN_Transpose_for_Dynamic_Weight_U8(const uint8_t* source, uint8_t* destination, int g,
                                             int a, int b, int rows, int columns) {
  transpose(source, destination, g, a, b, rows, columns);
}

}  // namespace zephyl::nn
