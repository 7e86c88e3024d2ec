#version 450
// The convolution of groups with one input channel each, one output pixel for each invocation (see
// convolution.glsl).
#define PIXELS 1
#define GROUPED 1
#extension GL_GOOGLE_include_directive : require
#include "convolution.glsl"
