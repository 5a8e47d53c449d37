#version 450
// The colour the vertex program hands on.
layout(location = 0) in vec4 line_color;
layout(location = 0) out vec4 out_color;
void main()
{
	out_color = line_color;
}
