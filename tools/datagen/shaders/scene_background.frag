#version 450
// The sample scene's background: one cool tone, apart from the meshes' warm
// one and from the black a cleared view shows.
layout(location = 0) out vec4 out_color;
void main()
{
	out_color = vec4(0.125, 0.25, 0.625, 1.0);
}
