#version 450
// The output pass of the Winograd convolution of winograd.glsl.
#extension GL_GOOGLE_include_directive : require
#define STAGE 2
#include "winograd.glsl"
