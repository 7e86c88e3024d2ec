#version 450
// Semi-planar frames to float or half planes by the float rule, unclamped.
#extension GL_GOOGLE_include_directive : require
#define Q16_RULE 0
#define BYTES 0
#define SEMI_PLANAR 1
#include "yuv_to_rgb.glsl"
