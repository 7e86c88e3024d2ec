#version 450
// The variance of every group: the mean of its squared differences from the group's mean. The
// program is in groupnorm_reduce.glsl.
#extension GL_GOOGLE_include_directive : require
#include "groupnorm_reduce.glsl"
