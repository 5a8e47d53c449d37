#version 450
// A cube map looked up along one of eight directions, the one of the
// pixel's column.
layout(set = 0, binding = 64) uniform Directions {
	vec4 direction[8];
};
layout(set = 0, binding = 80) uniform textureCube image;
layout(set = 0, binding = 112) uniform sampler smp;
layout(location = 0) out vec4 out_color;
void main()
{
	int column = min(int(gl_FragCoord.x), 7);
	out_color = texture(samplerCube(image, smp), direction[column].xyz);
}
