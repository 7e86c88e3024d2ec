#version 450
// The depth_to_space operator: a map of element positions, see move.glsl.
#extension GL_GOOGLE_include_directive : require
#include "move.glsl"
