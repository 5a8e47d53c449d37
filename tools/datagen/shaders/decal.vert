#version 450
// Decal surfaces: positions in the space of the node they were projected onto,
// placed by the instance matrix their instance id picks out of the window of
// 50 (the node's world matrix, which carries custom parameters and age in its
// last column, so only the first three columns place the vertex), then
// projected by the view-projection. The engine's matrices act on row vectors
// and arrive transposed, hence the vector on the left.
layout(location = 0) in vec3 position;
layout(location = 1) in float instance_id;
layout(set = 0, binding = 0) uniform Object {
	mat4 world_view_proj;
	mat4 instance_data[50];
	vec2 sustain_release;
};
void main()
{
	mat4 placed = instance_data[int(mod(instance_id, 50.0))];
	vec3 world = (vec4(position, 1.0) * placed).xyz;
	gl_Position = vec4(world, 1.0) * world_view_proj;
}
