#version 450
// The sample scene's meshes: positions, normals and texture coordinates from
// vertex buffer 0, the position placed by the object's world-view-projection
// matrix, position and normal handed to the lighting in world space, where
// the lights are. The engine's matrices
// act on row vectors and arrive transposed, hence the vectors on the left.
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 texcoord;
layout(set = 0, binding = 0) uniform Object {
	mat4 world_view_proj;
	mat4 world;
};
layout(location = 0) out vec3 world_position;
layout(location = 1) out vec3 world_normal;
layout(location = 2) out vec2 surface_texcoord;
void main()
{
	gl_Position = vec4(position, 1.0) * world_view_proj;
	world_position = (vec4(position, 1.0) * world).xyz;
	world_normal = (vec4(normal, 0.0) * world).xyz;
	surface_texcoord = texcoord;
}
