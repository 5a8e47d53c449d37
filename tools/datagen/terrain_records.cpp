/*
 * Flattens a terrain into one run of bytes, and builds quadtree node lists for it to write.
 * Children are indices into the node list, with -1 for none. A count override changes only the
 * number written; the layers or contexts present still follow in full.
 */
#include "tools/datagen/terrain_records.h"

namespace datagen {

Bytes terrain_record(const TerrainRecord& r)
{
	Bytes out;
	put_u32(out, r.name);
	put_u32(out, static_cast<uint32_t>(r.node));
	for (float v : r.min)
		put_f32(out, v);
	for (float v : r.max)
		put_f32(out, v);
	put_f32(out, r.radius);
	put_u32(out, r.flags);
	put_u32(out, static_cast<uint32_t>(r.nodes.size()));
	for (const TerrainNodeRecord& n : r.nodes) {
		put_f32(out, n.height_min);
		put_f32(out, n.height_max);
		for (int32_t c : n.children)
			put_u32(out, static_cast<uint32_t>(c));
	}
	put_u32(out, r.base_material);
	put_u32(out, r.layer_count_override >= 0 ? static_cast<uint32_t>(r.layer_count_override)
	                                         : static_cast<uint32_t>(r.layers.size()));
	for (const TerrainLayerRecord& l : r.layers) {
		put_u64(out, l.map);
		put_u32(out, l.resolution);
		put_u32(out, l.type);
		for (unsigned i = 0; i < 4; ++i) {
			put_u32(out, l.materials[i]);
			put_u32(out, l.n_units[i]);
			// All four units are written whatever n_units says, so a material slot is always 8 + 4
			// * 16 = 72 bytes.
			for (const TerrainUndergrowthUnitRecord& u : l.units[i]) {
				put_u64(out, u.resource);
				put_u32(out, u.mesh);
				put_f32(out, u.density);
			}
		}
		put_u32(out, l.context_count_override >= 0 ? static_cast<uint32_t>(l.context_count_override)
		                                           : static_cast<uint32_t>(l.contexts.size()));
		for (const TerrainContextRecord& c : l.contexts) {
			put_u32(out, c.name);
			for (uint32_t m : c.materials)
				put_u32(out, m);
		}
	}
	put_u32(out, static_cast<uint32_t>(r.height_data.size()));
	put_bytes(out, r.height_data);
	return out;
}

std::vector<TerrainNodeRecord> terrain_quadtree(unsigned depth, float height)
{
	std::vector<TerrainNodeRecord> nodes(1, TerrainNodeRecord{0.0f, height, {-1, -1, -1, -1}});
	size_t level_start = 0;
	for (unsigned d = 0; d < depth; ++d) {
		// Taken before the loop, because the pushes below grow the list and the new nodes belong
		// to the next level. Depth 1 gives 5 nodes, depth 2 gives 21.
		const size_t level_end = nodes.size();
		for (size_t i = level_start; i < level_end; ++i) {
			for (int c = 0; c < 4; ++c) {
				// The size before the push is the index the child will get. nodes[i] is looked up
				// each time because push_back may move the storage.
				nodes[i].children[c] = static_cast<int32_t>(nodes.size());
				nodes.push_back(TerrainNodeRecord{0.0f, height, {-1, -1, -1, -1}});
			}
		}
		level_start = level_end;
	}
	return nodes;
}

}  // namespace datagen
