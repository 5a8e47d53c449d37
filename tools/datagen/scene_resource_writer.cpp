/*
 * Writes a scene as a fixed header followed by its three entry lists, with the deltas changing
 * only the stored counts and sizes, never the data itself.
 */
#include "tools/datagen/scene_resource_writer.h"

namespace datagen {

Bytes scene_resource_bytes(const SceneResource& scene)
{
	Bytes out;
	const char identifier[12] = {'s', 'c', 'e', 'n', 'e', 0, 0, 0, 0, 0, 0, 0};
	put_bytes(out, identifier, sizeof(identifier));
	put_u32(out, 1);
	Bytes name(64, 0);
	// Longer names are cut at 64 bytes; one of 64 or more leaves no terminating zero.
	for (size_t i = 0; i < scene.resource_name.size() && i < 64; ++i)
		name[i] = static_cast<uint8_t>(scene.resource_name[i]);
	put_bytes(out, name);
	// Unsigned wrap-around makes negative deltas work: 3 meshes with a delta of -1 store 2.
	put_u32(out, static_cast<uint32_t>(scene.meshes.size()) + static_cast<uint32_t>(scene.mesh_count_delta));
	put_u32(out, static_cast<uint32_t>(scene.triangle_meshes.size()));
	put_u32(out, static_cast<uint32_t>(scene.convex_meshes.size()));
	for (const std::vector<SceneEntry>* list : {&scene.meshes, &scene.triangle_meshes, &scene.convex_meshes}) {
		for (const SceneEntry& e : *list) {
			put_u32(out, id32(e.name));
			put_u32(out, static_cast<uint32_t>(e.data.size()) + static_cast<uint32_t>(e.size_delta));
			put_bytes(out, e.data);
		}
	}
	return out;
}

}  // namespace datagen
