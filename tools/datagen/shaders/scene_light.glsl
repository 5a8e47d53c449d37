// What a spot light adds to one pixel of the sample scene, from the surface
// deferred shading reads back (albedo, normal and position targets, fetched
// at the pixel) and the light's constants. The includer defines
// SHADOW_CONSTANTS: the members its shadow lookup adds at the block's end.
layout(set = 0, binding = 64) uniform Light {
	mat4 world;
	mat4 view_proj;
	vec3 light_position;
	float light_padding_0;
	vec3 light_color;
	float light_padding_1;
	// start, 1 / (end - start), exponent
	vec3 light_falloff;
	float light_padding_2;
	vec3 light_proxy_scale;
	float light_padding_3;
	// 1 - cos of half the inner angle, 1 / (cos inner - cos outer) + 1
	vec3 light_spot_falloff;
	float light_padding_4;
	SHADOW_CONSTANTS
};
layout(set = 0, binding = 80) uniform texture2D gbuffer_albedo;
layout(set = 0, binding = 81) uniform texture2D gbuffer_normal;
layout(set = 0, binding = 82) uniform texture2D gbuffer_position;
layout(set = 0, binding = 113) uniform sampler gbuffer_sampler;
layout(location = 0) out vec4 out_color;

// False where no surface was drawn.
bool surface_at(out vec3 albedo, out vec3 n, out vec3 p)
{
	ivec2 texel = ivec2(gl_FragCoord.xy);
	vec4 position = texelFetch(sampler2D(gbuffer_position, gbuffer_sampler), texel, 0);
	albedo = texelFetch(sampler2D(gbuffer_albedo, gbuffer_sampler), texel, 0).rgb;
	n = normalize(texelFetch(sampler2D(gbuffer_normal, gbuffer_sampler), texel, 0).xyz);
	p = position.xyz;
	return position.w > 0.5;
}

vec3 spot_light(vec3 albedo, vec3 n, vec3 p)
{
	vec3 to_light = light_position - p;
	float d = length(to_light);
	vec3 dir = to_light / max(d, 1e-5);
	float fade = clamp(1.0 - (d - light_falloff.x) * light_falloff.y, 0.0, 1.0);
	// pow(0, 0) is undefined: no light past the range.
	float falloff = fade > 0.0 ? pow(fade, light_falloff.z) : 0.0;
	// The light looks along its world matrix's y axis; full inside the inner
	// cone, fading to nothing at the outer one.
	vec3 axis = normalize((vec4(0.0, 1.0, 0.0, 0.0) * world).xyz);
	float off_axis = 1.0 - dot(-dir, axis);
	float spot = clamp((light_spot_falloff.x - off_axis) * (light_spot_falloff.y - 1.0) + 1.0, 0.0, 1.0);
	return albedo * light_color * (falloff * spot * max(dot(n, dir), 0.0));
}
