#version 450
// Debug lines: world positions projected by the object's world-view-projection
// (the engine's matrices act on row vectors and arrive transposed, hence the
// vector on the left), each vertex in its segment's colour. The colour is an
// A8R8G8B8 word stored little-endian and fetched as four bytes, so it arrives
// as blue, green, red, alpha.
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 color;
layout(set = 0, binding = 0) uniform Object {
	mat4 world_view_proj;
};
layout(location = 0) out vec4 line_color;
void main()
{
	gl_Position = vec4(position, 1.0) * world_view_proj;
	line_color = color.zyxw;
}
