#version 450
// The space_to_depth operator: a map of element positions, see move.glsl.
#extension GL_GOOGLE_include_directive : require
#include "move.glsl"
