#version 450
// The ice state the vertex program hands on, as the red of the pixel.
layout(location = 0) in float vertex_state;
layout(location = 0) out vec4 out_color;
void main()
{
	out_color = vec4(vertex_state, 0.0, 0.0, 1.0);
}
