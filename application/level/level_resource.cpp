// Loading of the "level" type (the blob, checked, then its embedded unit
// resources), their physics at bring-in, and the readers of the level's
// dynamic-data items and nested level references.

#include "application/level/level_resource.h"

#include "application/application.h"
#include "application/flow/flow_resource.h"
#include "application/world/unit_resource.h"
#include "application/zozazed/zozazed.h"
#include "engine/ai/navigation_mesh.h"
#include "foundation/collection/dynamic_data.h"
#include "foundation/collection/stream.h"
#include "foundation/collection/vector.h"
#include "foundation/entity/entity_resource.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kelvaron {

namespace level_resource_internal {

// The header and sections are read in place through casts, so the blob itself has to start on an
// aligned address.
constexpr size_t BLOB_ALIGNMENT = 16;

// What a refused level loads as: no objects, an empty light section and
// empty level settings, both in the four zero bytes after the header.
char* empty_level(Allocator& a)
{
	// 160 bytes of header and 16 of zeros make 176, so the offsets set below point at byte 160,
	// inside the allocation.
	constexpr size_t size = sizeof(LevelResource) + BLOB_ALIGNMENT;
	char* blob = static_cast<char*>(a.allocate(size, BLOB_ALIGNMENT));
	// The zeroed counts keep loops over units, triggers, splines and the rest from running at all.
	memset(blob, 0, size);
	LevelResource* r = reinterpret_cast<LevelResource*>(blob);
	r->version = level_resource::VERSION;
	r->light_data_offset = sizeof(LevelResource);
	r->level_settings_offset = sizeof(LevelResource);
	return blob;
}

// A unit resource read from `size` embedded bytes at `data`; null when it was
// refused, freed again.
UnitResource* embedded_unit(Allocator& a, const char* data, uint32_t size, const char* name,
                            RenderResourceContext* rrc)
{
	UnitResource* ur = a.make_new<UnitResource>(a);
	// The buffer takes a mutable pointer, hence the cast; it covers exactly the embedded bytes.
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(const_cast<char*>(data), size), a);
	InputArchive archive(buffer);
	ur->serialize(archive);
	// Validity is tested before render resources are loaded, so a refused unit has none to unload
	// and is simply deleted.
	if (!ur->valid()) {
		a.make_delete(ur);
		return nullptr;
	}
	ur->load_render_resources(rrc);
	ur->set_name(IdString64(name));
	return ur;
}

// Hands f r, nested in the levels of `chain`, and the levels it nests, as
// Level::make_nested_levels makes them.
void visit_levels(const LevelResource& r, ResourceManager& rm, Vector<const LevelResource*>& chain,
                  level_resource::LevelVisitor f, void* user)
{
	// A level is reported before those it nests, and with an empty name; only levels that cannot
	// be had carry their name.
	f(&r, IdString64(), user);
	chain.push_back(&r);
	for (unsigned i = 0; i < level_resource::num_nested_levels(r); ++i) {
		const IdString64 id = get_nested_level_reference(r, i).level_resource_id;
		// Asking first keeps a missing level from reaching the lookup below, which would report
		// it.
		if (!rm.can_get(IdString64("level"), id)) {
			f(nullptr, id, user);
			continue;
		}
		const LevelResource* nested = level_resource::nested_level_resource(r, i, rm);
		// The chain holds only the path from the root down to here, so it stops cycles but not
		// repeats. If A nests B twice, f gets A, B, B; if B nests A, that inner A is skipped.
		if (nested && std::find(chain.begin(), chain.end(), nested) == chain.end())
			visit_levels(*nested, rm, chain, f, user);
	}
	// Taking r off again lets a sibling branch visit the same level.
	chain.pop_back();
}

void free_unit(Allocator& a, UnitResource* ur, RenderResourceContext* rrc)
{
	// Null is normal here: a level whose units were built only in part has empty slots.
	if (!ur)
		return;
	ur->unload_render_resources(rrc);
	a.make_delete(ur);
}

void free_units(LevelResource& r, Allocator& a, RenderResourceContext* rrc)
{
	free_unit(a, r.prototype_unit_resource, rrc);
	// The pointers are cleared as they are freed, so a second call finds nothing to free.
	r.prototype_unit_resource = nullptr;
	if (!r.volume_unit_resources)
		return;
	for (unsigned i = 0; i < r.num_volume_unit_resources; ++i)
		free_unit(a, r.volume_unit_resources[i], rrc);
	a.deallocate(r.volume_unit_resources);
	r.volume_unit_resources = nullptr;
}

// Builds the prototype and the volume units into the slots the loader fills.
// False (everything built freed) when one of them is refused.
bool make_units(LevelResource& r, Allocator& a, RenderResourceContext* rrc)
{
	const char* b = level_resource::blob(r);
	// Until now these two fields hold whatever the file had there. They must be cleared before the
	// first failure, because free_units deletes what they point to.
	r.prototype_unit_resource = nullptr;
	r.volume_unit_resources = nullptr;
	if (r.num_volume_unit_resources) {
		r.volume_unit_resources = static_cast<UnitResource**>(
		    a.allocate(sizeof(UnitResource*) * r.num_volume_unit_resources, alignof(UnitResource*)));
		// The zeros let free_units run over an array filled only in part: if the second of three
		// volumes is refused, the first is freed and the other two slots are passed over as null.
		memset(r.volume_unit_resources, 0, sizeof(UnitResource*) * r.num_volume_unit_resources);
	}
	// The size decides whether a prototype is embedded, not the offset.
	if (r.prototype_unit_resource_size) {
		r.prototype_unit_resource = embedded_unit(a, b + r.prototype_unit_resource_offset,
		                                          r.prototype_unit_resource_size, "prototype", rrc);
		if (!r.prototype_unit_resource) {
			free_units(r, a, rrc);
			return false;
		}
	} else {
		// An empty unit stands in, so users of the level need not test the prototype for null.
		r.prototype_unit_resource = a.make_new<UnitResource>(a);
		r.prototype_unit_resource->set_name(IdString64("prototype"));
	}
	const VolumeOffsetSize* locations = level_resource::at<VolumeOffsetSize>(r, r.volume_unit_resource_location_offset);
	for (unsigned i = 0; i < r.num_volume_unit_resources; ++i) {
		// Offsets are counted from the start of the level's blob, not from the location table.
		r.volume_unit_resources[i] = embedded_unit(a, b + locations[i].offset, locations[i].size, "volume", rrc);
		if (!r.volume_unit_resources[i]) {
			free_units(r, a, rrc);
			return false;
		}
	}
	return true;
}

char* refuse(Allocator& a, char* blob, const IdString64& name, const char* why, RenderResourceContext* rrc)
{
	logging::error("Level", "Level resource %s refused: %s", name.to_string(), why);
	// Only the blob is released, so no embedded unit may still hang on it: make_units frees its
	// own on failure, and the other callers have built none yet.
	a.deallocate(blob);
	char* empty = empty_level(a);
	// This cannot fail, as the empty level embeds no prototype and no volumes; the result is
	// therefore not looked at.
	make_units(*reinterpret_cast<LevelResource*>(empty), a, rrc);
	return empty;
}

// Every embedded unit resource, the prototype first.
template <class F>
void for_each_unit(LevelResource& r, F f)
{
	if (r.prototype_unit_resource)
		f(*r.prototype_unit_resource);
	// The array is null when the level has no volume units.
	if (r.volume_unit_resources)
		for (unsigned i = 0; i < r.num_volume_unit_resources; ++i)
			f(*r.volume_unit_resources[i]);
}

}  // namespace level_resource_internal

using namespace level_resource_internal;

namespace level_resource {

void* load(void*, const IdString64& name, InputArchive& archive, Allocator& a, RenderResourceContext* rrc)
{
	// Only what is left after the archive's position belongs to the level. It must hold at least
	// the version word, and the upper limit keeps the size within the 32 bits used by the read and
	// by the section offsets.
	const int64_t size = archive.size() - archive.position();
	if (size < 4 || size > int64_t(0xFFFFFFF0)) {
		logging::error("Level", "Level resource %s refused: %lld bytes", name.to_string(),
		               static_cast<long long>(size));
		char* empty = empty_level(a);
		make_units(*reinterpret_cast<LevelResource*>(empty), a, rrc);
		return empty;
	}
	char* blob = static_cast<char*>(a.allocate(static_cast<size_t>(size), BLOB_ALIGNMENT));
	archive.read(blob, static_cast<unsigned>(size));
	uint32_t found;
	// The blob may be as short as four bytes here, so just the version is copied out and the
	// header is not touched yet.
	memcpy(&found, blob, 4);
	KV_ASSERT_TEXT(found == VERSION, "level->version == VERSION", "Mismatch in level resource version. Expected %u, found %u",
	               VERSION, found);
	if (found != VERSION)
		return refuse(a, blob, name, "wrong version", rrc);
	// The check has to precede make_units, which follows offsets and sizes taken from the blob.
	if (const char* error = check(blob, static_cast<size_t>(size), name))
		return refuse(a, blob, name, error, rrc);
	LevelResource& r = *reinterpret_cast<LevelResource*>(blob);
	// The links are cleared inside the blob itself, so values that came with the file are not
	// taken for live ones.
	if (r.flow_resource_offset)
		flow_resource::clear_subroutine_links(blob + r.flow_resource_offset);
	if (!make_units(r, a, rrc))
		return refuse(a, blob, name, "an embedded unit resource was refused", rrc);
	return blob;
}

void destroy(void*, void* p, Allocator& a, RenderResourceContext* rrc)
{
	LevelResource& r = *static_cast<LevelResource*>(p);
	// The units go first, because the pointers to them are stored in the blob that is freed next.
	free_units(r, a, rrc);
	a.deallocate(p);
}

void bring_in(void* obj, void* p)
{
	Application* app = static_cast<Application*>(obj);
	LevelResource& r = *static_cast<LevelResource*>(p);
	PhysicsSDK* sdk = app ? app->physics_sdk() : nullptr;
	// Without an SDK the physics resources are left out, but the triangle finders are patched all
	// the same, and after the physics where both happen.
	for_each_unit(r, [sdk](UnitResource& ur) {
		if (sdk)
			ur.create_physics_resources(*sdk);
		ur.patch_geometry_triangle_finders();
	});
	ResourceManager* rm = app ? app->resource_manager() : nullptr;
	// The flow's dependencies and the bank update are only wanted when the resource manager loads
	// on its own.
	if (!rm || !rm->autoload_enabled())
		return;
	if (const FlowResource* f = flow(r))
		flow::autoload_dependencies(f, *rm);
	if (app->zozazed())
		app->zozazed()->update_banks();
}

void bring_out(void* obj, void* p)
{
	Application* app = static_cast<Application*>(obj);
	PhysicsSDK* sdk = app ? app->physics_sdk() : nullptr;
	// bring_in made physics resources only with an SDK, so without one there is nothing to
	// release.
	if (!sdk)
		return;
	for_each_unit(*static_cast<LevelResource*>(p), [sdk](UnitResource& ur) { ur.release_physics_resources(*sdk); });
}

const char* dynamic_data_for_unit(const LevelResource& r, unsigned i)
{
	uint32_t offset;
	// The script data begins with one u32 offset for each unit, 0 meaning none; unit 3 has its
	// entry 12 bytes in. The 64-bit factor keeps the product from wrapping.
	memcpy(&offset, blob(r) + r.script_data_offset + 4ull * i, 4);
	return offset ? blob(r) + offset : nullptr;
}

Matrix4x4 placement(const Quaternion& rot, const Vector3& pos, const Vector3& scale)
{
	Matrix4x4 m = matrix4x4(rot, pos);
	// Normalizing first keeps a slightly long or short quaternion from adding to the scale: an
	// axis of length 1.01 with scale 2 ends at 2, not 2.02.
	axis(m, 0) = normalize(axis(m, 0)) * scale.x;
	axis(m, 1) = normalize(axis(m, 1)) * scale.y;
	axis(m, 2) = normalize(axis(m, 2)) * scale.z;
	return m;
}

void unpack_dynamic_data(const char*& p, DynamicData* dyn)
{
	uint32_t n_keys;
	stream::unpack(p, n_keys);
	// An item without keys ends after its count; no type or value follows.
	if (n_keys == 0)
		return;
	unsigned table = 0;
	uint32_t key = 0;
	for (uint32_t i = 0; i < n_keys; ++i) {
		stream::unpack(p, key);
		// The last key names the value and is not looked up as a table. For keys a, b, c the walk
		// goes to table a in the root, then b in a, and the value is set under c. The remaining
		// keys are still read once dyn is null, so that p ends up in the right place.
		if (i + 1 == n_keys || !dyn)
			continue;
		if (dyn->is_table(table, key))
			table = dyn->get_table(table, key);
		else
			dyn = nullptr;
	}
	uint32_t type;
	stream::unpack(p, type);
	switch (type) {
	case DynamicData::BOOLEAN_TYPE:
	case DynamicData::NUMBER_TYPE: {
		const char* value = p;
		// Booleans take four bytes too, the same as numbers.
		p += 4;
		if (dyn)
			dyn->set(table, key, type, 4, value);
		break;
	}
	case DynamicData::STRING_TYPE: {
		uint32_t len;
		stream::unpack(p, len);
		const char* text = p;
		p += len;
		// Pads to the next multiple of four: a text of 6 bytes from an aligned address skips 2,
		// one of 8 skips none, thanks to the outer remainder. It goes by address, so the data must
		// have been stored at the same alignment, which the blob's 16 bytes provide.
		p += (4 - reinterpret_cast<uintptr_t>(p) % 4) % 4;
		if (dyn)
			dyn->set(table, key, type, len, text);
		break;
	}
	default: KV_ASSERT_TEXT(false, "false", "Unknown type");
	}
}

bool is_used_by_navigation_mesh(const LevelResource& r, const navigation::Mesh& mesh)
{
	// Identity is by address within the blob. The offset test keeps a mesh without a resource from
	// matching a level without a navigation mesh, since both would be null.
	return r.navmesh_offset != 0 && mesh.resource() == navigation_mesh(r);
}

const LevelResource* nested_level_resource(const LevelResource& r, unsigned i, ResourceManager& rm)
{
	const LevelNestedLevelReference& ref = get_nested_level_reference(r, i);
	return static_cast<const LevelResource*>(rm.get_void_ptr(IdString64("level"), ref.level_resource_id));
}

void for_each_level(const LevelResource& r, ResourceManager& rm, LevelVisitor f, void* user)
{
	// The chain only grows as deep as the nesting, so the stack buffer usually spares an
	// allocation.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<const LevelResource*> chain(ta);
	level_resource_internal::visit_levels(r, rm, chain, f, user);
}

unsigned num_entities(const LevelResource& r, ResourceManager& rm)
{
	// The sum is kept in 64 bits and capped at UINT32_MAX on return, so it cannot wrap to a small
	// number. Levels that come as null add nothing, and a level nested twice counts twice.
	uint64_t count = 0;
	for_each_level(
	    r, rm,
	    [](const LevelResource* level, IdString64, void* user) {
		    if (level && level->entities_resource_offset)
			    *static_cast<uint64_t*>(user) += at<EntityResource>(*level, level->entities_resource_offset)->num_entities;
	    },
	    &count);
	return count < UINT32_MAX ? static_cast<unsigned>(count) : UINT32_MAX;
}

}  // namespace level_resource

const LevelNestedLevelReference& get_nested_level_reference(const LevelResource& r, unsigned nested_level_index)
{
	KV_ASSERT_TEXT(nested_level_index < r.num_nested_level_references,
	               "nested_level_index < level_resource.num_nested_level_references", "");
	// The record lies in the blob, so the reference is good only while the level stays loaded.
	return level_resource::at<LevelNestedLevelReference>(r, r.nested_level_reference_offset)[nested_level_index];
}

}  // namespace kelvaron
