// A transposed convolution of one group. An invocation writes 4 x 2 output pixels of one output
// texel (four channels), so that the weights of a tap are read once for the eight pixels. Output
// pixel (x, y) is pixel (x, y) + crop of the full result; where that lies outside the full result,
// the output holds the pad value. Weights are packed as for the convolution: for tap t, output
// texel o and input texel i, four texels from ((t ceil(O / 4) + o) ceil(I / 4) + i) 4: the image
// of the deconvolution weights layout, pad4(I) x ceil(O / 4) texels at each tap.
//
// The window, its spread, the crop, the bias flag and the activation are specialisation constants
// (ids 3 to 12), so that the loops are fixed for each layer; the push words repeat them after the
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
layout(constant_id = 9) const int kCropLeft = 0;  // negative where the output reaches beyond
layout(constant_id = 10) const int kCropTop = 0;
layout(constant_id = 11) const int kHasBias = 0;
layout(constant_id = 12) const int kActivation = 0;

layout(push_constant) uniform Push {
  // The geometry: 3, input W, H, texels of C, H x W; 3, destination W, H, texels of C, H x W,
  // batch (N times D).
  int inRank;
  int inW;
  int inH;
  int inC4;
  int inPlane;
  int outRank;
  int destW;
  int destH;
  int outC4;
  int destPlane;
  int batch;
  int window[10];  // the ten constants again
  // The output's own size and both channel counts: an image may be larger than its tensor.
  int outW;
  int outH;
  int outC;
  int inC;
  float padValue;
  int hasSlopes;
} pc;

#define PIXELS_W 4
#define PIXELS_H 2
#define PIXELS (PIXELS_W * PIXELS_H)

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (g.z >= pc.outC4 * pc.batch) return;
  int n = g.z / pc.outC4;
  int o = g.z % pc.outC4;
  ivec2 base = g.xy * ivec2(PIXELS_W, PIXELS_H);
  if (base.x >= pc.outW || base.y >= pc.outH) return;
  ivec2 inSize = ivec2(pc.inW, pc.inH);
  ivec2 fullSize = (inSize - 1) * ivec2(kStrideW, kStrideH) +
                   (ivec2(kKernelW, kKernelH) - 1) * ivec2(kDilationW, kDilationH) + 1;

  vec4 start = kHasBias != 0 ? PARAM_AT(bias, o) : vec4(0.0);
  vec4 sum[PIXELS];
  for (int p = 0; p < PIXELS; ++p) sum[p] = start;
  for (int ky = 0; ky < kKernelH; ++ky) {
    for (int kx = 0; kx < kKernelW; ++kx) {
      // The input pixel that reaches each output pixel through this tap, if one does.
      ivec2 at[PIXELS];
      bool hit[PIXELS];
      bool reached = false;
      for (int p = 0; p < PIXELS; ++p) {
        ivec2 full = base + ivec2(p % PIXELS_W, p / PIXELS_W) + ivec2(kCropLeft, kCropTop);
        ivec2 from = full - ivec2(kx * kDilationW, ky * kDilationH);
        at[p] = from / ivec2(kStrideW, kStrideH);
        hit[p] = all(greaterThanEqual(from, ivec2(0))) &&
                 from.x % kStrideW == 0 && from.y % kStrideH == 0 &&
                 all(lessThan(at[p], inSize));
        reached = reached || hit[p];
      }
      if (!reached) continue;
      int tap = ky * kKernelW + kx;
      int across = 4 * pc.inC4;
      for (int i4 = 0; i4 < pc.inC4; ++i4) {
        int i = 4 * i4;
        mat4 m = mat4(PARAM_XYZ(weights, i, o, tap, across, pc.outC4),
                      PARAM_XYZ(weights, i + 1, o, tap, across, pc.outC4),
                      PARAM_XYZ(weights, i + 2, o, tap, across, pc.outC4),
                      PARAM_XYZ(weights, i + 3, o, tap, across, pc.outC4));
        for (int p = 0; p < PIXELS; ++p) {
          if (!hit[p]) continue;
          vec4 v = LOAD(source, ivec3(at[p], n * pc.inC4 + i4), inSize);
          sum[p] += m * keepChannels(v, 4 * i4, pc.inC);
        }
      }
    }
  }
  vec4 slope = pc.hasSlopes != 0 ? PARAM_AT(slopes, o) : vec4(0.0);
  ivec2 outSize = ivec2(pc.outW, pc.outH);
  for (int p = 0; p < PIXELS; ++p) {
    ivec2 pixel = base + ivec2(p % PIXELS_W, p / PIXELS_W);
    if (any(greaterThanEqual(pixel, outSize))) continue;
    ivec2 full = pixel + ivec2(kCropLeft, kCropTop);
    bool beyond = any(lessThan(full, ivec2(0))) || any(greaterThanEqual(full, fullSize));
    vec4 result = beyond ? vec4(pc.padValue) : activate(sum[p], kActivation, slope);
    STORE(target, ivec3(pixel, n * pc.outC4 + o), outSize, keepChannels(result, 4 * o, pc.outC));
  }
}
