// Sampling at the positions of a grid whose values run from -1 to 1 across the source, as the
// common grid_sample does: bilinear or nearest, with zero, border or reflecting padding, corners
// aligned or not. A grid of N x Hout x Wout x 2 holds (x, y) for each output pixel.
//
// Included with GRID_FROM_INPUT 1 when the grid is an activation (channel y, row x, column k), and
// 0 when it is a plain array of the net's precision in that order.

ACTIVATION_IN(0, source);
ACTIVATION_OUT(1, target);
#if GRID_FROM_INPUT
ACTIVATION_IN(2, grid);
#else
layout(std430, binding = 2) readonly buffer GridBlock { uint gridWords[]; };
#endif

layout(push_constant) uniform Push {
  int inW;
  int inH;
  int inC4;
  int outW;
  int outH;
  int outC4;
  int batch;
  int channels;
  int nearest;   // 0 bilinear, 1 nearest
  int padding;   // 0 zeros, 1 border, 2 reflection
  int corners;   // nonzero: -1 and 1 are the centres of the corner pixels
} pc;

float gridValue(int n, int y, int x, int k) {
#if GRID_FROM_INPUT
  return LOAD(grid, ivec3(k, x, n * divideUp(pc.outH, 4) + y / 4), ivec2(2, pc.outW))[y % 4];
#else
  int i = ((n * pc.outH + y) * pc.outW + x) * 2 + k;
#if HALF
  return unpackHalf2x16(gridWords[i >> 1])[i & 1];
#else
  return uintBitsToFloat(gridWords[i]);
#endif
#endif
}

// Folds p into [low, high] by mirroring at both ends.
float reflectInto(float p, float twiceLow, float twiceHigh) {
  if (twiceLow == twiceHigh) return 0.0;
  float low = twiceLow / 2.0;
  float span = (twiceHigh - twiceLow) / 2.0;
  float distance = abs(p - low);
  float extra = mod(distance, span);
  int flips = int(floor(distance / span));
  return flips % 2 == 0 ? extra + low : span - extra + low;
}

float sourcePosition(float g, int length) {
  float p = pc.corners != 0 ? (g + 1.0) / 2.0 * float(length - 1)
                            : ((g + 1.0) * float(length) - 1.0) / 2.0;
  if (pc.padding == 2) {
    p = pc.corners != 0 ? reflectInto(p, 0.0, 2.0 * float(length - 1))
                        : reflectInto(p, -1.0, 2.0 * float(length) - 1.0);
  }
  if (pc.padding != 0) p = clamp(p, 0.0, float(length - 1));
  return p;
}

vec4 texelAt(int x, int y, int slice) {
  if (x < 0 || x >= pc.inW || y < 0 || y >= pc.inH) return vec4(0.0);
  return LOAD(source, ivec3(x, y, slice), ivec2(pc.inW, pc.inH));
}

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  if (g.x >= pc.outW || g.y >= pc.outH || g.z >= pc.batch * pc.outC4) return;
  int n = g.z / pc.outC4;
  int c4 = g.z % pc.outC4;
  int slice = n * pc.inC4 + c4;
  float px = sourcePosition(gridValue(n, g.y, g.x, 0), pc.inW);
  float py = sourcePosition(gridValue(n, g.y, g.x, 1), pc.inH);
  vec4 v;
  if (pc.nearest == 1) {
    v = texelAt(int(roundEven(px)), int(roundEven(py)), slice);
  } else {
    int x0 = int(floor(px));
    int y0 = int(floor(py));
    float fx = px - float(x0);
    float fy = py - float(y0);
    v = (texelAt(x0, y0, slice) * (1.0 - fx) + texelAt(x0 + 1, y0, slice) * fx) * (1.0 - fy) +
        (texelAt(x0, y0 + 1, slice) * (1.0 - fx) + texelAt(x0 + 1, y0 + 1, slice) * fx) * fy;
  }
  STORE(target, g, ivec2(pc.outW, pc.outH), keepChannels(v, 4 * c4, pc.channels));
}
