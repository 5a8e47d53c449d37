#version 450
// Element i of the read-write buffer in compute slot 0 becomes
// (i / 255, 1 - i / 255, 0.25, 1), for each of the groups' threads: what the
// buffer holds shows which threads ran.
layout(local_size_x = 8) in;
layout(std430, set = 0, binding = 256) writeonly buffer Values {
	vec4 values[];
};
void main()
{
	uint i = gl_GlobalInvocationID.x;
	values[i] = vec4(float(i) / 255.0, 1.0 - float(i) / 255.0, 0.25, 1.0);
}
