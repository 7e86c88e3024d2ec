#version 450
// Grid sampling with the grid as a plain array of the params.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"
#define GRID_FROM_INPUT 0
#include "gridsample.glsl"
