#version 450
// The index of the first smallest value along an axis.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"
#define LARGEST 0
#include "argextreme.glsl"
