// One function applied to every element of an activation, texel by texel. The function's code is
// its row in the host's table of element-wise functions (relu 0, relu6 1, prelu 2, sigmoid 3,
// tanh 4, hardswish 5, HardSigmoid 6, elu 7, clamp 8), pushed by the operator; a shader file of
// each operator's name includes this, so that device time is kept under that name.
//
// Param 0 holds prelu's slopes or clamp's upper bounds, param 1 clamp's lower bounds, one texel
// for every four channels; functions without them read the zero buffer. An 8-bit form (BYTES)
// turns codes into real values with the input's scale and zero point and back with the output's.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_IN(0, source);
PARAM_GRID(1, first);
PARAM_GRID(2, second);
ACTIVATION_OUT(3, target);

layout(push_constant) uniform Push {
  ivec4 size;  // W, H, C, batch (N times D)
  int function;
  float alpha;  // elu's factor, HardSigmoid's slope
  float beta;   // HardSigmoid's offset
  int unused;
  vec4 quant;  // 8-bit: input scale and zero point, output scale and zero point
} pc;

// Where exp stays finite in single precision.
const float kExpLimit = 88.3762626647949;

vec4 applyFunction(vec4 x, int c4) {
  switch (pc.function) {
    case 0:
      return max(x, vec4(0.0));
    case 1:
      return clamp(x, vec4(0.0), vec4(6.0));
    case 2:
      return max(x, vec4(0.0)) + min(x, vec4(0.0)) * PARAM_AT(first, c4);
    case 3:
      return vec4(1.0) / (vec4(1.0) + exp(clamp(-x, vec4(-kExpLimit), vec4(kExpLimit))));
    case 4: {
      vec4 e = exp(clamp(2.0 * x, vec4(-kExpLimit), vec4(kExpLimit)));
      return (e - vec4(1.0)) / (e + vec4(1.0));
    }
    case 5:
      return x * (1.0 / 6.0) * clamp(x + vec4(3.0), vec4(0.0), vec4(6.0));
    case 6:
      return clamp(pc.alpha * x + vec4(pc.beta), vec4(0.0), vec4(1.0));
    case 7:
      return mix(pc.alpha * (exp(min(x, vec4(kExpLimit))) - vec4(1.0)), x,
                 greaterThan(x, vec4(0.0)));
    case 8:
      return max(min(x, PARAM_AT(first, c4)), PARAM_AT(second, c4));
  }
  return x;
}

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int c4 = divideUp(pc.size.z, 4);
  if (g.x >= pc.size.x || g.y >= pc.size.y || g.z >= pc.size.w * c4) return;
  int slice = g.z % c4;
  vec4 x = LOAD(source, g, pc.size.xy);
#if BYTES
  vec4 y = quantize(applyFunction((x - vec4(pc.quant.y)) * pc.quant.x, slice), pc.quant.z,
                    pc.quant.w);
#else
  vec4 y = applyFunction(x, slice);
#endif
  STORE(target, g, pc.size.xy, keepChannels(y, 4 * slice, pc.size.z));
}
