#version 450
#extension GL_GOOGLE_include_directive : require
// A spot light of the sample scene with its shadow: the light's depth map
// (its own, or its rectangle of an atlas) compared at the point, where
// world_to_shadow_map takes it, through a comparing sampler; a point a little
// nearer the light than what the map holds is lit.
#define SHADOW_CONSTANTS mat4 world_to_shadow_map;
#include "scene_light.glsl"
layout(set = 0, binding = 83) uniform texture2D shadow_map;
layout(set = 0, binding = 112) uniform samplerShadow shadow_compare;
// Depth the point is moved towards the light before the comparison, so that
// a lit surface does not shadow itself.
const float DEPTH_BIAS = 0.0002;
void main()
{
	vec3 albedo, n, p;
	if (!surface_at(albedo, n, p))
		discard;
	vec4 at = vec4(p, 1.0) * world_to_shadow_map;
	vec3 uvz = at.xyz / at.w;
	float lit = texture(sampler2DShadow(shadow_map, shadow_compare), vec3(uvz.xy, uvz.z - DEPTH_BIAS));
	out_color = vec4(spot_light(albedo, n, p) * lit, 0.0);
}
