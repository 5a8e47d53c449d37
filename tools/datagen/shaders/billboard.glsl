// Particles as camera-facing quads. Every vertex is one corner of its quad
// (plus or minus one on each axis) followed by its particle's record: the
// centre in world space, the quad's width and height, and, as the variant
// has them, a colour, an angle the quad turns by in the screen plane
// (counter-clockwise, 0 upright) and a pivot, in corner units, that the quad
// turns about and that sits at the centre.
//
// The engine's matrices act on row vectors and arrive transposed, hence the
// vector on the left; the rows of the inverse view are the camera's axes:
// right, viewing direction, up, position.
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 corner;
layout(location = 2) in vec2 size;
#ifdef VERTEX_COLOR
// A8R8G8B8 stored little-endian, fetched as blue, green, red, alpha.
layout(location = 3) in vec4 color;
#endif
#ifdef ROTATION
layout(location = 4) in float rotation;
#endif
#ifdef PIVOT
layout(location = 5) in vec2 pivot;
#endif
layout(set = 0, binding = 0) uniform Object {
	mat4 view_proj;
	mat4 inv_view;
};
layout(location = 0) out vec4 particle_color;
void main()
{
	vec2 c = corner;
#ifdef PIVOT
	c -= pivot;
#endif
#ifdef ROTATION
	float s = sin(rotation), k = cos(rotation);
	c = vec2(k * c.x - s * c.y, s * c.x + k * c.y);
#endif
	mat4 camera = transpose(inv_view);
	vec3 p = position + (camera[0].xyz * (c.x * size.x) + camera[2].xyz * (c.y * size.y)) * 0.5;
	gl_Position = vec4(p, 1.0) * view_proj;
#ifdef VERTEX_COLOR
	particle_color = color.zyxw;
#else
	particle_color = vec4(1.0);
#endif
}
