#version 450
// One terrain patch per instance: the grid's (u, v) in 0..1 placed on the
// ground by the instance's record (patch centre and size in terrain space,
// whose origin is the terrain's centre), raised by the height map "hmap"
// (0 to 1 over the terrain's height, read between texels where the grid
// falls between them), then projected by the object's world-view-projection
// (row vectors, as the engine writes its matrices).
layout(location = 0) in vec2 uv;
layout(set = 0, binding = 0) uniform Object {
	mat4 world_view_proj;
	vec2 hmap_size;
	vec2 inv_hmap_size;
	vec3 terrain_size;
};
struct Instance {
	vec4 pos_size;   // centre x, y, size x, y
	vec4 morph_lod;  // start of morphing, morph distance, scale, level
};
layout(std430, set = 0, binding = 16) readonly buffer Instances {
	Instance idata[];
};
layout(set = 0, binding = 17) uniform texture2D hmap;
layout(set = 0, binding = 48) uniform sampler hmap_sampler;
void main()
{
	Instance i = idata[gl_InstanceIndex];
	vec2 p = i.pos_size.xy + (uv - 0.5) * i.pos_size.zw;
	vec2 at = p / terrain_size.xy + 0.5;
	float h = textureLod(sampler2D(hmap, hmap_sampler), at, 0.0).r * terrain_size.z;
	gl_Position = vec4(p, h, 1.0) * world_view_proj;
}
