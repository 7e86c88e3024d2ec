#version 450
// Float or half planes to a semi-planar frame of the same, by the float rule.
#extension GL_GOOGLE_include_directive : require
#define Q16_RULE 0
#define BYTES 0
#define PLANAR 0
#include "rgb_to_yuv.glsl"
