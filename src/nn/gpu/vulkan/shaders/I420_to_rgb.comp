#version 450
// Planar 4:2:0 frames to float or half planes holding the bytes of the 16.16 rule.
#extension GL_GOOGLE_include_directive : require
#define Q16_RULE 1
#define BYTES 0
#define SEMI_PLANAR 0
#include "yuv_to_rgb.glsl"
