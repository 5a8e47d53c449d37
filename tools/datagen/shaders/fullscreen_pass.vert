#version 450
// A full-screen pass's primitive: clip-space positions from vertex buffer 0,
// as the pass laid them out (a covering triangle, a quad or a sub-rectangle).
layout(location = 0) in vec3 position;
void main()
{
	gl_Position = vec4(position, 1.0);
}
