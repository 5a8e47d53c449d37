#version 450
// A textured GUI object (bitmaps, text): the vertex colour times the
// material's diffuse map, blended over what is drawn by its alpha.
layout(location = 0) in vec4 gui_color;
layout(location = 1) in vec2 gui_texcoord;
layout(set = 0, binding = 80) uniform texture2D diffuse_map;
layout(set = 0, binding = 112) uniform sampler diffuse_sampler;
layout(location = 0) out vec4 out_color;
void main()
{
	out_color = gui_color * texture(sampler2D(diffuse_map, diffuse_sampler), gui_texcoord);
}
