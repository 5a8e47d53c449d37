#version 450
// Each pixel the colour of the element of the buffer in pixel-shader slot 0
// that its column names.
layout(std430, set = 0, binding = 80) readonly buffer Values {
	vec4 values[];
};
layout(location = 0) out vec4 out_color;
void main()
{
	out_color = values[int(gl_FragCoord.x)];
}
