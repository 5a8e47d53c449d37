#pragma once
// The project-wide table of named physics templates: materials, shape
// templates, actor templates, collision filters, the drivable surfaces and the
// tire types with their frictions. One loaded instance is global; every name of
// a template that physics code meets is looked up in it, and a missing name is
// fatal.

#include "engine/physics/collision_filter.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/key_directory.h"
#include "foundation/collection/sort_map.h"
#include "foundation/collection/vector.h"
#include "foundation/math/vector3.h"

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;

// A material template.
struct MaterialProperties {
	enum CombineMode { AVERAGE = 0, MIN = 1, MULTIPLY = 2, MAX = 3 };

	float dynamic_friction = 0.1f;
	float static_friction = 0.1f;
	float restitution = 0.2f;
	float density = 1000.0f;
	int friction_combine_mode = AVERAGE;
	int restitution_combine_mode = AVERAGE;

	// By the six fields in order, the first difference deciding: templates equal
	// in all six are one key.
	bool operator<(const MaterialProperties& o) const;
};

// A shape template: flags and the collision filter.
struct ShapeProperties {
	enum Flag {
		DISABLE_COLLISION = 0,
		DISABLE_RAYCASTING = 1,
		DISABLE_RESPONSE = 2,
		DISABLE_SCENE_QUERIES = 3,
		SWEEP = 4,
		TRIGGER = 5,
		N_SHAPE_FLAGS = 6
	};

	bool flag(int i) const { return (flags >> i & 1u) != 0; }

	unsigned flags = 0;
	CollisionFilter collision_filter;
};

// An actor template: how it moves and its mass properties.
struct ActorProperties {
	enum Flag { DYNAMIC = 0, KINEMATIC = 1, DISABLE_COLLISION = 2, DISABLE_RESPONSE = 3, DISABLE_GRAVITY = 4, N_ACTOR_FLAGS = 5 };

	bool flag(int i) const { return (flags >> i & 1u) != 0; }

	unsigned flags = 0;
	float mass = 0.0f;
	float minimum_inertia_fraction = 0.1f;
	Vector3 inertia = {0.0f, 0.0f, 0.0f};
	float linear_damping = 0.01f;
	float angular_damping = 0.05f;
};

class PhysicsProperties {
public:
	static constexpr unsigned VERSION = 12;

	explicit PhysicsProperties(Allocator& a);

	// Reads the resource after its version: the four sorted maps, the two name
	// lists and the tire frictions. Maps are taken in the order stored (lookups
	// bisect, so a map written out of order misses names). A count the data
	// cannot hold is reported and leaves every table empty.
	void serialize(InputArchive& a);

	// A missing name is fatal.
	const MaterialProperties& material_properties(IdString32 name) const
	{
		const MaterialProperties* found = _material_properties.find(name);
		return found ? *found : missing_material(name);
	}
	const ShapeProperties& shape_properties(IdString32 name) const
	{
		const ShapeProperties* found = _shape_properties.find(name);
		return found ? *found : missing_shape(name);
	}
	const ActorProperties& actor_properties(IdString32 name) const
	{
		const ActorProperties* found = _actor_properties.find(name);
		return found ? *found : missing_actor(name);
	}
	bool has_material_properties(IdString32 name) const { return _material_properties.find(name) != nullptr; }
	bool has_shape_properties(IdString32 name) const { return _shape_properties.find(name) != nullptr; }
	bool has_actor_properties(IdString32 name) const { return _actor_properties.find(name) != nullptr; }
	bool has_collision_filter(IdString32 name) const { return _collision_filters.find(name) != nullptr; }
	// Of a name that must be present: a missing one is fatal.
	const CollisionFilter& collision_filter(IdString32 name) const
	{
		const CollisionFilter* found = _collision_filters.find(name);
		return found ? *found : missing_collision_filter(name);
	}

	bool tire_surface_friction_type_exists(IdString32 tire_type) const;
	// Entry i is the tire's friction on drivable surface i; a missing name is fatal.
	const Vector<float>& tire_surface_frictions(IdString32 tire_type) const;
	// The first index of the name among the tire types. A name not there is
	// fatal unless it has a friction list; the result is then 0.
	unsigned get_tire_type_from_name(const IdString32& name) const;
	IdString32 get_tire_type_name(unsigned index) const;
	IdString32 get_drivable_surface_name(unsigned index) const;
	unsigned num_tire_types() const { return _tire_type_names.size(); }
	unsigned num_drivable_surfaces() const { return _drivable_surface_names.size(); }

	unsigned num_material_properties() const { return _material_properties.map.size(); }
	unsigned num_shape_properties() const { return _shape_properties.map.size(); }
	unsigned num_actor_properties() const { return _actor_properties.map.size(); }
	unsigned num_collision_filters() const { return _collision_filters.map.size(); }

	PhysicsProperties(const PhysicsProperties&) = delete;
	PhysicsProperties& operator=(const PhysicsProperties&) = delete;

	// A sorted map of templates and the directory its lookups start from,
	// built over its keys as stored.
	template <class D>
	struct Table {
		explicit Table(Allocator& a) : map(a), directory(a) {}
		// Null when the name is not found.
		const D* find(IdString32 name) const
		{
			const unsigned i = directory.find(name.id(), map.size(), [this](unsigned k) { return map.key(static_cast<int>(k)).id(); });
			return i == map.size() ? nullptr : &map.data(static_cast<int>(i));
		}
		void index()
		{
			directory.build(map.size(), [this](unsigned k) { return map.key(static_cast<int>(k)).id(); });
		}
		void clear()
		{
			map.clear();
			directory.clear();
		}

		SortMap<IdString32, D> map;
		KeyDirectory directory;
	};

private:
	bool read(InputArchive& a);
	void clear();
	// The reports of names not found, and what follows them when the report returns.
	static const MaterialProperties& missing_material(IdString32 name);
	static const ShapeProperties& missing_shape(IdString32 name);
	static const ActorProperties& missing_actor(IdString32 name);
	static const CollisionFilter& missing_collision_filter(IdString32 name);

	Table<MaterialProperties> _material_properties;
	Table<ShapeProperties> _shape_properties;
	Table<ActorProperties> _actor_properties;
	Table<CollisionFilter> _collision_filters;
	Vector<IdString32> _drivable_surface_names;
	Vector<IdString32> _tire_type_names;
	Table<Vector<float>> _tire_surface_frictions;
};

namespace physics_properties {

// The resource type's load and destroy: a version other than 12 is refused
// through the resource-version assertion.
void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& a, RenderResourceContext* rrc);
void destroy(void* user_data, void* resource, Allocator& a, RenderResourceContext* rrc);

// Null clears it; the instance must stay loaded while it is global.
void set_global(PhysicsProperties* properties);
// Fatal when none is set.
PhysicsProperties& global();
bool has_global();

}  // namespace physics_properties

}  // namespace kelvaron
