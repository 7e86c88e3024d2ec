#version 450
// The convolution of one group, four output pixels along a row for each invocation (see
// convolution.glsl).
#define PIXELS 4
#define GROUPED 0
#define ROW_RUN 1
#extension GL_GOOGLE_include_directive : require
#include "convolution.glsl"
