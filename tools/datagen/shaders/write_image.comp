#version 450
// Writes every texel of the read-write texture in compute slot 0 with a
// colour made of its coordinates: red x / 255, green y / 255, blue 0.5.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 256) writeonly uniform image2D target;
void main()
{
	ivec2 at = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(at, imageSize(target))))
		return;
	imageStore(target, at, vec4(float(at.x) / 255.0, float(at.y) / 255.0, 0.5, 1.0));
}
