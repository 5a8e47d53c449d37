#version 450
// Billboard quads of particles: centre and size, no colour, pivot or rotation.
#extension GL_GOOGLE_include_directive : require
#include "billboard.glsl"
