/*
 * Serialises the physics templates into one flat resource and supplies a sample set of them. The
 * writer emits a version word and then the sections in a fixed order, each preceded by its count.
 * Keyed sections pass through ordered, which arranges pointers to the entries and leaves the
 * record untouched. Names are written as their id32 values, not as text.
 */
#include "tools/datagen/physics_properties_writer.h"

#include <algorithm>

namespace datagen {

namespace physics_properties_writer_internal {

// Entries in ascending order of their name id, or as given.
template <class T, class Name>
std::vector<const T*> ordered(const std::vector<T>& entries, Name name, bool sorted)
{
	// The pointers refer to the caller's vector, which must stay alive and unchanged while they
	// are in use.
	std::vector<const T*> out;
	for (const T& e : entries)
		out.push_back(&e);
	if (sorted)
		std::stable_sort(out.begin(), out.end(), [&](const T* a, const T* b) { return id32(name(*a)) < id32(name(*b)); });
	return out;
}

// The cast keeps the bit pattern, so a mask with its top bit set is written unchanged.
void put_i64(Bytes& out, int64_t v) { put_u64(out, static_cast<uint64_t>(v)); }

}  // namespace physics_properties_writer_internal

using namespace physics_properties_writer_internal;

Bytes physics_properties(const PhysicsPropertiesRecord& r, uint32_t version, bool sorted)
{
	Bytes out;
	// The version changes this word alone; the layout below stays the same whatever is passed.
	put_u32(out, version);

	put_u32(out, static_cast<uint32_t>(r.materials.size()));
	// Each entry takes 28 bytes, with dynamic friction ahead of static friction.
	for (const MaterialTemplate* m : ordered(r.materials, [](const MaterialTemplate& m) { return m.name; }, sorted)) {
		put_u32(out, id32(m->name));
		put_f32(out, m->dynamic_friction);
		put_f32(out, m->static_friction);
		put_f32(out, m->restitution);
		put_f32(out, m->density);
		put_u32(out, static_cast<uint32_t>(m->friction_combine_mode));
		put_u32(out, static_cast<uint32_t>(m->restitution_combine_mode));
	}

	put_u32(out, static_cast<uint32_t>(r.shapes.size()));
	for (const ShapeTemplate* s : ordered(r.shapes, [](const ShapeTemplate& s) { return s.name; }, sorted)) {
		put_u32(out, id32(s->name));
		put_u32(out, s->flags);
		put_i64(out, s->is);
		put_i64(out, s->collides_with);
	}

	put_u32(out, static_cast<uint32_t>(r.actors.size()));
	for (const ActorTemplate* a : ordered(r.actors, [](const ActorTemplate& a) { return a.name; }, sorted)) {
		put_u32(out, id32(a->name));
		put_u32(out, a->flags);
		put_f32(out, a->mass);
		put_f32(out, a->minimum_inertia_fraction);
		for (float f : a->inertia)
			put_f32(out, f);
		put_f32(out, a->linear_damping);
		put_f32(out, a->angular_damping);
	}

	put_u32(out, static_cast<uint32_t>(r.filters.size()));
	for (const CollisionFilterTemplate* f :
	     ordered(r.filters, [](const CollisionFilterTemplate& f) { return f.name; }, sorted)) {
		put_u32(out, id32(f->name));
		put_i64(out, f->is);
		put_i64(out, f->collides_with);
	}

	// This list and the tire types keep the record's order even when sorting is on, and repeated
	// names stay.
	put_u32(out, static_cast<uint32_t>(r.drivable_surfaces.size()));
	for (const std::string& name : r.drivable_surfaces)
		put_u32(out, id32(name));
	put_u32(out, static_cast<uint32_t>(r.tire_types.size()));
	for (const std::string& name : r.tire_types)
		put_u32(out, id32(name));

	using TireFrictions = std::pair<std::string, std::vector<float>>;
	put_u32(out, static_cast<uint32_t>(r.tire_frictions.size()));
	for (const TireFrictions* t : ordered(r.tire_frictions, [](const TireFrictions& t) { return t.first; }, sorted)) {
		put_u32(out, id32(t->first));
		// Entries vary in length, so the count comes first: a tire with two frictions takes 4 + 4
		// + 8 = 16 bytes.
		put_u32(out, static_cast<uint32_t>(t->second.size()));
		for (float f : t->second)
			put_f32(out, f);
	}
	return out;
}

PhysicsPropertiesRecord sample_physics_properties()
{
	// One bit per group, so groups combine with OR: static, dynamic and player together make 7.
	constexpr int64_t STATIC_GROUP = 1 << 0, DYNAMIC_GROUP = 1 << 1, PLAYER_GROUP = 1 << 2, VEHICLE_GROUP = 1 << 3;
	// Sets bits 0 to 61, leaving the sign bit clear.
	constexpr int64_t ALL_GROUPS = 0x3FFFFFFFFFFFFFFFll;
	PhysicsPropertiesRecord r;
	// An entry with just a name keeps the member defaults. The numbers follow the struct's order,
	// so rubber has dynamic friction 0.9 and static friction 1.0.
	r.materials = {{"default"},
	               {"rubber", 0.9f, 1.0f, 0.8f, 1100.0f, 3, 3},
	               {"ice", 0.02f, 0.05f, 0.05f, 917.0f, 1, 0},
	               {"heavy", 0.5f, 0.6f, 0.1f, 7800.0f, 0, 0},
	               // Nothing bounces off it: the least restitution of the two is taken.
	               {"stone", 0.6f, 0.7f, 0.0f, 2500.0f, 0, 1}};
	// After the flags come the groups the shape is in, then those it collides with; "default" gets
	// 3 and 7.
	r.shapes = {{"default", 0, STATIC_GROUP | DYNAMIC_GROUP, STATIC_GROUP | DYNAMIC_GROUP | PLAYER_GROUP},
	            {"trigger", SHAPE_FLAG_TRIGGER | SHAPE_FLAG_DISABLE_SCENE_QUERIES, 0, PLAYER_GROUP},
	            {"ghost", SHAPE_FLAG_DISABLE_COLLISION, DYNAMIC_GROUP, 0},
	            {"query_only", SHAPE_FLAG_DISABLE_COLLISION | SHAPE_FLAG_DISABLE_RESPONSE, STATIC_GROUP, 0},
	            // A vehicle's own group keeps its wheel rays off its shapes; its
	            // wheels touch the ground only through those rays.
	            {"vehicle", 0, VEHICLE_GROUP, STATIC_GROUP | DYNAMIC_GROUP | PLAYER_GROUP},
	            {"vehicle_wheel", SHAPE_FLAG_DISABLE_COLLISION, VEHICLE_GROUP, 0}};
	// The members not listed keep their defaults, so linear damping is set separately without
	// spelling out the inertia fields before it.
	ActorTemplate heavy{"heavy_dynamic", TEMPLATE_DYNAMIC, 500.0f};
	heavy.linear_damping = 0.1f;
	// A kinematic actor carries the dynamic bit as well, giving flags of 3.
	r.actors = {{"static"}, {"dynamic", TEMPLATE_DYNAMIC}, {"kinematic", TEMPLATE_DYNAMIC | TEMPLATE_KINEMATIC}, heavy};
	// "everything" belongs to no group itself but collides with all of them.
	r.filters = {{"default", STATIC_GROUP | DYNAMIC_GROUP, STATIC_GROUP | DYNAMIC_GROUP | PLAYER_GROUP},
	             {"everything", 0, ALL_GROUPS},
	             {"debris", DYNAMIC_GROUP, STATIC_GROUP},
	             {"player", PLAYER_GROUP, STATIC_GROUP | DYNAMIC_GROUP}};
	r.drivable_surfaces = {"default", "ice"};
	r.tire_types = {"normal", "snow"};
	// Each tire has two values, as many as there are drivable surfaces.
	r.tire_frictions = {{"normal", {1.0f, 0.1f}}, {"snow", {0.8f, 0.3f}}};
	return r;
}

}  // namespace datagen
