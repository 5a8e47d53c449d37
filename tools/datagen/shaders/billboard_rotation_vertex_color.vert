#version 450
// Billboard quads of particles in their own colours, turned by an angle.
#extension GL_GOOGLE_include_directive : require
#define ROTATION
#define VERTEX_COLOR
#include "billboard.glsl"
