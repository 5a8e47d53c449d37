#version 450
// A depth texture compared through a compare sampler: the share of the
// texels the filter reads whose depth passes against the reference depth
// (the constant's z), in every channel.
layout(set = 0, binding = 64) uniform Lookup {
	vec4 offset_scale;
	vec4 reference;  // z: the depth compared
};
layout(set = 0, binding = 80) uniform texture2D depth;
layout(set = 0, binding = 112) uniform samplerShadow compare;
layout(location = 0) out vec4 out_color;
void main()
{
	vec2 uv = offset_scale.xy + gl_FragCoord.xy * offset_scale.zw;
	float lit = texture(sampler2DShadow(depth, compare), vec3(uv, reference.z));
	out_color = vec4(lit, lit, lit, 1.0);
}
