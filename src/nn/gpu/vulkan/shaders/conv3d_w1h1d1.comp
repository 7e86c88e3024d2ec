#version 450
// A strided, dilated 3-D convolution of one group. An invocation computes one output texel of
// four channels. Positions outside the input read zero: other borders come from a padded copy,
// bound in place of the input with no pads pushed.
//
// Weights are texels of four outputs: texel (4 i4 + i, o4, k) holds tap k = (kd * kH + kh) * kW + kw
// of input channel 4 i4 + i for outputs 4 o4 .. 4 o4 + 3. Bias and slopes are texels of four
// channels, texel (o4, 0, 0). The params come as their layout makes them: sampled images in image
// mode, buffers of the same texels x fastest otherwise.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);
PARAM_GRID(2, weights);
PARAM_GRID(3, bias);
PARAM_GRID(4, slopes);

layout(push_constant) uniform Push {
  int inDims;  // 3
  int inW;
  int inH;
  int inD;
  int inC4;
  int inPlane;  // inH x inW
  int outDims;  // 3
  int outW;
  int outH;
  int outD;
  int outC4;
  int outPlane;
  int outN;
  int kW;
  int kH;
  int kD;
  int dilationW;
  int dilationH;
  int dilationD;
  int strideW;
  int strideH;
  int strideD;
  int padW;  // pads before each axis
  int padH;
  int padD;
  int hasBias;
  int activation;
  int inChannels;
  int outChannels;
} pc;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (g.x >= pc.outW || g.y >= pc.outH || g.z >= pc.outN * pc.outD * pc.outC4) return;
  int o4 = g.z % pc.outC4;
  int od = g.z / pc.outC4 % pc.outD;
  int n = g.z / pc.outC4 / pc.outD;
  ivec2 inSize = ivec2(pc.inW, pc.inH);

  vec4 sum = pc.hasBias != 0 ? PARAM_AT(bias, o4) : vec4(0.0);
  for (int kd = 0; kd < pc.kD; ++kd) {
    int z = od * pc.strideD - pc.padD + kd * pc.dilationD;
    if (z < 0 || z >= pc.inD) continue;
    for (int kh = 0; kh < pc.kH; ++kh) {
      int y = g.y * pc.strideH - pc.padH + kh * pc.dilationH;
      if (y < 0 || y >= pc.inH) continue;
      for (int kw = 0; kw < pc.kW; ++kw) {
        int x = g.x * pc.strideW - pc.padW + kw * pc.dilationW;
        if (x < 0 || x >= pc.inW) continue;
        int k = (kd * pc.kH + kh) * pc.kW + kw;
        for (int i4 = 0; i4 < pc.inC4; ++i4) {
          // Lanes beyond C may hold anything; their weights are zero, but NaN times zero is not.
          vec4 v = keepChannels(LOAD(source, ivec3(x, y, (n * pc.inD + z) * pc.inC4 + i4), inSize),
                                4 * i4, pc.inChannels);
          int i = 4 * i4;
          int across = 4 * pc.inC4;
          sum += mat4(PARAM_XYZ(weights, i, o4, k, across, pc.outC4),
                      PARAM_XYZ(weights, i + 1, o4, k, across, pc.outC4),
                      PARAM_XYZ(weights, i + 2, o4, k, across, pc.outC4),
                      PARAM_XYZ(weights, i + 3, o4, k, across, pc.outC4)) *
                 v;
        }
      }
    }
  }
  vec4 slope = pc.activation == 3 ? PARAM_AT(slopes, o4) : vec4(0.0);
  STORE(target, g, ivec2(pc.outW, pc.outH),
        keepChannels(activate(sum, pc.activation, slope), 4 * o4, pc.outChannels));
}
