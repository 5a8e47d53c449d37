#version 450
// A painted mesh: positions from the mesh's stream, placed by the object's
// world-view-projection (the engine's matrices act on row vectors and arrive
// transposed, hence the vector on the left), and each vertex's ice state, one
// float of the painter's own stream, handed on as it is.
layout(location = 0) in vec3 position;
layout(location = 1) in float state;
layout(set = 0, binding = 0) uniform Object {
	mat4 world_view_proj;
	mat4 world;
};
layout(location = 0) out float vertex_state;
void main()
{
	gl_Position = vec4(position, 1.0) * world_view_proj;
	vertex_state = state;
}
