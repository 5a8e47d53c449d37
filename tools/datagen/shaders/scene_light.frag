#version 450
#extension GL_GOOGLE_include_directive : require
// A spot light of the sample scene without a shadow, added to what is drawn.
#define SHADOW_CONSTANTS
#include "scene_light.glsl"
void main()
{
	vec3 albedo, n, p;
	if (!surface_at(albedo, n, p))
		discard;
	out_color = vec4(spot_light(albedo, n, p), 0.0);
}
