#version 450
// Zeros over a rectangle of an image, through the texel slices of a tensor's batches: what an
// image larger than its tensor holds right of or below it, left there by whatever used the image
// before. Only the image mode runs it; a buffer holds nothing past its tensor.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"

ACTIVATION_OUT(0, target);

layout(push_constant) uniform Push {
  int left;    // the rectangle's first column
  int top;     // and row
  int width;   // its size in pixels
  int height;
  int slices;  // ceil(C / 4) N D
  int unused;
} pc;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (g.x >= pc.width || g.y >= pc.height || g.z >= pc.slices) return;
  ivec3 p = ivec3(pc.left + g.x, pc.top + g.y, g.z);
  STORE(target, p, ivec2(pc.left + pc.width, pc.top + pc.height), vec4(0.0));
}
