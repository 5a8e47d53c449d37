#version 450
// Billboard quads of particles about a pivot.
#extension GL_GOOGLE_include_directive : require
#define PIVOT
#include "billboard.glsl"
