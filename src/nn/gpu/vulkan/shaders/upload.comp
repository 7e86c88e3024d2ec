#version 450
// The float form of the move in upload.glsl.
#extension GL_GOOGLE_include_directive : require
#include "upload.glsl"
