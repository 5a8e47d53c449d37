#version 450
// Billboard quads of particles turned by an angle.
#extension GL_GOOGLE_include_directive : require
#define ROTATION
#include "billboard.glsl"
