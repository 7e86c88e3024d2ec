#version 450
// The mean of every group of the input; the program is in groupnorm_reduce.glsl.
#extension GL_GOOGLE_include_directive : require
#include "groupnorm_reduce.glsl"
