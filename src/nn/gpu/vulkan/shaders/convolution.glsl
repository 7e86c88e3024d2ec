// A strided, dilated, padded 2-D convolution, for layers of one group or of groups with one input
// channel each. The entry that includes this defines PIXELS, the output pixels along a row that an
// invocation computes for one output texel (four channels), GROUPED as 1 for the grouped form,
// which computes one pixel, and ROW_RUN as 1 where the pixels of a row fetch the run of source
// pixels that they read once for all taps (on the CPU driver about a tenth faster with four pixels,
// and a quarter slower with eight, whose sums and run then outgrow the registers). ROW_RUN sums
// each pixel's products by row, input texel, column; the other form by row, column, input texel.
// Positions outside the source take the pad value, or the source's own pixels as the pad type
// reflects, mirrors or repeats them.
//
// Weights are texels of four outputs: texel ((k * C4out + o4) * C4in + i4) * 4 + i holds kernel
// position k of input channel 4 i4 + i for outputs 4 o4 .. 4 o4 + 3, with C4in the groups' input
// channels in fours: the image of the weights layout, pad4(C) x C4out x positions. The grouped
// form has one input channel to a group, so one texel, k * C4out + o4, for each position and four
// outputs: the grouped weights layout's image, 1 x C4out x positions. Bias and slopes are texels
// of four channels; an absent one reads as zeros.
//
// The window, its spread, the pads, the bias flag and the activation are specialisation constants
// (ids 3 on), so that the loops are fixed for each layer; the push words repeat them after the
// geometry, as the OpEnv records them.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);
PARAM_GRID(2, weights);
PARAM_GRID(3, bias);
PARAM_GRID(4, slopes);

layout(constant_id = 3) const int kKernelW = 1;
layout(constant_id = 4) const int kKernelH = 1;
layout(constant_id = 5) const int kDilationW = 1;
layout(constant_id = 6) const int kDilationH = 1;
layout(constant_id = 7) const int kStrideW = 1;
layout(constant_id = 8) const int kStrideH = 1;
layout(constant_id = 9) const int kPadLeft = 0;
layout(constant_id = 10) const int kPadTop = 0;
layout(constant_id = 11) const int kHasBias = 0;
#ifndef ROW_RUN
#define ROW_RUN 0
#endif

#if GROUPED
layout(constant_id = 12) const int kGroupFours = 1;  // texels of the groups, one channel each
layout(constant_id = 13) const int kActivation = 0;
#else
layout(constant_id = 12) const int kActivation = 0;
layout(constant_id = 13) const int kPadType = 0;
#endif

layout(push_constant) uniform Push {
  // The geometry: 3, source W, H, texels of C, H x W; 3, output W, H, texels of C, H x W, batch
  // (N times D).
  int inRank;
  int inW;
  int inH;
  int inC4;
  int inPlane;
  int outRank;
  int outW;
  int outH;
  int outC4;
  int outPlane;
  int batch;
#if !GROUPED
  int window[10];  // the first ten constants again
#endif
  int inC;
  int outC;
  float padValue;
#if GROUPED
  int padType;
#endif
} pc;

#if GROUPED
#define PAD_TYPE pc.padType
#else
#define PAD_TYPE kPadType
#endif

#if ROW_RUN
// The source pixels along a row that the PIXELS outputs of an invocation read through the taps,
// first to last, and a mark for a slot between them that none reads (a stride wider than the
// kernel's reach).
const int kSpan = (PIXELS - 1) * kStrideW + (kKernelW - 1) * kDilationW + 1;
const int kUnread = -2;

bool readsSlot(int j) {
  for (int kx = 0; kx < kKernelW; ++kx) {
    int from = j - kx * kDilationW;
    if (from >= 0 && from % kStrideW == 0 && from / kStrideW < PIXELS) return true;
  }
  return false;
}
#endif

// The source pixel that output position `o` reads at kernel tap `k` along an axis of `length`
// pixels, or -1 for the pad value.
int sourceIndex(int o, int stride, int pad, int k, int dilation, int length) {
  return borderIndex(o * stride - pad + k * dilation, length, PAD_TYPE);
}

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int x0 = g.x * PIXELS;
  if (x0 >= pc.outW || g.y >= pc.outH || g.z >= pc.outC4 * pc.batch) return;
  int n = g.z / pc.outC4;
  int o = g.z % pc.outC4;
  ivec2 inSize = ivec2(pc.inW, pc.inH);
  vec4 start = kHasBias != 0 ? PARAM_AT(bias, o) : vec4(0.0);

#if GROUPED
  // Output channel c reads input channel c / per, per outputs to each group.
  int per = pc.outC / pc.inC;
  vec4 sum = start;
  for (int ky = 0; ky < kKernelH; ++ky) {
    int y = sourceIndex(g.y, kStrideH, kPadTop, ky, kDilationH, pc.inH);
    for (int kx = 0; kx < kKernelW; ++kx) {
      int x = sourceIndex(g.x, kStrideW, kPadLeft, kx, kDilationW, pc.inW);
      vec4 w = PARAM_XYZ(weights, 0, o, ky * kKernelW + kx, 1, pc.outC4);
      if (x < 0 || y < 0) {
        sum += w * pc.padValue;
      } else if (per == 1) {
        // Lanes beyond C meet lanes beyond C, which are never stored.
        sum += w * LOAD(source, ivec3(x, y, n * kGroupFours + o), inSize);
      } else {
        for (int j = 0; j < 4; ++j) {
          int c = min(4 * o + j, pc.outC - 1) / per;
          sum[j] += w[j] * LOAD(source, ivec3(x, y, n * kGroupFours + c / 4), inSize)[c % 4];
        }
      }
    }
  }
  vec4 slope = kActivation == 3 ? PARAM_AT(slopes, o) : vec4(0.0);
  STORE(target, ivec3(g.x, g.y, g.z), ivec2(pc.outW, pc.outH),
        keepChannels(activate(sum, kActivation, slope), 4 * o, pc.outC));
#else
  vec4 sum[PIXELS];
  for (int p = 0; p < PIXELS; ++p) sum[p] = start;
#if ROW_RUN
  // The invocation's pixels read one run of source pixels along each row, slot p * stride +
  // kx * dilation for pixel p and tap kx: each slot is fetched once for all the taps that read it.
  // Pixels past the row's end read slots that are never stored.
  int x[kSpan];
  for (int j = 0; j < kSpan; ++j) {
    x[j] = readsSlot(j) ? borderIndex(x0 * kStrideW - kPadLeft + j, pc.inW, PAD_TYPE) : kUnread;
  }
  int across = 4 * pc.inC4;
  for (int ky = 0; ky < kKernelH; ++ky) {
    int y = sourceIndex(g.y, kStrideH, kPadTop, ky, kDilationH, pc.inH);
    for (int i4 = 0; i4 < pc.inC4; ++i4) {
      vec4 row[kSpan];
      for (int j = 0; j < kSpan; ++j) {
        vec4 v = x[j] == kUnread       ? vec4(0.0)
                 : x[j] < 0 || y < 0 ? vec4(pc.padValue)
                                     : LOAD(source, ivec3(x[j], y, n * pc.inC4 + i4), inSize);
        // Lanes beyond C may hold anything; their weights are zero, but NaN times zero is not.
        row[j] = keepChannels(v, 4 * i4, pc.inC);
      }
      for (int kx = 0; kx < kKernelW; ++kx) {
        int k = ky * kKernelW + kx;
        mat4 w = mat4(PARAM_XYZ(weights, 4 * i4, o, k, across, pc.outC4),
                      PARAM_XYZ(weights, 4 * i4 + 1, o, k, across, pc.outC4),
                      PARAM_XYZ(weights, 4 * i4 + 2, o, k, across, pc.outC4),
                      PARAM_XYZ(weights, 4 * i4 + 3, o, k, across, pc.outC4));
        for (int p = 0; p < PIXELS; ++p) sum[p] += w * row[p * kStrideW + kx * kDilationW];
      }
    }
  }
#else
  for (int ky = 0; ky < kKernelH; ++ky) {
    int y = sourceIndex(g.y, kStrideH, kPadTop, ky, kDilationH, pc.inH);
    for (int kx = 0; kx < kKernelW; ++kx) {
      // Pixels past the row's end read the last one's source and are never stored.
      int x[PIXELS];
      for (int p = 0; p < PIXELS; ++p) {
        x[p] = sourceIndex(min(x0 + p, pc.outW - 1), kStrideW, kPadLeft, kx, kDilationW, pc.inW);
      }
      int k = ky * kKernelW + kx;
      int across = 4 * pc.inC4;
      for (int i4 = 0; i4 < pc.inC4; ++i4) {
        mat4 w = mat4(PARAM_XYZ(weights, 4 * i4, o, k, across, pc.outC4),
                      PARAM_XYZ(weights, 4 * i4 + 1, o, k, across, pc.outC4),
                      PARAM_XYZ(weights, 4 * i4 + 2, o, k, across, pc.outC4),
                      PARAM_XYZ(weights, 4 * i4 + 3, o, k, across, pc.outC4));
        for (int p = 0; p < PIXELS; ++p) {
          vec4 v = x[p] < 0 || y < 0 ? vec4(pc.padValue)
                                     : LOAD(source, ivec3(x[p], y, n * pc.inC4 + i4), inSize);
          // Lanes beyond C may hold anything; their weights are zero, but NaN times zero is not.
          sum[p] += w * keepChannels(v, 4 * i4, pc.inC);
        }
      }
    }
  }
#endif
  vec4 slope = kActivation == 3 ? PARAM_AT(slopes, o) : vec4(0.0);
  for (int p = 0; p < PIXELS && x0 + p < pc.outW; ++p) {
    STORE(target, ivec3(x0 + p, g.y, g.z), ivec2(pc.outW, pc.outH),
          keepChannels(activate(sum[p], kActivation, slope), 4 * o, pc.outC));
  }
#endif
}
