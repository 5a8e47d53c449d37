// Entity and scene resources as compiled data holds them. The first byte picks
// the format (bit 1) and, when odd, makes the input a list of edits (offset
// pairs and a value) to a whole resource from our writer, so that the fuzzer
// reaches past the first fields; otherwise the input is read as it is.
// Accepted entity blobs are spawned into transforms and debug names.

#include "application/entity/scene_resource.h"
#include "application/entity/transform_component.h"
#include "application/world/world_render_interface.h"
#include "foundation/entity/debug_name_component.h"
#include "foundation/entity/entity_manager.h"
#include "foundation/entity/entity_resource.h"
#include "foundation/entity/entity_spawner.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/entity_resource_writer.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/scene_resource_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace kelvaron;

namespace {

datagen::Bytes whole_entity()
{
	using namespace datagen;
	EntityTransform t;
	EntityActorShape sphere;
	sphere.values = {1, 0, 0};
	EntityBlob blob;
	blob.parents = {ENTITY_NO_PARENT, 0, 1};
	blob.components = {{"transform", {0, 1, 2}, entity_transform_data({t, t, t}), 0},
	                   {"debug_name", {2}, entity_debug_name_data({"leaf"}), 0},
	                   {"mesh", {1}, entity_mesh_data({EntityMesh{"s", "m", 1, {{"r", "k", ""}}}}), 0},
	                   {"actor", {0}, entity_actor_data({EntityActor{"t", 1, t, {sphere}}}), 0}};
	return entity_resource_bytes(blob);
}

datagen::Bytes whole_scene()
{
	datagen::SceneResource s;
	s.meshes = {{"m", datagen::mesh_geometry_record(datagen::one_triangle_geometry())}};
	s.triangle_meshes = {{"t", datagen::Bytes(8, 1)}};
	s.convex_meshes = {{"c", datagen::Bytes(4, 2)}};
	return datagen::scene_resource_bytes(s);
}

// The mesh and actor records need a world's resources; their data was checked
// at load, which is what is fuzzed here.
void skip(void*, const Entity*, unsigned, const uint32_t*, const void*) {}

void spawn(const EntityResource& resource)
{
	entity_manager::init();
	{
		WorldRenderInterface wri(memory_globals::default_allocator(), false);
		TransformComponent transforms(wri);
		DebugNameComponent names;
		EntitySpawner spawner;
		transforms.register_spawner(spawner);
		names.register_spawner(spawner);
		spawner.register_component_spawner("mesh", &skip, nullptr, nullptr);
		spawner.register_component_spawner("actor", &skip, nullptr, nullptr);
		int owner = 0;
		spawner.spawn(resource, &owner);
		entity_manager::get().destroy_owned(&owner);
		names.gc();
	}
	entity_manager::shutdown();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_once();
	fuzz::reports_return();
	const bool scene = size > 0 && (data[0] & 2);
	static const datagen::Bytes whole[2] = {whole_entity(), whole_scene()};
	std::vector<uint8_t> bytes = fuzz::edited_or_raw(data, size, whole[scene]);
	Allocator& a = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	if (scene) {
		void* r = scene_resource::load(nullptr, IdString64("fuzz"), archive, a, nullptr);
		scene_resource::destroy(nullptr, r, a, nullptr);
		return 0;
	}
	auto* r = static_cast<EntityResource*>(entity_resource::load(nullptr, IdString64("fuzz"), archive, a, nullptr));
	if (!entity_resource::refused(*r))
		spawn(*r);
	entity_resource::destroy(nullptr, r, a, nullptr);
	return 0;
}
