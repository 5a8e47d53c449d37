#version 450
// The texture in pixel-shader slot 0 through sampler 0, at a texture
// coordinate that moves linearly across the target: offset + scale x the
// pixel's centre. The array slice (or 3D depth) read is the constant's w.
layout(set = 0, binding = 64) uniform Lookup {
	vec4 offset_scale;  // uv offset (xy), uv per pixel (zw)
	vec4 layer;         // x: the array slice of sampled_array, the depth of sampled_3d
};
layout(set = 0, binding = 80) uniform texture2D image;
layout(set = 0, binding = 112) uniform sampler smp;
layout(location = 0) out vec4 out_color;
void main()
{
	vec2 uv = offset_scale.xy + gl_FragCoord.xy * offset_scale.zw;
	out_color = texture(sampler2D(image, smp), uv);
}
