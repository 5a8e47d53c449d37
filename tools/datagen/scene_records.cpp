/*
 * Flattens scene nodes, cameras and lights into byte records, field by field, so the order of the
 * put calls is the format. Values are written as given: nothing checks node indices or parent
 * links.
 */
#include "tools/datagen/scene_records.h"

namespace datagen {

namespace scene_records_internal {

template <size_t N>
void put_floats(Bytes& out, const std::array<float, N>& v)
{
	for (float f : v)
		put_f32(out, f);
}

}  // namespace scene_records_internal

using namespace scene_records_internal;

SceneNodeRecord scene_node(std::array<float, 3> position, std::array<float, 3> world_position, uint16_t parent_type,
                           uint16_t parent_index, uint32_t name)
{
	SceneNodeRecord n;
	n.position = position;
	// Elements 12 to 14 are the translation row. The caller works out the world position: a child
	// at (1, 0, 0) under a root at (5, 0, 0) has to pass (6, 0, 0).
	n.world[12] = world_position[0];
	n.world[13] = world_position[1];
	n.world[14] = world_position[2];
	n.parent_type = parent_type;
	n.parent_index = parent_index;
	n.name = name;
	return n;
}

// Each kind of data is one array over all nodes, hence the separate loops; merging them would
// interleave the arrays. An empty list writes just the zero count.
Bytes scene_graph_record(const std::vector<SceneNodeRecord>& nodes)
{
	Bytes out;
	put_u32(out, static_cast<uint32_t>(nodes.size()));
	for (const SceneNodeRecord& n : nodes) {
		put_floats(out, n.rotation);
		put_floats(out, n.position);
		put_floats(out, n.scale);
	}
	for (const SceneNodeRecord& n : nodes)
		put_floats(out, n.world);
	for (const SceneNodeRecord& n : nodes) {
		put_u16(out, n.parent_type);
		put_u16(out, n.parent_index);
	}
	for (const SceneNodeRecord& n : nodes)
		put_u32(out, n.name);
	return out;
}

Bytes camera_record(const CameraRecord& c)
{
	Bytes out;
	put_u32(out, c.name);
	// The cast keeps the bits, so a node of -1 is written as 0xFFFFFFFF.
	put_u32(out, static_cast<uint32_t>(c.node));
	put_f32(out, c.near_range);
	put_f32(out, c.far_range);
	put_f32(out, c.vertical_fov);
	put_u32(out, c.type);
	return out;
}

Bytes light_record(const LightRecord& l)
{
	Bytes out;
	put_u32(out, l.name);
	put_u32(out, static_cast<uint32_t>(l.node));
	put_floats(out, l.color);
	put_f32(out, l.intensity);
	put_f32(out, l.falloff_start);
	put_f32(out, l.falloff_end);
	put_f32(out, l.falloff_exponent);
	put_f32(out, l.spot_angle_start);
	put_f32(out, l.spot_angle_end);
	put_u32(out, l.type);
	put_u32(out, l.flags);
	put_u32(out, l.material);
	return out;
}

}  // namespace datagen
