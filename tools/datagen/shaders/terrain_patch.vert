#version 450
// One terrain patch per instance: the grid's (u, v) in 0..1 placed on the
// ground by the instance's record (patch centre and size in terrain space),
// then projected by the object's world-view-projection (row vectors, as the
// engine writes its matrices).
layout(location = 0) in vec2 uv;
layout(set = 0, binding = 0) uniform Object {
	mat4 world_view_proj;
};
struct Instance {
	vec4 pos_size;   // centre x, y, size x, y
	vec4 morph_lod;  // start of morphing, morph distance, scale, level
};
layout(std430, set = 0, binding = 16) readonly buffer Instances {
	Instance idata[];
};
void main()
{
	Instance i = idata[gl_InstanceIndex];
	vec2 p = i.pos_size.xy + (uv - 0.5) * i.pos_size.zw;
	gl_Position = vec4(p, 0.0, 1.0) * world_view_proj;
}
