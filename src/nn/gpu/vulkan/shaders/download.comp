#version 450
// The float form of the move in download.glsl.
#extension GL_GOOGLE_include_directive : require
#include "download.glsl"
