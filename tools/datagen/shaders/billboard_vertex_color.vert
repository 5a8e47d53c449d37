#version 450
// Billboard quads of particles in their own colours.
#extension GL_GOOGLE_include_directive : require
#define VERTEX_COLOR
#include "billboard.glsl"
