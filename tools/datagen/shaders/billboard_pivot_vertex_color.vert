#version 450
// Billboard quads of particles in their own colours, about a pivot.
#extension GL_GOOGLE_include_directive : require
#define PIVOT
#define VERTEX_COLOR
#include "billboard.glsl"
