#version 450
// The colour of the pixel shader's constant buffer 0.
layout(set = 0, binding = 64) uniform Constants {
	vec4 color;
};
layout(location = 0) out vec4 out_color;
void main()
{
	out_color = color;
}
