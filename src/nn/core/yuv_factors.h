// The factors of the engine's colour rules, full-range BT.601 (the JPEG factors) both ways: in
// 16.16 fixed point for bytes and in single precision for floats.
//
// The CPU rules (ops/color/yuv_rules.h), the Vulkan shaders and the OpenCL programs all include
// this file, so it holds only what C++, GLSL and OpenCL C read alike: integer and float constants,
// each on its own line. glslang defines VULKAN and OpenCL C __OPENCL_VERSION__ (the programs'
// text takes the file in as it is embedded); C++ sees the names in zephyl::nn::color.
#ifndef ZEPHYL_NN_CORE_YUV_FACTORS_H
#define ZEPHYL_NN_CORE_YUV_FACTORS_H

#if defined(VULKAN)
#define YUV_FACTOR const
#elif defined(__OPENCL_VERSION__)
#define YUV_FACTOR __constant
#else
#define YUV_FACTOR inline constexpr
namespace zephyl::nn::color {
#endif

// YUV to RGB in Q16; the rounding half is added to the luma.
YUV_FACTOR int kQ16Red = 91881;     // 1.402 V
YUV_FACTOR int kQ16GreenU = 22544;  // 0.344 U
YUV_FACTOR int kQ16GreenV = 46793;  // 0.714 V
YUV_FACTOR int kQ16Blue = 116130;   // 1.772 U
YUV_FACTOR int kQ16Half = 32768;

// YUV to RGB in floats on the 0..255 scale, neither clamped nor scaled.
YUV_FACTOR float kFloatRed = 1.402F;
YUV_FACTOR float kFloatGreenV = 0.71414F;
YUV_FACTOR float kFloatGreenU = 0.34414F;
YUV_FACTOR float kFloatBlue = 1.772F;

// RGB to YUV in Q16. The chroma offset is 128 in Q16 plus the rounding half.
YUV_FACTOR int kQ16LumaR = 19595;
YUV_FACTOR int kQ16LumaG = 38470;
YUV_FACTOR int kQ16LumaB = 7471;
YUV_FACTOR int kQ16UR = -11056;
YUV_FACTOR int kQ16UG = -21712;
YUV_FACTOR int kQ16UB = 32768;
YUV_FACTOR int kQ16VR = 32768;
YUV_FACTOR int kQ16VG = -27440;
YUV_FACTOR int kQ16VB = -5328;
YUV_FACTOR int kQ16ChromaOffset = 8421376;

// RGB to YUV in floats on the 0..255 scale; the results are clamped and truncated.
YUV_FACTOR float kFloatLumaR = 0.299F;
YUV_FACTOR float kFloatLumaG = 0.587F;
YUV_FACTOR float kFloatLumaB = 0.114F;
YUV_FACTOR float kFloatUR = -0.1687F;
YUV_FACTOR float kFloatUG = -0.3313F;
YUV_FACTOR float kFloatUB = 0.5F;
YUV_FACTOR float kFloatVR = 0.5F;
YUV_FACTOR float kFloatVG = -0.4187F;
YUV_FACTOR float kFloatVB = -0.0813F;
YUV_FACTOR float kFloatChromaOffset = 128.0F;

#if !defined(VULKAN) && !defined(__OPENCL_VERSION__)
}  // namespace zephyl::nn::color
#endif
#undef YUV_FACTOR

#endif  // ZEPHYL_NN_CORE_YUV_FACTORS_H
