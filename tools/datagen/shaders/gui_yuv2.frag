#version 450
// A video frame on a GUI in two textures: the luma in the diffuse map's red
// channel, the chroma (blue and red differences) in the normal map's red and
// green, both of video range (luma 16-235, chroma 16-240, BT.601), turned to
// RGB and multiplied by the vertex colour.
layout(location = 0) in vec4 gui_color;
layout(location = 1) in vec2 gui_texcoord;
layout(set = 0, binding = 80) uniform texture2D diffuse_map;
layout(set = 0, binding = 81) uniform texture2D normal_map;
layout(set = 0, binding = 112) uniform sampler video_sampler;
layout(location = 0) out vec4 out_color;
void main()
{
	float y = 1.164383 * (texture(sampler2D(diffuse_map, video_sampler), gui_texcoord).r - 16.0 / 255.0);
	vec2 c = texture(sampler2D(normal_map, video_sampler), gui_texcoord).rg - 128.0 / 255.0;
	vec3 rgb = vec3(y + 1.596027 * c.y, y - 0.391762 * c.x - 0.812968 * c.y, y + 2.017232 * c.x);
	out_color = gui_color * vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
