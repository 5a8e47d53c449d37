#version 450
// The sample scene's meshes: positions from vertex buffer 0 placed by the
// object's world-view-projection matrix (constant buffer 0). The engine's
// matrices act on row vectors and arrive transposed, hence the vector on the
// left.
layout(location = 0) in vec3 position;
layout(set = 0, binding = 0) uniform Object {
	mat4 world_view_proj;
};
void main()
{
	gl_Position = vec4(position, 1.0) * world_view_proj;
}
