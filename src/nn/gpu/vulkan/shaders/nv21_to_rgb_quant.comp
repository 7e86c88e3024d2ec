#version 450
// Semi-planar frames to 8-bit planes by the 16.16 rule.
#extension GL_GOOGLE_include_directive : require
#define Q16_RULE 1
#define BYTES 1
#define SEMI_PLANAR 1
#include "yuv_to_rgb.glsl"
