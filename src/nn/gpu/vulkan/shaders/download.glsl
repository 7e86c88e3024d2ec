// The Output's move: an activation's texels into a staging buffer of one word per value, N C D H W
// or N D H W C with the given pitches. Lanes beyond C are never read. The words are floats, or
// codes for a shader that defines BYTES; those also write YUV frames (yuv.glsl), when the count's
// third word names a form.
#include "prelude.glsl"

ACTIVATION_IN(0, source);
#if BYTES
layout(std430, binding = 1) writeonly buffer hostBlock { uint host[]; };
#define HOST_VALUE(v) uint(v)
#else
FLOATS_OUT(1, host);
#define HOST_VALUE(v) (v)
#endif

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
  vec4 v = LOAD(source, g, pc.size.xy);
  host[frame + lumaOffset(g.x, g.y)] = HOST_VALUE(v.x);
  if (chroma >= 0) host[frame + chroma] = HOST_VALUE(v.y);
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
  vec4 v = LOAD(source, g, pc.size.xy);
  for (int j = 0; j < 4 && first + j < pc.size.z; ++j) {
    host[at + (first + j) * pc.pitches.z] = HOST_VALUE(v[j]);
  }
}
