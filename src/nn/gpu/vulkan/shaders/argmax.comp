#version 450
// The index of the first largest value along an axis.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"
#define LARGEST 1
#include "argextreme.glsl"
