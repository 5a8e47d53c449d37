#version 450
// The sample scene's surface colour: one warm tone, so that a mesh's
// silhouette stands out against the black the view is cleared to.
layout(location = 0) out vec4 out_color;
void main()
{
	out_color = vec4(1.0, 0.5, 0.25, 1.0);
}
