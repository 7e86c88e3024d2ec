// A 3x3, stride-1 convolution by Winograd's F(2x2, 3x3), in three passes over 2 x 2 output tiles:
//
//   input    each 4 x 4 input patch d (tile origin 2 t - pad, the layer's pad type and value
//            outside the input) becomes V = Bt d B, 16 points of one texel each;
//   product  for each point p, M[p] = sum over the input texels of U[p] V[p], with U the kernel
//            transform G g Gt that the writer stored;
//   output   Y = At M A, 2 x 2 pixels, then bias and activation.
//
// V and M are float in both precisions, so that a half net rounds only its input, weights and
// output. They are tensors of tiles W x tiles H texels in slices (n 16 + p) C4 + c4, C4 the
// texels of channels.
//
// U comes as 16 planes of O rows of C4(input) texels: texel (p O + o) C4in + i4 holds the four
// input channels 4 i4 .. 4 i4 + 3 of output o, zeros past the last input.
//
// STAGE is 0, 1 or 2 for the input, product and output pass.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_control_flow_attributes : require
#include "prelude.glsl"

#if IMAGE_MODE
#define WIDE_IN(b, name) layout(binding = b) uniform highp sampler3D name
#define WIDE_OUT(b, name) layout(binding = b, rgba32f) writeonly uniform highp image3D name
#define WIDE_LOAD(name, p, size) texelFetch(name, p, 0)
#define WIDE_STORE(name, p, size, v) imageStore(name, p, v)
#else
#define WIDE_IN(b, name) layout(std430, binding = b) readonly buffer name##Block { vec4 name[]; }
#define WIDE_OUT(b, name) layout(std430, binding = b) writeonly buffer name##Block { vec4 name[]; }
#define WIDE_LOAD(name, p, size) name[texelIndex(p, size)]
#define WIDE_STORE(name, p, size, v) name[texelIndex(p, size)] = (v)
#endif

#define POINTS 16

#if STAGE == 0
ACTIVATION_IN(0, source);
WIDE_OUT(1, tiles);

layout(push_constant) uniform Push {
  ivec4 inSize;  // W, H, C, batch (N times D)
  ivec4 grid;    // tiles along W and H, input texels of channels, 0
  ivec4 spread;  // pad left, top, pad type, 0
  vec4 values;   // pad value
} pc;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int inC4 = pc.grid.z;
  if (g.x >= pc.grid.x || g.y >= pc.grid.y || g.z >= inC4 * pc.inSize.w) return;
  int n = g.z / inC4;
  int i4 = g.z % inC4;
  int x[4];
  int y[4];
  for (int j = 0; j < 4; ++j) {
    x[j] = borderIndex(2 * g.x - pc.spread.x + j, pc.inSize.x, pc.spread.z);
    y[j] = borderIndex(2 * g.y - pc.spread.y + j, pc.inSize.y, pc.spread.z);
  }
  // Bt d, row by row: the rows of Bt are (1 0 -1 0), (0 1 1 0), (0 -1 1 0), (0 1 0 -1).
  vec4 rows[16];
  for (int c = 0; c < 4; ++c) {
    vec4 d[4];
    for (int r = 0; r < 4; ++r) {
      d[r] = x[c] < 0 || y[r] < 0 ? vec4(pc.values.x)
                                  : LOAD(source, ivec3(x[c], y[r], n * inC4 + i4), pc.inSize.xy);
      // Lanes beyond C may hold anything, NaN among it.
      d[r] = keepChannels(d[r], 4 * i4, pc.inSize.z);
    }
    rows[c] = d[0] - d[2];
    rows[4 + c] = d[1] + d[2];
    rows[8 + c] = d[2] - d[1];
    rows[12 + c] = d[1] - d[3];
  }
  // Then times B, column by column.
  for (int r = 0; r < 4; ++r) {
    vec4 t0 = rows[4 * r];
    vec4 t1 = rows[4 * r + 1];
    vec4 t2 = rows[4 * r + 2];
    vec4 t3 = rows[4 * r + 3];
    vec4 v[4] = vec4[4](t0 - t2, t1 + t2, t2 - t1, t1 - t3);
    for (int c = 0; c < 4; ++c) {
      WIDE_STORE(tiles, ivec3(g.xy, (n * POINTS + 4 * r + c) * inC4 + i4), pc.grid.xy, v[c]);
    }
  }
}

#elif STAGE == 1
WIDE_IN(0, tiles);
WIDE_OUT(1, products);
PARAM_GRID(2, weights);

layout(push_constant) uniform Push {
  ivec4 grid;   // tiles along W and H, input and output texels of channels
  ivec4 shape;  // batch, output channels, output texels and tiles of one invocation
} pc;

// Output texels and tiles along a row that one invocation computes at most: it reads each V once
// for BLOCK output texels, and each weight once for TILES tiles.
#define BLOCK 4
#define TILES 32

void main() {
  // The local size along z is 1, so the point and the output texels of a work-group are the same,
  // and so are the weights that it reads.
  ivec3 g = ivec3(gl_GlobalInvocationID.xy, gl_WorkGroupID.z);
  int inC4 = pc.grid.z;
  int outC4 = pc.grid.w;
  int outputs = pc.shape.y;
  int block = pc.shape.z;
  int count = pc.shape.w;
  int blocks = divideUp(outC4, block);
  if (g.z >= blocks * POINTS * pc.shape.x) return;
  int x0 = g.x * count;
  if (x0 >= pc.grid.x || g.y >= pc.grid.y) return;
  int slice = g.z / blocks;  // n 16 + p
  int p = slice % POINTS;
  int first = g.z % blocks * block;
  int texels = min(block, outC4 - first);
  int present = min(count, pc.grid.x - x0);

  // Every loop that indexes the sums or the tiles is unrolled by request, so that each index is a
  // constant and they can stay in registers: left as loops, the CPU driver kept them in memory
  // of each invocation and the pass took about twice as long.
  vec4 sum[BLOCK * TILES];
  [[unroll]] for (int j = 0; j < BLOCK * TILES; ++j) sum[j] = vec4(0.0);
  for (int i4 = 0; i4 < inC4; ++i4) {
    vec4 v[TILES];
    [[unroll]] for (int t = 0; t < TILES; ++t) {
      // Tiles past the edge repeat the last one and are never stored.
      int x = x0 + min(t, present - 1);
      v[t] = WIDE_LOAD(tiles, ivec3(x, g.y, slice * inC4 + i4), pc.grid.xy);
    }
    [[unroll]] for (int b = 0; b < BLOCK; ++b) {
      // Rows past the last output repeat it; their lanes are never stored.
      int o = 4 * min(first + b, outC4 - 1);
      mat4 u;
      [[unroll]] for (int j = 0; j < 4; ++j) {
        u[j] = PARAM_AT(weights, (p * outputs + min(o + j, outputs - 1)) * inC4 + i4);
      }
      [[unroll]] for (int t = 0; t < TILES; ++t) sum[b * TILES + t] += v[t] * u;
    }
  }
  // Constant bounds for the same reason; what lies past the edges is left unstored.
  [[unroll]] for (int b = 0; b < BLOCK; ++b) {
    [[unroll]] for (int t = 0; t < TILES; ++t) {
      if (b < texels && t < present) {
        WIDE_STORE(products, ivec3(x0 + t, g.y, slice * outC4 + first + b), pc.grid.xy,
                   sum[b * TILES + t]);
      }
    }
  }
}

#else
WIDE_IN(0, products);
ACTIVATION_OUT(1, target);
PARAM_GRID(2, bias);
PARAM_GRID(3, slopes);

layout(push_constant) uniform Push {
  ivec4 outSize;  // W, H, C, batch
  ivec4 grid;     // tiles along W and H, output texels of channels, 0
  ivec4 flags;    // activation, has bias, has slopes, 0
} pc;

void main() {
  ivec3 g = ivec3(gl_GlobalInvocationID);
  int outC4 = pc.grid.z;
  if (g.x >= pc.grid.x || g.y >= pc.grid.y || g.z >= outC4 * pc.outSize.w) return;
  int n = g.z / outC4;
  int o4 = g.z % outC4;
  // At M, row by row: the rows of At are (1 1 1 0) and (0 1 -1 -1).
  vec4 rows[8];
  for (int c = 0; c < 4; ++c) {
    vec4 m[4];
    for (int r = 0; r < 4; ++r) {
      m[r] = WIDE_LOAD(products, ivec3(g.xy, (n * POINTS + 4 * r + c) * outC4 + o4), pc.grid.xy);
    }
    rows[c] = m[0] + m[1] + m[2];
    rows[4 + c] = m[1] - m[2] - m[3];
  }
  vec4 start = pc.flags.y != 0 ? PARAM_AT(bias, o4) : vec4(0.0);
  vec4 slope = pc.flags.z != 0 ? PARAM_AT(slopes, o4) : vec4(0.0);
  for (int r = 0; r < 2; ++r) {
    int y = 2 * g.y + r;
    vec4 t[4] = vec4[4](rows[4 * r], rows[4 * r + 1], rows[4 * r + 2], rows[4 * r + 3]);
    vec4 pixels[2] = vec4[2](t[0] + t[1] + t[2], t[1] - t[2] - t[3]);
    for (int c = 0; c < 2; ++c) {
      int x = 2 * g.x + c;
      if (x >= pc.outSize.x || y >= pc.outSize.y) continue;
      vec4 result = activate(pixels[c] + start, pc.flags.x, slope);
      STORE(target, ivec3(x, y, n * outC4 + o4), pc.outSize.xy,
            keepChannels(result, 4 * o4, pc.outSize.z));
    }
  }
}
#endif
