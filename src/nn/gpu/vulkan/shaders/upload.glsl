// The Input's move: a staging buffer of one word per value, N C D H W or N D H W C with the given
// pitches, into an activation's texels. Lanes beyond C get zeros. The words are floats, or the
// codes of an 8-bit tensor, one to a word, for a shader that defines BYTES; those also take YUV
// frames (yuv.glsl), when the count's third word names a form.
#include "prelude.glsl"

#if BYTES
layout(std430, binding = 0) readonly buffer hostBlock { uint host[]; };
#define HOST_VALUE(i) float(host[i])
#else
FLOATS_IN(0, host);
#define HOST_VALUE(i) host[i]
#endif
ACTIVATION_OUT(1, target);

layout(push_constant) uniform Push {
  ivec4 size;     // W, H, C, D
  ivec4 pitches;  // row, slice, channel, batch (values)
  ivec4 count;    // N, column pitch (values), YUV form, pairs exchanged
} pc;

#if BYTES
#include "yuv.glsl"

void moveFrame(ivec3 g) {
  if (g.x >= pc.size.x || g.y >= pc.size.y || g.z >= pc.count.x) return;
  int frame = g.z * pc.pitches.w;
  int chroma = chromaOffset(g.x, g.y);
  vec4 v = vec4(HOST_VALUE(frame + lumaOffset(g.x, g.y)), 0.0, 0.0, 0.0);
  if (chroma >= 0) v.y = HOST_VALUE(frame + chroma);
  STORE(target, g, pc.size.xy, v);
}
#endif

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
#if BYTES
  if (pc.count.z != 0) {
    moveFrame(g);
    return;
  }
#endif
  int c4 = divideUp(pc.size.z, 4);
  if (g.x >= pc.size.x || g.y >= pc.size.y || g.z >= c4 * pc.size.w * pc.count.x) return;
  int first = 4 * (g.z % c4);
  int depth = g.z / c4 % pc.size.w;
  int batch = g.z / c4 / pc.size.w;
  int at = batch * pc.pitches.w + depth * pc.pitches.y + g.y * pc.pitches.x + g.x * pc.count.y;
  vec4 v = vec4(0.0);
  for (int j = 0; j < 4 && first + j < pc.size.z; ++j) {
    v[j] = HOST_VALUE(at + (first + j) * pc.pitches.z);
  }
  STORE(target, g, pc.size.xy, v);
}
