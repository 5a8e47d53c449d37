#version 450
// The sample scene's surface as deferred shading reads it: the material's
// diffuse map, the world-space normal and the world-space position, one
// target each. The position's w of 1 marks a pixel that holds a surface: the
// cleared targets hold 0 there.
layout(location = 0) in vec3 world_position;
layout(location = 1) in vec3 world_normal;
layout(location = 2) in vec2 surface_texcoord;
layout(set = 0, binding = 80) uniform texture2D diffuse_map;
layout(set = 0, binding = 112) uniform sampler diffuse_sampler;
layout(location = 0) out vec4 out_albedo;
layout(location = 1) out vec4 out_normal;
layout(location = 2) out vec4 out_position;
void main()
{
	out_albedo = vec4(texture(sampler2D(diffuse_map, diffuse_sampler), surface_texcoord).rgb, 1.0);
	out_normal = vec4(normalize(world_normal), 0.0);
	out_position = vec4(world_position, 1.0);
}
