// What every engine shader begins with: the local size from specialisation constants, and the
// loads and stores of four-channel texels in both memory modes and both precisions.
//
// Compiled with IMAGE_MODE and HALF set to 0 or 1. Activations are 3-D images (sampled for reads,
// storage images of a declared format for writes) or storage buffers of texels, element
// (z * H + y) * W + x. Halves travel in buffers as pairs of words. Params are texel buffers, or
// images in image mode when made by their layout (below). A shader tests its positions against
// pushed sizes: an image may be larger than its tensor, so what the sampler's border returns
// proves nothing.
//
// A shader of 8-bit tensors defines BYTES as 1 before it includes this: its texels are four codes
// of 0 to 255 (an rgba8ui image, or one word of four bytes in buffer mode, lane 0 lowest), which
// LOAD gives and STORE takes as floats holding whole codes. Its half variant is the same program.

layout(local_size_x_id = 0, local_size_y_id = 1, local_size_z_id = 2) in;

#ifndef BYTES
#define BYTES 0
#endif

#if BYTES
#define TEXEL_WORDS uint
// Exact for whole codes: the unorm forms scale by 255 and round.
vec4 unpackTexel(uint word) { return round(unpackUnorm4x8(word) * 255.0); }
uint packTexel(vec4 codes) { return packUnorm4x8(codes / 255.0); }
#define IMAGE_FORMAT rgba8ui
#elif HALF
#define TEXEL_WORDS uvec2
vec4 unpackTexel(uvec2 words) { return vec4(unpackHalf2x16(words.x), unpackHalf2x16(words.y)); }
uvec2 packTexel(vec4 v) { return uvec2(packHalf2x16(v.xy), packHalf2x16(v.zw)); }
#define IMAGE_FORMAT rgba16f
#else
#define TEXEL_WORDS vec4
#define unpackTexel(v) (v)
#define packTexel(v) (v)
#define IMAGE_FORMAT rgba32f
#endif

int texelIndex(ivec3 p, ivec2 size) { return (p.z * size.y + p.y) * size.x + p.x; }

#if IMAGE_MODE && BYTES
#define ACTIVATION_IN(b, name) layout(binding = b) uniform highp usampler3D name
#define ACTIVATION_OUT(b, name) \
  layout(binding = b, IMAGE_FORMAT) writeonly uniform highp uimage3D name
#define LOAD(name, p, size) vec4(texelFetch(name, p, 0))
#define STORE(name, p, size, v) imageStore(name, p, uvec4(v))
#elif IMAGE_MODE
#define ACTIVATION_IN(b, name) layout(binding = b) uniform highp sampler3D name
#define ACTIVATION_OUT(b, name) \
  layout(binding = b, IMAGE_FORMAT) writeonly uniform highp image3D name
#define LOAD(name, p, size) texelFetch(name, p, 0)
#define STORE(name, p, size, v) imageStore(name, p, v)
#else
#define ACTIVATION_IN(b, name) \
  layout(std430, binding = b) readonly buffer name##Block { TEXEL_WORDS name[]; }
#define ACTIVATION_OUT(b, name) \
  layout(std430, binding = b) writeonly buffer name##Block { TEXEL_WORDS name[]; }
#define LOAD(name, p, size) unpackTexel(name[texelIndex(p, size)])
#define STORE(name, p, size, v) name[texelIndex(p, size)] = packTexel(v)
#endif

#define PARAM_TEXELS(b, name) \
  layout(std430, binding = b) readonly buffer name##Block { TEXEL_WORDS name[]; }
#define PARAM(name, i) unpackTexel(name[i])

// A param made by its layout (the engine uploads it once, into device-local memory) is a sampled
// 3-D image in image mode and a buffer of texels otherwise. Either way PARAM_AT(name, i) reads
// texel i of one run: the image's texels x fastest, then y, then z, are the buffer's in order, so a
// shader indexes a param alike in both modes whatever extent its layout gave the image. Past the
// image's last texel it reads zeros, so that one texel of zeros stands for any absent param.
// PARAM_XYZ reads texel (x, y, z) of a param whose layout made an image of `width` x `height`
// texels a slice, without the division that a run index takes; it must lie inside the image.
//
// The 8-bit layers' params are read by value rather than by texel, through the same run: weights
// of the weights layout are blocks of 16 codes (four words) a texel, and PARAM_WORD(name, i) is
// word i, in either mode; int32 and float vectors hold four values a texel, PARAM_INT(name, i) and
// PARAM_FLOAT(name, i) value i; depthwise weights (grouped, four codes a texel) give texel i as
// four codes through PARAM_CODES(name, i). Declared with WORDS_GRID, INTS_GRID and FLOATS_GRID.
#if IMAGE_MODE
#define PARAM_GRID(b, name) layout(binding = b) uniform highp sampler3D name
#define WORDS_GRID(b, name) layout(binding = b) uniform highp usampler3D name
#define INTS_GRID(b, name) layout(binding = b) uniform highp isampler3D name
#define FLOATS_GRID(b, name) PARAM_GRID(b, name)
// Where texel t of the run lies, and whether it lies inside the image at all.
ivec3 paramPlace(ivec3 size, int t) {
  return ivec3(t % size.x, t / size.x % size.y, t / (size.x * size.y));
}
bool paramInside(ivec3 size, int t) { return t >= 0 && t < size.x * size.y * size.z; }
vec4 paramTexel(highp sampler3D grid, int i) {
  ivec3 size = textureSize(grid, 0);
  return paramInside(size, i) ? texelFetch(grid, paramPlace(size, i), 0) : vec4(0.0);
}
uint paramWord(highp usampler3D grid, int i) {
  ivec3 size = textureSize(grid, 0);
  return paramInside(size, i / 4) ? texelFetch(grid, paramPlace(size, i / 4), 0)[i % 4] : 0u;
}
int paramInt(highp isampler3D grid, int i) {
  ivec3 size = textureSize(grid, 0);
  return paramInside(size, i / 4) ? texelFetch(grid, paramPlace(size, i / 4), 0)[i % 4] : 0;
}
ivec4 paramCodes(highp usampler3D grid, int i) {
  ivec3 size = textureSize(grid, 0);
  return paramInside(size, i) ? ivec4(texelFetch(grid, paramPlace(size, i), 0)) : ivec4(0);
}
#define PARAM_AT(name, i) paramTexel(name, i)
#define PARAM_XYZ(name, x, y, z, width, height) texelFetch(name, ivec3(x, y, z), 0)
#define PARAM_WORD(name, i) paramWord(name, i)
#define PARAM_INT(name, i) paramInt(name, i)
#define PARAM_FLOAT(name, i) paramTexel(name, (i) / 4)[(i) % 4]
#define PARAM_CODES(name, i) paramCodes(name, i)
#else
#define PARAM_GRID(b, name) PARAM_TEXELS(b, name)
#define WORDS_GRID(b, name) layout(std430, binding = b) readonly buffer name##Block { uint name[]; }
#define INTS_GRID(b, name) layout(std430, binding = b) readonly buffer name##Block { int name[]; }
#define FLOATS_GRID(b, name) FLOATS_IN(b, name)
#define PARAM_AT(name, i) PARAM(name, i)
#define PARAM_XYZ(name, x, y, z, width, height) PARAM(name, ((z) * (height) + (y)) * (width) + (x))
#define PARAM_WORD(name, i) name[i]
#define PARAM_INT(name, i) name[i]
#define PARAM_FLOAT(name, i) name[i]
#define PARAM_CODES(name, i) ivec4((uvec4(name[i]) >> uvec4(0u, 8u, 16u, 24u)) & 0xFFu)
#endif

// Plain float buffers that the host reads or writes.
#define FLOATS_IN(b, name) layout(std430, binding = b) readonly buffer name##Block { float name[]; }
#define FLOATS_OUT(b, name) layout(std430, binding = b) writeonly buffer name##Block { float name[]; }

int divideUp(int value, int by) { return (value + by - 1) / by; }

// The position inside 0 .. length - 1 that stands for `index`, or -1 for a constant border.
// Types: 0 constant, 1 reflect (c b | a b c), 2 symmetric (b a | a b c), 3 replicate.
int borderIndex(int index, int length, int type) {
  if (index >= 0 && index < length) return index;
  if (type == 3) return clamp(index, 0, length - 1);
  if (type != 1 && type != 2) return -1;
  int edge = type == 2 ? 1 : 0;
  int period = 2 * (length - 1 + edge);
  if (period == 0) return 0;
  int phase = (index % period + period) % period;
  return phase < length ? phase : period - edge - phase;
}

// Activations: 0 none, 1 relu, 2 relu6, 3 prelu with per-channel slopes.
vec4 activate(vec4 x, int activation, vec4 slope) {
  if (activation == 1) return max(x, vec4(0.0));
  if (activation == 2) return clamp(x, vec4(0.0), vec4(6.0));
  if (activation == 3) return max(x, vec4(0.0)) + min(x, vec4(0.0)) * slope;
  return x;
}

// Zero for the lanes of a texel at channel `first` that lie at or beyond `channels`.
vec4 keepChannels(vec4 v, int first, int channels) {
  bvec4 inside = lessThan(ivec4(first) + ivec4(0, 1, 2, 3), ivec4(channels));
  return mix(vec4(0.0), v, inside);
}

// The code of a real value in a tensor of this scale and zero point: rounded half away from zero
// (codes are never negative before the clamp matters) and held to 0 .. 255.
vec4 quantize(vec4 real, float scale, float zeroPoint) {
  return clamp(floor(real / scale + zeroPoint + 0.5), vec4(0.0), vec4(255.0));
}

#if BYTES
// multiplier * sum / 2^shift, to the nearest with ties upward, then offset and held to a code.
// The product is taken in 64 bits as two words; shifts of 63 and more act as 63.
int requantize(int sum, int multiplier, int shift, int zeroPoint) {
  int high;
  int low;
  imulExtended(sum, multiplier, high, low);
  if (shift <= 0) {
    // Only products that fit in 32 bits keep their value; the others are beyond any code.
    bool fits = high == (low >> 31);
    int value = fits ? low : (high < 0 ? -1000 : 1000);
    return clamp(value + zeroPoint, 0, 255);
  }
  // twice = product >> (shift - 1), arithmetic, in two words; then halve with rounding.
  int s = min(shift, 63) - 1;
  int twiceHigh;
  uint twiceLow;
  if (s == 0) {
    twiceHigh = high;
    twiceLow = uint(low);
  } else if (s < 32) {
    twiceHigh = high >> s;
    twiceLow = (uint(low) >> s) | (uint(high) << (32 - s));
  } else {
    twiceHigh = high >> 31;
    twiceLow = uint(high >> (s - 32));
  }
  // (twice >> 1) + (twice & 1) held to the range that can give a code.
  int resultHigh = twiceHigh >> 1;
  uint resultLow = (twiceLow >> 1) | (uint(twiceHigh) << 31);
  bool fits = (resultHigh == 0 && resultLow < 0x40000000u) ||
              (resultHigh == -1 && resultLow >= 0xC0000000u);
  int value = fits ? int(resultLow) + int(twiceLow & 1u) : (resultHigh < 0 ? -1000 : 1000);
  return clamp(value + zeroPoint, 0, 255);
}
#endif
