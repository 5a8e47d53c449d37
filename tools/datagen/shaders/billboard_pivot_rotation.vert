#version 450
// Billboard quads of particles turned by an angle about a pivot.
#extension GL_GOOGLE_include_directive : require
#define PIVOT
#define ROTATION
#include "billboard.glsl"
