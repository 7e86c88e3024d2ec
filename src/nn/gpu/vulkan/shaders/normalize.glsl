// Per-channel normalisation of images of up to four channels, and under INVERSE its inverse: an
// invocation maps one texel, which holds every channel of one pixel.
ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);

layout(push_constant) uniform Push {
  int outW;
  int outH;
  int outC4;  // ceil(C / 4)
  int batch;  // N x D
  vec4 mean;
  vec4 scale;
  int channels;
} pc;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (g.x >= pc.outW || g.y >= pc.outH || g.z >= pc.batch * pc.outC4) return;
  ivec2 size = ivec2(pc.outW, pc.outH);
  vec4 x = LOAD(source, g, size);
#ifdef INVERSE
  vec4 y = x / pc.scale + pc.mean;
#else
  vec4 y = (x - pc.mean) * pc.scale;
#endif
  STORE(target, g, size, keepChannels(y, 4 * (g.z % pc.outC4), pc.channels));
}
