/*
 * Turns the shared part of a physics scene blob into live kit materials, cooked geometry and
 * fabrics, and ends them with their last user. PhysxResourceManager keeps two maps under the same
 * keys, one of records and one of counts: a retain that finds a count of zero creates the record,
 * adds it to the scene and applies overrides, and a release that brings the count back to zero
 * destroys it. The shared_resources functions do the kit work on a record that is either all null
 * or all set. Shapes using the objects must go before the last release.
 */
#include "engine/physics/physx/physx_resource_manager.h"

#include "engine/physics/physics_properties.h"
#include "engine/physics/physics_scene_data.h"
#include "engine/physics/physx/headers.h"
#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"
#include "platform/physics/collection.h"
#include "platform/physics/material.h"
#include "platform/physics/physics.h"

#include <cstring>

namespace kelvaron {

namespace physx_resource_manager_internal {

// Materials and cooked geometry count their users; a cloth fabric is shared
// without a count.
bool has_reference_count(const px::Base& o)
{
	// This answer guards the cast to RefCounted in ref_count_of_object and picks the objects that
	// destroy ends with destroy_in_place, so a kind added here must really be a px::RefCounted.
	switch (o.get_concrete_type()) {
	case px::ConcreteType::HEIGHT_FIELD:
	case px::ConcreteType::CONVEX_MESH:
	case px::ConcreteType::TRIANGLE_MESH:
	case px::ConcreteType::MATERIAL: return true;
	default: return false;
	}
}

}  // namespace physx_resource_manager_internal

using physx_resource_manager_internal::has_reference_count;

// A fabric has no count but still belongs in a shared collection, so the two tests differ in just
// that kind.
bool is_ref_counted_object(const px::Base& o)
{
	return has_reference_count(o) || o.get_concrete_type() == px::ConcreteType::CLOTH_FABRIC;
}

uint32_t ref_count_of_object(const px::Base& o)
{
	return has_reference_count(o) ? static_cast<const px::RefCounted&>(o).get_reference_count() : 0;
}

// An empty collection passes; a null entry fails.
bool collection_contains_only_ref_counted_objects(px::Collection& c)
{
	for (uint32_t i = 0; i < c.get_nb_objects(); ++i) {
		px::Base* obj = c.get_object(i);
		KV_ASSERT_TEXT(obj != nullptr, "obj != nullptr", "");
		if (!obj || !is_ref_counted_object(*obj))
			return false;
	}
	return true;
}

// The test is for more than one, so a fabric, whose count reads as 0, passes along with objects at
// 1. Null entries are passed over.
bool ref_count_is_one_for_all_objects_in_collection(px::Collection& c)
{
	for (uint32_t i = 0; i < c.get_nb_objects(); ++i)
		if (px::Base* obj = c.get_object(i); obj && ref_count_of_object(*obj) > 1)
			return false;
	return true;
}

void release_ref_counted_object(px::Base& obj)
{
	KV_ASSERT_TEXT(is_ref_counted_object(obj), "is_ref_counted_object(obj)", "");
	if (!is_ref_counted_object(obj))
		return;
	// The release drops one use. A count of 2 or more would mean that something still holds the
	// object whose memory destroy is about to free.
	KV_ASSERT_TEXT(ref_count_of_object(obj) <= 1, "ref_count_of_object(obj) <= 1", "");
	obj.release();
}

namespace physx_resource_manager_internal {

// The checks of adding and removing: a valid record of counted objects only.
bool check_scene_member(const SharedResources& resources)
{
	KV_ASSERT_TEXT(shared_resources::is_valid(&resources), "is_valid(shared_resources)", "");
	KV_ASSERT_TEXT(resources.collection != nullptr, "shared_resources.collection != nullptr", "");
	if (!shared_resources::is_valid(&resources))
		return false;
	KV_ASSERT_TEXT(collection_contains_only_ref_counted_objects(*resources.collection),
	               "collection_contains_only_ref_counted_objects(*shared_resources.collection)", "");
	return true;
}

}  // namespace physx_resource_manager_internal

using physx_resource_manager_internal::check_scene_member;

namespace shared_resources {

// Not the opposite of is_clear: a record with just some of its pointers set is neither, and create
// and destroy both turn it away.
bool is_valid(const SharedResources* r)
{
	return r && r->collection && r->collection_memory && r->import_names;
}

bool is_clear(const SharedResources* r)
{
	return r && !r->collection && !r->collection_memory && !r->import_names;
}

// The work is done in locals and the record is written at the very end, so after a failure it is
// still clear, which retain_shared_resources sees as not valid.
void create(const void* data, unsigned size, SharedResources& resources, Allocator& allocator, px::Physics& physics)
{
	KV_ASSERT_TEXT(data != nullptr, "shared_resources_data != nullptr", "");
	KV_ASSERT_TEXT(size > 0, "shared_resources_size > 0", "");
	KV_ASSERT_TEXT(is_clear(&resources), "is_clear(shared_resources)", "");
	if (!data || size == 0 || !is_clear(&resources))
		return;
	DisableNewDeleteAssertScope kit_allocations;
	void* memory = allocator.allocate(size, physics_scene_data::BLOCK_ALIGNMENT);
	// The collection is built in place in this block, so it gets a copy: the blob's bytes stay as
	// loaded, ready for another world, and the block must outlive the objects.
	memcpy(memory, data, size);
	px::UserReferences* import_names = physics.create_user_references();
	KV_ASSERT_TEXT(import_names != nullptr, "import_names != nullptr", "");
	px::Collection* collection = physics.create_collection();
	KV_ASSERT_TEXT(collection != nullptr, "collection != nullptr", "");
	// The names go in the third argument, where the collection's exported names are gathered.
	// create_scene_objects later passes the same object as the fourth, to resolve its references.
	const bool success = collection && import_names && collection->deserialize(memory, size, import_names, nullptr);
	KV_ASSERT_TEXT(success, "success", "The shared physics resources of %u bytes do not deserialize", size);
	// Each check runs just when the one before passed, so counts_one alone stands for the success
	// of them all, and a failure is reported once.
	const bool only_counted = success && collection_contains_only_ref_counted_objects(*collection);
	KV_ASSERT_TEXT(!success || only_counted, "collection_contains_only_ref_counted_objects(*collection)", "");
	const bool counts_one = only_counted && ref_count_is_one_for_all_objects_in_collection(*collection);
	KV_ASSERT_TEXT(!only_counted || counts_one, "ref_count_is_one_for_all_objects_in_collection(*collection)", "");
	if (!counts_one) {
		// Where the report returns: nothing of it is kept. The actors it made
		// go first, with the uses of the shared objects their shapes hold.
		if (collection) {
			// Counted objects are noted down before the collection is released, as it cannot be
			// asked for them afterwards.
			Array<px::Base*> shared(allocator);
			for (uint32_t i = 0; i < collection->get_nb_objects(); ++i)
				if (px::Base* o = collection->get_object(i); o && has_reference_count(*o))
					shared.push_back(o);
			collection->release();
			for (px::Base* o : shared) {
				o->release();
				px::destroy_in_place(*o);
			}
		}
		if (import_names)
			physics.release_user_references(*import_names);
		allocator.deallocate(memory);
		return;
	}
	resources.collection = collection;
	resources.collection_memory = memory;
	resources.import_names = import_names;
	KV_ASSERT_TEXT(is_valid(&resources), "is_valid(shared_resources)", "");
}

void destroy(SharedResources& resources, Allocator& allocator, px::Physics& physics)
{
	KV_ASSERT_TEXT(is_valid(&resources), "is_valid(shared_resources)", "");
	if (!is_valid(&resources))
		return;
	px::Collection& c = *resources.collection;
	KV_ASSERT_TEXT(collection_contains_only_ref_counted_objects(c),
	               "collection_contains_only_ref_counted_objects(*shared_resources.collection)", "");
	KV_ASSERT_TEXT(ref_count_is_one_for_all_objects_in_collection(c),
	               "ref_count_is_one_for_all_objects_in_collection(*shared_resources.collection)", "");
	DisableNewDeleteAssertScope kit_allocations;
	// Which objects live in place is read before any goes: a fabric's
	// release ends it.
	Array<char> in_place(allocator);
	in_place.resize(c.get_nb_objects());
	for (uint32_t i = 0; i < c.get_nb_objects(); ++i) {
		px::Base* obj = c.get_object(i);
		KV_ASSERT_TEXT(obj != nullptr, "obj != nullptr", "");
		in_place[i] = obj && has_reference_count(*obj);
	}
	for (uint32_t i = 0; i < c.get_nb_objects(); ++i)
		if (px::Base* obj = c.get_object(i))
			release_ref_counted_object(*obj);
	// in_place is set just for non-null objects, so the pointer needs no test here. The destructor
	// alone runs, because the memory belongs to the block.
	for (uint32_t i = 0; i < c.get_nb_objects(); ++i)
		if (in_place[i])
			px::destroy_in_place(*c.get_object(i));
	c.release();
	physics.release_user_references(*resources.import_names);
	// Last, since the objects lived inside this block.
	allocator.deallocate(resources.collection_memory);
	// Back to clear, so a second destroy is turned away instead of releasing twice.
	resources = SharedResources();
}

void add_to_scene(const SharedResources& resources, px::Physics& physics, px::Scene& scene)
{
	if (check_scene_member(resources))
		physics.add_collection(*resources.collection, scene);
}

void remove_from_scene(const SharedResources& resources, px::Physics&, px::Scene&) { check_scene_member(resources); }

}  // namespace shared_resources

// Holds references, so the allocator, physics and scene must outlive the manager.
PhysxResourceManager::PhysxResourceManager(Allocator& allocator, px::Physics& physics, px::Scene& scene)
    : _allocator(allocator), _physics(physics), _scene(scene),
      _shared_resources_by_shared_resources_data(allocator), _ref_count_by_shared_resources_data(allocator)
{
}

PhysxResourceManager::~PhysxResourceManager()
{
	// Nothing is freed here: each successful retain has to be matched by a release before the
	// manager goes.
	KV_ASSERT_TEXT(_shared_resources_by_shared_resources_data.size() == 0 &&
	                   _ref_count_by_shared_resources_data.size() == 0,
	               "_shared_resources_by_shared_resources_data.empty() && _ref_count_by_shared_resources_data.empty()",
	               "One or more shared resources are still registered. Was everything released correctly?");
}

px::UserReferences* PhysxResourceManager::retain_shared_resources(const Array<char>& blob)
{
	KV_ASSERT_TEXT(!blob.empty(), "!physics_scene_data.empty()", "");
	if (blob.empty())
		return nullptr;
	const physics_scene_data::Header h = physics_scene_data::header(blob);
	// release_shared_resources makes the same test, so a blob refused here is ignored there and
	// the pair stays balanced.
	if (h.marker != physics_scene_data::Header::MARKER)
		return nullptr;
	const void* key = physics_scene_data::shared_resources_data(blob);
	const bool has_resources = _shared_resources_by_shared_resources_data.has(key);
	KV_ASSERT_TEXT(has_resources == _ref_count_by_shared_resources_data.has(key),
	               "_shared_resources_by_shared_resources_data.has(shared_resources_data) == "
	               "_ref_count_by_shared_resources_data.has(shared_resources_data)",
	               "");
	// Indexing adds a zero count and a clear record for a new key, so a count of zero means that
	// the resources have yet to be made. Three retains run create once and leave 3.
	uint32_t& ref_count = _ref_count_by_shared_resources_data[key];
	SharedResources& resources = _shared_resources_by_shared_resources_data[key];
	if (ref_count == 0) {
		shared_resources::create(key, h.shared_resources_size, resources, _allocator, _physics);
		if (!shared_resources::is_valid(&resources)) {
			// Where the report returns: the blob is not retained.
			_ref_count_by_shared_resources_data.erase(key);
			// Both entries go, so that the maps keep the same keys. The references taken above are
			// dead from here on.
			_shared_resources_by_shared_resources_data.erase(key);
			return nullptr;
		}
		shared_resources::add_to_scene(resources, _physics, _scene);
		apply_material_overrides(blob, resources);
	}
	KV_ASSERT_TEXT(ref_count < 0xffffffffu, "ref_count < 0xffffffff", "");
	++ref_count;
	KV_ASSERT_TEXT(_ref_count_by_shared_resources_data[key] > 0,
	               "_ref_count_by_shared_resources_data[shared_resources_data] > 0", "");
	KV_ASSERT_TEXT(resources.import_names != nullptr, "resources.import_names != nullptr", "");
	return resources.import_names;
}

// Once, at creation: later retains reuse the materials as they are.
void PhysxResourceManager::apply_material_overrides(const Array<char>& blob, SharedResources& resources)
{
	for (unsigned k = 0, n = physics_scene_data::material_override_count(blob); k < n; ++k) {
		const physics_scene_data::OverrideTableEntry o = physics_scene_data::material_override(blob, k);
		const MaterialProperties& m = physics_properties::global().material_properties(o.template_name);
		// An entry that does not fit is reported and skipped; the remaining overrides still apply.
		const bool in_range = o.object_index < resources.collection->get_nb_objects();
		KV_ASSERT_TEXT(in_range, "material_override.object_index < resources.collection->getNbObjects()", "");
		px::Base* obj = in_range ? resources.collection->get_object(o.object_index) : nullptr;
		KV_ASSERT_TEXT(!in_range || obj != nullptr, "obj != nullptr", "");
		px::Material* material = obj ? obj->as<px::Material>() : nullptr;
		KV_ASSERT_TEXT(!obj || material != nullptr, "obj->is<PxMaterial>()", "");
		if (!material)
			continue;
		// Density is the actors' business: it is not the kit material's.
		material->set_static_friction(m.static_friction);
		material->set_dynamic_friction(m.dynamic_friction);
		material->set_restitution(m.restitution);
		material->set_friction_combine_mode(pxcombinemode(m.friction_combine_mode));
		material->set_restitution_combine_mode(pxcombinemode(m.restitution_combine_mode));
	}
}

void PhysxResourceManager::release_shared_resources(const Array<char>& blob)
{
	if (blob.empty())
		return;
	const physics_scene_data::Header h = physics_scene_data::header(blob);
	if (h.marker != physics_scene_data::Header::MARKER)
		return;
	const void* key = physics_scene_data::shared_resources_data(blob);
	const bool has_resources = _shared_resources_by_shared_resources_data.has(key);
	const bool has_count = _ref_count_by_shared_resources_data.has(key);
	KV_ASSERT_TEXT(has_resources, "_shared_resources_by_shared_resources_data.has(shared_resources_data)", "");
	KV_ASSERT_TEXT(has_count, "_ref_count_by_shared_resources_data.has(shared_resources_data)", "");
	// Checked before the indexing below, which would add an entry for an unknown key.
	if (!has_resources || !has_count)
		return;
	uint32_t& ref_count = _ref_count_by_shared_resources_data[key];
	KV_ASSERT_TEXT(ref_count > 0, "ref_count > 0", "");
	if (ref_count == 0)
		return;
	// From 3 to 2 nothing more happens; from 1 to 0 the resources go.
	if (--ref_count > 0)
		return;
	SharedResources& resources = _shared_resources_by_shared_resources_data[key];
	shared_resources::remove_from_scene(resources, _physics, _scene);
	shared_resources::destroy(resources, _allocator, _physics);
	// Erased after destroy, because resources refers to the entry in the map.
	_shared_resources_by_shared_resources_data.erase(key);
	_ref_count_by_shared_resources_data.erase(key);
}

uint32_t PhysxResourceManager::ref_count(const Array<char>& blob) const
{
	const void* key = physics_scene_data::shared_resources_data(blob);
	// The lookup falls back to 0 without adding an entry, as indexing would.
	return _ref_count_by_shared_resources_data.get(key, 0u);
}

unsigned PhysxResourceManager::num_retains() const
{
	// Counts of 2 and 3 for two blobs give 5, where num_shared_resources gives 2.
	unsigned n = 0;
	for (const auto& entry : _ref_count_by_shared_resources_data)
		n += entry.second;
	return n;
}

px::Collection* PhysxResourceManager::shared_collection(const Array<char>& blob) const
{
	const void* key = physics_scene_data::shared_resources_data(blob);
	// Static, so the fallback outlives the call even if get hands it back by reference; its
	// collection is null.
	static const SharedResources none;
	return _shared_resources_by_shared_resources_data.get(key, none).collection;
}

}  // namespace kelvaron
