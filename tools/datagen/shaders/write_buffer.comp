#version 450
// Writes element i of the read-write buffer in compute slot 0: the constant
// buffer's base colour plus i times its step, for each of the groups' threads.
layout(local_size_x = 8) in;
layout(set = 0, binding = 128) uniform Fill {
	vec4 base;
	vec4 step;
};
layout(std430, set = 0, binding = 256) writeonly buffer Values {
	vec4 values[];
};
void main()
{
	uint i = gl_GlobalInvocationID.x;
	values[i] = base + float(i) * step;
}
