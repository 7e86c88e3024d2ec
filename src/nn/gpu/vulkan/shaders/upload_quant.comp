#version 450
// The 8-bit form of the move in upload.glsl.
#extension GL_GOOGLE_include_directive : require
#define BYTES 1
#include "upload.glsl"
