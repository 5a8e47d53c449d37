#version 450
// The sample scene's surface lit by the shading environment's ambient colour
// alone: the local lights are added on top by deferred shading.
layout(set = 0, binding = 64) uniform Object {
	mat4 world_view_proj;
	mat4 world;
	vec3 ambient_color;
};
layout(location = 0) in vec3 world_position;
layout(location = 1) in vec3 world_normal;
layout(location = 2) in vec2 surface_texcoord;
layout(set = 0, binding = 80) uniform texture2D diffuse_map;
layout(set = 0, binding = 112) uniform sampler diffuse_sampler;
layout(location = 0) out vec4 out_color;
void main()
{
	vec3 surface = texture(sampler2D(diffuse_map, diffuse_sampler), surface_texcoord).rgb;
	out_color = vec4(surface * ambient_color, 1.0);
}
