#version 450
// Billboard quads of particles in their own colours, turned by an angle about a pivot.
#extension GL_GOOGLE_include_directive : require
#define PIVOT
#define ROTATION
#define VERTEX_COLOR
#include "billboard.glsl"
