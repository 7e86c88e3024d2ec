#version 450
// The product pass of the Winograd convolution of winograd.glsl.
#extension GL_GOOGLE_include_directive : require
#define STAGE 1
#include "winograd.glsl"
