#version 450
// One level of a surface from the level above: each texel is the 2 x 2 box
// average of the texels above it, and a level above that is one texel wide or
// high repeats its last column or row. Eight-bit normalised channels are
// averaged as the bytes they are stored as, rounding halves up, and 32-bit
// float channels in the order a processor adds them: the same texels as the
// processor's filter.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0) uniform texture2DArray source;
layout(set = 0, binding = 1) writeonly uniform image2DArray destination;
layout(set = 0, binding = 2) uniform sampler point;
layout(push_constant) uniform Level {
	ivec2 source_size;
	ivec2 destination_size;
	int bytes;  // 1: eight-bit normalised channels, else 32-bit floats
} level;

void main()
{
	ivec3 at = ivec3(gl_GlobalInvocationID);
	if (at.x >= level.destination_size.x || at.y >= level.destination_size.y)
		return;
	ivec2 p0 = min(2 * at.xy, level.source_size - 1);
	ivec2 p1 = min(p0 + 1, level.source_size - 1);
	vec4 a = texelFetch(sampler2DArray(source, point), ivec3(p0.x, p0.y, at.z), 0);
	vec4 b = texelFetch(sampler2DArray(source, point), ivec3(p1.x, p0.y, at.z), 0);
	vec4 c = texelFetch(sampler2DArray(source, point), ivec3(p0.x, p1.y, at.z), 0);
	vec4 d = texelFetch(sampler2DArray(source, point), ivec3(p1.x, p1.y, at.z), 0);
	vec4 result;
	if (level.bytes == 1) {
		vec4 sum = round(a * 255.0) + round(b * 255.0) + round(c * 255.0) + round(d * 255.0);
		result = floor((sum + 2.0) / 4.0) / 255.0;
	} else {
		result = (a + b + c + d) * 0.25;
	}
	imageStore(destination, at, result);
}
