#version 450
// As sampled_2d, from one slice of a 2D array texture.
layout(set = 0, binding = 64) uniform Lookup {
	vec4 offset_scale;
	vec4 layer;
};
layout(set = 0, binding = 80) uniform texture2DArray image;
layout(set = 0, binding = 112) uniform sampler smp;
layout(location = 0) out vec4 out_color;
void main()
{
	vec2 uv = offset_scale.xy + gl_FragCoord.xy * offset_scale.zw;
	out_color = texture(sampler2DArray(image, smp), vec3(uv, layer.x));
}
