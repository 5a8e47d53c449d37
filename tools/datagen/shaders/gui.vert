#version 450
// GUI vertices: the position placed by the object's world-view-projection
// (the engine's matrices act on row vectors and arrive transposed, hence the
// vector on the left), the colour an A8R8G8B8 word stored little-endian and
// fetched as four bytes (so blue, green, red, alpha), the texture coordinate.
// The normal of the vertex layout is not read.
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 color;
layout(location = 2) in vec2 texcoord;
layout(set = 0, binding = 0) uniform Object {
	mat4 world_view_proj;
};
layout(location = 0) out vec4 gui_color;
layout(location = 1) out vec2 gui_texcoord;
void main()
{
	gl_Position = vec4(position, 1.0) * world_view_proj;
	gui_color = color.zyxw;
	gui_texcoord = texcoord;
}
