/*
 * Turns one packed scene blob into named render meshes and physics meshes. The blob is a 92-byte
 * header, then entries made of an id, a length and that many bytes: render meshes first, then
 * triangle meshes, then convex ones. load checks the whole blob before parsing it, builds the
 * render meshes and keeps copies of the physics bytes. bring_in turns those copies into SDK
 * objects, bring_out releases the objects, and destroy frees what load made. Names and objects sit
 * in parallel arrays, so both must be filled in the same order.
 */
#include "application/entity/scene_resource.h"

#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/physics/physx/physics_sdk.h"
#include "foundation/entity/instance_data.h"
#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace kelvaron {

namespace scene_resource_internal {

constexpr unsigned ENTRY_HEADER_BYTES = 8;

template <class T>
T* find(const Array<IdString32>& names, const Array<T*>& items, IdString32 name)
{
	// Items exist only for the names that have been made into objects.
	for (unsigned i = 0; i < names.size() && i < items.size(); ++i)
		if (names[i] == name)
			return items[i];
	return nullptr;
}

}  // namespace scene_resource_internal

using namespace scene_resource_internal;

RuntimeSceneResource::RuntimeSceneResource(Allocator& a)
    : allocator(a), mesh_names(a), meshes(a), physics_triangle_mesh_names(a), physics_triangle_mesh_data(a),
      physics_triangle_meshes(a), physics_convex_mesh_names(a), physics_convex_mesh_data(a), physics_convex_meshes(a),
      refused(false)
{
}

namespace scene_resource {

const IdString64 TYPE("scene");

const char* check(const void* blob, uint64_t size)
{
	const char* data = static_cast<const char*>(blob);
	if (size < sizeof(CompiledSceneResource))
		return "cut short before the end of its header";
	// The counts sit at bytes 80, 84 and 88, after 12 + 4 + 64 bytes of identifier, version and
	// name. Summing in 64 bits keeps large counts from wrapping to a small total.
	uint64_t entries = uint64_t(instance_data::read<uint32_t>(data + 80)) + instance_data::read<uint32_t>(data + 84) + instance_data::read<uint32_t>(data + 88);
	uint64_t at = sizeof(CompiledSceneResource);
	for (uint64_t i = 0; i < entries; ++i) {
		// `at` never passes `size`, so the subtractions cannot wrap. One entry with 10 bytes of
		// data needs 92 + 8 + 10 = 110 bytes; with 109, only 9 remain after the entry's header and
		// it is refused.
		if (size - at < ENTRY_HEADER_BYTES)
			return "mesh entry cut short";
		uint64_t n = instance_data::read<uint32_t>(data + at + 4);
		if (size - at - ENTRY_HEADER_BYTES < n)
			return "mesh data longer than the resource";
		at += ENTRY_HEADER_BYTES + n;
	}
	return nullptr;
}

void* load(void*, const IdString64& name, InputArchive& archive, Allocator& a, RenderResourceContext* rrc)
{
	RuntimeSceneResource* r = a.make_new<RuntimeSceneResource>(a);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	int64_t size = archive.size();
	// The read below takes a 32-bit count, so larger sizes are refused before anything is
	// allocated; a negative size takes the same way out.
	const char* why = size < 0 || size > 0xFFFFFFFFll ? "too large" : nullptr;
	char* data = nullptr;
	if (!why) {
		// An empty archive still gets one byte, and check then refuses size 0 without reading it.
		// Alignment 4 suits the header's uint32_t fields.
		data = static_cast<char*>(ta.allocate(size ? static_cast<size_t>(size) : 1, 4));
		if (size)
			archive.read(data, static_cast<unsigned>(size));
		why = check(data, static_cast<uint64_t>(size));
	}
	if (why) {
		KV_ERROR("Scene resource %s refused: %s", name.to_id_hex(), why);
		// A refused scene is still returned as an object with empty arrays, so lookups give null
		// and the other callbacks find nothing to do.
		r->refused = true;
		return r;
	}
	const CompiledSceneResource& header = *reinterpret_cast<const CompiledSceneResource*>(data);
	const char* entry = data + sizeof(CompiledSceneResource);
	for (uint32_t i = 0; i < header.num_meshes; ++i) {
		unsigned n = instance_data::read<uint32_t>(entry + 4);
		MeshGeometry* g = a.make_new<MeshGeometry>(a);
		InputArchive mesh_archive(SharedPtr<InputBuffer>(
		    ta.make_new<MemoryInputBuffer>(const_cast<char*>(entry + ENTRY_HEADER_BYTES), n), ta));
		g->serialize(mesh_archive);
		r->mesh_names.push_back(IdString32(instance_data::read<uint32_t>(entry)));
		r->meshes.push_back(g);
		entry += ENTRY_HEADER_BYTES + n;
	}
	for (uint32_t kind = 0; kind < 2; ++kind) {
		uint32_t count = kind == 0 ? header.num_physics_triangle_meshes : header.num_physics_convex_meshes;
		Array<IdString32>& names = kind == 0 ? r->physics_triangle_mesh_names : r->physics_convex_mesh_names;
		Array<RuntimeSceneResource::Buffer>& buffers =
		    kind == 0 ? r->physics_triangle_mesh_data : r->physics_convex_mesh_data;
		for (uint32_t i = 0; i < count; ++i) {
			unsigned n = instance_data::read<uint32_t>(entry + 4);
			// The blob belongs to `ta` and goes away when load returns, but the cooked bytes are
			// needed until bring_in.
			void* copy = a.allocate(n ? n : 1, 4);
			if (n)
				memcpy(copy, entry + ENTRY_HEADER_BYTES, n);
			names.push_back(IdString32(instance_data::read<uint32_t>(entry)));
			buffers.push_back({copy, n});
			entry += ENTRY_HEADER_BYTES + n;
		}
	}
	for (MeshGeometry* g : r->meshes)
		mesh_geometry::load_render_resources(g, rrc);
	return r;
}

void bring_in(void* user_data, void* resource)
{
	PhysicsSDK* sdk = *static_cast<PhysicsSDK**>(user_data);
	RuntimeSceneResource& r = *static_cast<RuntimeSceneResource*>(resource);
	for (RuntimeSceneResource::Buffer& b : r.physics_triangle_mesh_data) {
		// Without an SDK the bytes are freed and no object is made. The names stay, and find stops
		// at the shorter array, so lookups return null.
		if (sdk)
			r.physics_triangle_meshes.push_back(sdk->create_mesh(b.data, b.size));
		r.allocator.deallocate(b.data);
	}
	for (RuntimeSceneResource::Buffer& b : r.physics_convex_mesh_data) {
		if (sdk)
			r.physics_convex_meshes.push_back(sdk->create_convex(b.data, b.size));
		r.allocator.deallocate(b.data);
	}
	// The freed pointers must leave the arrays, or destroy would free them again.
	r.physics_triangle_mesh_data.clear();
	r.physics_convex_mesh_data.clear();
}

void bring_out(void* user_data, void* resource)
{
	PhysicsSDK* sdk = *static_cast<PhysicsSDK**>(user_data);
	RuntimeSceneResource& r = *static_cast<RuntimeSceneResource*>(resource);
	if (sdk) {
		for (void* m : r.physics_triangle_meshes)
			sdk->release_mesh(m);
		for (void* m : r.physics_convex_meshes)
			sdk->release_convex(m);
	}
	r.physics_triangle_meshes.clear();
	r.physics_convex_meshes.clear();
}

// Needs the allocator that load was given. Physics objects are not released here, so a resource
// that was brought in must go through bring_out first.
void destroy(void*, void* resource, Allocator& a, RenderResourceContext* rrc)
{
	RuntimeSceneResource* r = static_cast<RuntimeSceneResource*>(resource);
	for (MeshGeometry* g : r->meshes) {
		mesh_geometry::unload_render_resources(g, rrc);
		a.make_delete(g);
	}
	// Cooked data is still held when the resource never came in.
	for (RuntimeSceneResource::Buffer& b : r->physics_triangle_mesh_data)
		a.deallocate(b.data);
	for (RuntimeSceneResource::Buffer& b : r->physics_convex_mesh_data)
		a.deallocate(b.data);
	a.make_delete(r);
}

MeshGeometry* get_mesh_geometry(const RuntimeSceneResource& r, IdString32 name)
{
	return find(r.mesh_names, r.meshes, name);
}

void* get_physics_triangle_mesh(const RuntimeSceneResource& r, IdString32 name)
{
	return find(r.physics_triangle_mesh_names, r.physics_triangle_meshes, name);
}

void* get_physics_convex_mesh(const RuntimeSceneResource& r, IdString32 name)
{
	return find(r.physics_convex_mesh_names, r.physics_convex_meshes, name);
}

}  // namespace scene_resource

IdString64 unit_name(const Unit* unit)
{
	return unit && unit->resource() ? unit->resource()->name() : IdString64();
}

}  // namespace kelvaron
