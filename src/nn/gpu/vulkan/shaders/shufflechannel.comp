#version 450
// The shufflechannel operator: a map of element positions, see move.glsl.
#extension GL_GOOGLE_include_directive : require
#include "move.glsl"
