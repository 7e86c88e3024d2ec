#version 450
// The pad operator: a map of element positions with a constant border, see move.glsl.
#extension GL_GOOGLE_include_directive : require
#include "move.glsl"
