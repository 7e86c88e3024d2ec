#version 450
// The input pass of the Winograd convolution of winograd.glsl.
#extension GL_GOOGLE_include_directive : require
#define STAGE 0
#include "winograd.glsl"
