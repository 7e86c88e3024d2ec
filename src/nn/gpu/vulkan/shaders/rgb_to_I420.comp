#version 450
// Float or half planes to a planar 4:2:0 frame of the same, by the float rule.
#extension GL_GOOGLE_include_directive : require
#define Q16_RULE 0
#define BYTES 0
#define PLANAR 1
#include "rgb_to_yuv.glsl"
