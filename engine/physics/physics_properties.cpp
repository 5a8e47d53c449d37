/*
 * Fills the tables of named templates from a resource and answers lookups in them. load checks the
 * version, then serialize reads the tables in their stored order; a failure part way clears them
 * all, so damaged data leaves none half filled. A table pairs a sorted map with a directory, and
 * lookups go through the directory, so it has to be built once the map is complete. A missing
 * template is reported and, where the report returns, answered with a default one. The instance
 * given to set_global is the one global hands out.
 */
#include "engine/physics/physics_properties.h"

#include "foundation/error/error.h"
#include "foundation/io/assert_resource_version.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"

#include <new>

namespace kelvaron {

namespace physics_properties_internal {

// Not owned, and destroy does not reset it: call set_global with null before destroying the
// instance it points to.
PhysicsProperties* global_instance = nullptr;

// Stored bytes of an entry with its name, used to bound counts. A material is a 4-byte name and
// six 4-byte fields, 28 in all. For tire frictions 8 is the least an entry takes: a name and the
// count of an empty list.
constexpr unsigned MATERIAL_BYTES = 28;
constexpr unsigned SHAPE_BYTES = 24;
constexpr unsigned ACTOR_BYTES = 36;
constexpr unsigned FILTER_BYTES = 20;
constexpr unsigned NAME_BYTES = 4;
constexpr unsigned TIRE_FRICTIONS_BYTES = 8;

void serialize_entry(InputArchive& a, MaterialProperties& m)
{
	a & m.dynamic_friction & m.static_friction & m.restitution & m.density & m.friction_combine_mode &
	    m.restitution_combine_mode;
}

void serialize_entry(InputArchive& a, ShapeProperties& s) { a & s.flags & s.collision_filter; }

void serialize_entry(InputArchive& a, ActorProperties& p)
{
	a & p.flags & p.mass & p.minimum_inertia_fraction & p.inertia.x & p.inertia.y & p.inertia.z & p.linear_damping &
	    p.angular_damping;
}

void serialize_entry(InputArchive& a, CollisionFilter& f) { a & f; }

// A sorted map as stored: the count (checked against the bytes left), then the
// entries in the order written; it is marked sorted without sorting.
template <class D>
bool read_map(InputArchive& a, PhysicsProperties::Table<D>& table, unsigned entry_bytes)
{
	SortMap<IdString32, D>& map = table.map;
	unsigned n = 0;
	a & n;
	// Comes before the reserve, so that a corrupt count cannot ask for a huge allocation. With 100
	// bytes left, three materials fit (84 bytes) and a count of 4 (112 bytes) fails.
	if (!a.check_count(n, entry_bytes))
		return false;
	map.reserve(n);
	for (unsigned i = 0; i < n; ++i) {
		IdString32 name;
		D value;
		a & name;
		serialize_entry(a, value);
		map.insert(name, value);
	}
	map.mark_sorted();
	// The directory is built from the map's keys, so this must follow the last insert; an entry
	// added later would need it built again.
	table.index();
	return true;
}

bool read_names(InputArchive& a, Vector<IdString32>& names)
{
	unsigned n = 0;
	a & n;
	if (!a.check_count(n, NAME_BYTES))
		return false;
	names.resize(n);
	for (IdString32& name : names)
		a & name;
	return true;
}

bool read_tire_frictions(InputArchive& a, PhysicsProperties::Table<Vector<float>>& table)
{
	SortMap<IdString32, Vector<float>>& map = table.map;
	unsigned n = 0;
	a & n;
	if (!a.check_count(n, TIRE_FRICTIONS_BYTES))
		return false;
	map.reserve(n);
	for (unsigned i = 0; i < n; ++i) {
		IdString32 name;
		unsigned count = 0;
		a & name & count;
		// The check on n allows for empty lists only, so the length of each list is checked by
		// itself, at 4 bytes a float. Failing here leaves the map partly filled and without a
		// directory, which serialize then clears.
		if (!a.check_count(count, 4))
			return false;
		map.insert(name, Vector<float>(map.allocator()));
		// Relies on insert having put the new entry last; its list is then sized and read in
		// place.
		Vector<float>& frictions = map.data(static_cast<int>(map.size() - 1));
		frictions.resize(count);
		for (float& f : frictions)
			a & f;
	}
	map.mark_sorted();
	table.index();
	return true;
}

}  // namespace physics_properties_internal

using namespace physics_properties_internal;

bool MaterialProperties::operator<(const MaterialProperties& o) const
{
	if (dynamic_friction != o.dynamic_friction)
		return dynamic_friction < o.dynamic_friction;
	if (static_friction != o.static_friction)
		return static_friction < o.static_friction;
	if (restitution != o.restitution)
		return restitution < o.restitution;
	if (density != o.density)
		return density < o.density;
	if (friction_combine_mode != o.friction_combine_mode)
		return friction_combine_mode < o.friction_combine_mode;
	return restitution_combine_mode < o.restitution_combine_mode;
}

PhysicsProperties::PhysicsProperties(Allocator& a)
    : _material_properties(a), _shape_properties(a), _actor_properties(a), _collision_filters(a),
      _drivable_surface_names(a), _tire_type_names(a), _tire_surface_frictions(a)
{
}

void PhysicsProperties::serialize(InputArchive& a)
{
	if (!read(a))
		clear();
}

bool PhysicsProperties::read(InputArchive& a)
{
	// The order is that of the stored data, and && stops at the first failure: past a bad count
	// the position of the next table is unknown.
	return read_map(a, _material_properties, MATERIAL_BYTES) && read_map(a, _shape_properties, SHAPE_BYTES) &&
	       read_map(a, _actor_properties, ACTOR_BYTES) && read_map(a, _collision_filters, FILTER_BYTES) &&
	       read_names(a, _drivable_surface_names) && read_names(a, _tire_type_names) &&
	       read_tire_frictions(a, _tire_surface_frictions);
}

void PhysicsProperties::clear()
{
	_material_properties.clear();
	_shape_properties.clear();
	_actor_properties.clear();
	_collision_filters.clear();
	_drivable_surface_names.clear();
	_tire_type_names.clear();
	_tire_surface_frictions.clear();
}

const MaterialProperties& PhysicsProperties::missing_material(IdString32 name)
{
	KV_ERROR("No such material template %s", name.to_string());
	// Reached only where the report returns. It is static because the caller gets a reference,
	// which must outlive this call.
	static const MaterialProperties none;
	return none;
}

const ShapeProperties& PhysicsProperties::missing_shape(IdString32 name)
{
	KV_ERROR("No such shape template %s", name.to_string());
	static const ShapeProperties none;
	return none;
}

const ActorProperties& PhysicsProperties::missing_actor(IdString32 name)
{
	KV_ERROR("No such actor template %s", name.to_string());
	static const ActorProperties none;
	return none;
}

const CollisionFilter& PhysicsProperties::missing_collision_filter(IdString32 name)
{
	KV_ERROR("No such collision filter %s", name.to_string());
	static const CollisionFilter none;
	return none;
}

bool PhysicsProperties::tire_surface_friction_type_exists(IdString32 tire_type) const
{
	return _tire_surface_frictions.find(tire_type) != nullptr;
}

const Vector<float>& PhysicsProperties::tire_surface_frictions(IdString32 tire_type) const
{
	const Vector<float>* found = _tire_surface_frictions.find(tire_type);
	if (!found) {
		KV_ERROR("No such tire name %s", tire_type.to_string());
		// This list is empty, so a caller that goes on after the report must check its size before
		// indexing it by surface.
		static const Vector<float> none{NoAllocator()};
		return none;
	}
	return *found;
}

unsigned PhysicsProperties::get_tire_type_from_name(const IdString32& name) const
{
	// A name's position is its tire type number, so the list keeps its stored order and is scanned
	// from the start.
	for (unsigned i = 0; i < _tire_type_names.size(); ++i)
		if (_tire_type_names[i] == name)
			return i;
	if (!tire_surface_friction_type_exists(name))
		KV_ERROR("No such tire type %s", name.to_string());
	// 0 is also the index of the first tire type, so the result alone does not tell a match from a
	// miss.
	return 0;
}

IdString32 PhysicsProperties::get_tire_type_name(unsigned index) const
{
	// The index is unsigned, so a negative number converted to it becomes huge and is caught here
	// too.
	if (index >= _tire_type_names.size()) {
		KV_ERROR("index %d out of range for %d tire type_names ", index, _tire_type_names.size());
		return IdString32();
	}
	return _tire_type_names[index];
}

IdString32 PhysicsProperties::get_drivable_surface_name(unsigned index) const
{
	if (index >= _drivable_surface_names.size()) {
		KV_ERROR("index %d out of range for %d drivable surfaces ", index, _drivable_surface_names.size());
		return IdString32();
	}
	return _drivable_surface_names[index];
}

namespace physics_properties {

void* load(void*, const IdString64&, InputArchive& archive, Allocator& a, RenderResourceContext*)
{
	AssertResourceVersion version(PhysicsProperties::VERSION);
	archive & version;
	PhysicsProperties* p = a.make_new<PhysicsProperties>(a);
	// Data of another version is not read, as its layout may differ. The instance is still
	// returned, with empty tables, and has to be destroyed like any other.
	if (version._actual_version == PhysicsProperties::VERSION)
		p->serialize(archive);
	return p;
}

void destroy(void*, void* resource, Allocator& a, RenderResourceContext*)
{
	a.make_delete(static_cast<PhysicsProperties*>(resource));
}

void set_global(PhysicsProperties* properties) { global_instance = properties; }

PhysicsProperties& global()
{
	KV_ASSERT_TEXT(global_instance != nullptr, "_global != nullptr", "No physics properties file has been loaded");
	if (!global_instance) {
		// Only where the error strategy goes on: an empty table, in which every
		// lookup fails through its own report.
		// It is never destroyed: it holds no memory and outlives the memory system.
		alignas(PhysicsProperties) static char memory[sizeof(PhysicsProperties)];
		// The static pointer makes the construction happen once; later calls get the same empty
		// table.
		static PhysicsProperties* none = new (memory) PhysicsProperties(memory_globals::default_allocator());
		return *none;
	}
	return *global_instance;
}

bool has_global() { return global_instance != nullptr; }

}  // namespace physics_properties

}  // namespace kelvaron
