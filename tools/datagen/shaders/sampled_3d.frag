#version 450
// As sampled_2d, from a 3D texture at the depth coordinate layer.x.
layout(set = 0, binding = 64) uniform Lookup {
	vec4 offset_scale;
	vec4 layer;
};
layout(set = 0, binding = 80) uniform texture3D image;
layout(set = 0, binding = 112) uniform sampler smp;
layout(location = 0) out vec4 out_color;
void main()
{
	vec2 uv = offset_scale.xy + gl_FragCoord.xy * offset_scale.zw;
	out_color = texture(sampler3D(image, smp), vec3(uv, layer.x));
}
