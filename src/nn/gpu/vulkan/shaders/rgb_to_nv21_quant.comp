#version 450
// 8-bit planes to an 8-bit semi-planar frame by the 16.16 rule.
#extension GL_GOOGLE_include_directive : require
#define Q16_RULE 1
#define BYTES 1
#define PLANAR 0
#include "rgb_to_yuv.glsl"
