#version 450
// Grid sampling with the grid as an activation.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"
#define GRID_FROM_INPUT 1
#include "gridsample.glsl"
