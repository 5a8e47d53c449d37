/*
 * Serialises small physics property records to bytes in memory, loads them through the engine's
 * own archive reader, and checks what the lookups return. Most tests go from a datagen record
 * through load_record and load to a Loaded pointer, which gives the table back to the allocator it
 * came from. Bad names, indices, versions and truncated data are expected to end the process with
 * code 1, so those calls run inside EXPECT_EXIT, in a child process. The global table pointer is
 * state shared by the tests: the one that sets it must clear it, because another expects none to
 * be set.
 */
#include "engine/physics/physics_properties.h"

#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "tools/datagen/game_resources.h"
#include "tools/datagen/physics_properties_writer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kelvaron;

namespace {

// Returns a raw pointer that the caller must wrap in Loaded. The calls inside EXPECT_EXIT drop it,
// since they are expected to end the process before it is returned.
PhysicsProperties* load(datagen::Bytes bytes)
{
	Allocator& a = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	return static_cast<PhysicsProperties*>(physics_properties::load(nullptr, IdString64("global"), archive, a, nullptr));
}

struct Destroy {
	void operator()(PhysicsProperties* p) const
	{
		// Must name the same allocator that load used, or the memory would be returned to an
		// allocator that did not hand it out.
		physics_properties::destroy(nullptr, p, memory_globals::default_allocator(), nullptr);
	}
};
using Loaded = std::unique_ptr<PhysicsProperties, Destroy>;

// With sorted false the writer leaves the maps in the order of the record, which the lookups by
// name do not expect.
Loaded load_record(const datagen::PhysicsPropertiesRecord& r, bool sorted = true)
{
	return Loaded(load(datagen::physics_properties(r, datagen::PHYSICS_PROPERTIES_FORMAT, sorted)));
}

IdString32 id(const char* s) { return IdString32(s); }

}  // namespace

TEST(PhysicsProperties, the_sample_table_loads_every_template)
{
	Loaded p = load_record(datagen::sample_physics_properties());
	ASSERT_TRUE(p);

	const MaterialProperties& rubber = p->material_properties(id("rubber"));
	// Exact float comparison works here because the table holds the same literals and loading does
	// no arithmetic on them.
	EXPECT_EQ(0.9f, rubber.dynamic_friction);
	EXPECT_EQ(1.0f, rubber.static_friction);
	EXPECT_EQ(0.8f, rubber.restitution);
	EXPECT_EQ(1100.0f, rubber.density);
	EXPECT_EQ(MaterialProperties::MAX, rubber.friction_combine_mode);
	EXPECT_EQ(MaterialProperties::MAX, rubber.restitution_combine_mode);
	EXPECT_EQ(MaterialProperties::MIN, p->material_properties(id("ice")).friction_combine_mode);
	const MaterialProperties& d = p->material_properties(id("default"));
	EXPECT_EQ(0.1f, d.dynamic_friction);
	EXPECT_EQ(1000.0f, d.density);

	const ShapeProperties& trigger = p->shape_properties(id("trigger"));
	EXPECT_TRUE(trigger.flag(ShapeProperties::TRIGGER));
	EXPECT_TRUE(trigger.flag(ShapeProperties::DISABLE_SCENE_QUERIES));
	EXPECT_FALSE(trigger.flag(ShapeProperties::DISABLE_COLLISION));
	EXPECT_EQ(CollisionFilter(0, 4), trigger.collision_filter);
	EXPECT_TRUE(p->shape_properties(id("ghost")).flag(ShapeProperties::DISABLE_COLLISION));

	const ActorProperties& heavy = p->actor_properties(id("heavy_dynamic"));
	EXPECT_TRUE(heavy.flag(ActorProperties::DYNAMIC));
	EXPECT_FALSE(heavy.flag(ActorProperties::KINEMATIC));
	EXPECT_EQ(500.0f, heavy.mass);
	EXPECT_EQ(0.1f, heavy.minimum_inertia_fraction);
	EXPECT_EQ(0.1f, heavy.linear_damping);
	EXPECT_EQ(0.05f, heavy.angular_damping);
	EXPECT_TRUE(p->actor_properties(id("kinematic")).flag(ActorProperties::KINEMATIC));
	// A static actor is one with no flag set, neither DYNAMIC nor KINEMATIC.
	EXPECT_EQ(0u, p->actor_properties(id("static")).flags);

	EXPECT_TRUE(p->has_collision_filter(id("everything")));
	EXPECT_EQ(CollisionFilter(CollisionFilter::COLLIDES_WITH_ALL()), p->collision_filter(id("everything")));
	EXPECT_EQ(CollisionFilter(2, 1), p->collision_filter(id("debris")));
	// Each kind of template has its own names: rubber is a material, so the filter lookup does not
	// find it.
	EXPECT_FALSE(p->has_collision_filter(id("rubber")));

	// The sizes are asserted before indexing, so a short table stops the test instead of being
	// read past its end.
	ASSERT_EQ(2u, p->num_drivable_surfaces());
	EXPECT_EQ(id("default"), p->get_drivable_surface_name(0));
	EXPECT_EQ(id("ice"), p->get_drivable_surface_name(1));
	ASSERT_EQ(2u, p->num_tire_types());
	EXPECT_EQ(id("snow"), p->get_tire_type_name(1));
	EXPECT_TRUE(p->tire_surface_friction_type_exists(id("snow")));
	const Vector<float>& snow = p->tire_surface_frictions(id("snow"));
	ASSERT_EQ(2u, snow.size());
	EXPECT_EQ(0.8f, snow[0]);
	EXPECT_EQ(0.3f, snow[1]);

	// The global is a plain pointer to the caller's table, not a copy, as the address check shows.
	// It has to be cleared before p is destroyed, or it would dangle.
	physics_properties::set_global(p.get());
	EXPECT_EQ(p.get(), &physics_properties::global());
	physics_properties::set_global(nullptr);
	EXPECT_FALSE(physics_properties::has_global());
}

TEST(PhysicsProperties, an_empty_table_loads)
{
	Loaded p(load(datagen::empty_physics_properties()));
	ASSERT_TRUE(p);
	EXPECT_EQ(0u, p->num_material_properties());
	EXPECT_EQ(0u, p->num_tire_types());
}

TEST(PhysicsProperties, tire_types_are_found_by_their_first_name)
{
	// The record sets nothing but tires, so the table has no drivable surfaces and index 0 is
	// already out of range below.
	datagen::PhysicsPropertiesRecord r;
	r.tire_types = {"normal", "snow", "normal", "studded"};
	r.tire_frictions = {{"normal", {1.0f}}, {"racing", {1.2f}}};
	Loaded p = load_record(r);
	EXPECT_EQ(0u, p->get_tire_type_from_name(id("normal"))) << "a duplicate gives the first";
	EXPECT_EQ(1u, p->get_tire_type_from_name(id("snow")));
	// The repeated normal at index 2 keeps its slot, so studded stays at 3 and is not moved down
	// to 2.
	EXPECT_EQ(3u, p->get_tire_type_from_name(id("studded")));
	// The lookup tries the type names first, then the friction lists. A name found only among the
	// lists gives 0, the same answer as normal, and a name found in neither, such as slick, is
	// fatal.
	EXPECT_EQ(0u, p->get_tire_type_from_name(id("racing"))) << "only a friction list: 0";
	// Being a tire type does not imply having frictions: snow is in the type list but has no
	// friction list, so asking for its frictions is fatal.
	EXPECT_FALSE(p->tire_surface_friction_type_exists(id("snow")));
	EXPECT_EXIT(p->get_tire_type_from_name(id("slick")), testing::ExitedWithCode(1), "No such tire type ");
	EXPECT_EXIT(p->tire_surface_frictions(id("snow")), testing::ExitedWithCode(1), "No such tire name ");
	// The count itself is the first bad index: 4 for types numbered 0 to 3.
	EXPECT_EXIT(p->get_tire_type_name(p->num_tire_types()), testing::ExitedWithCode(1),
	            "index 4 out of range for 4 tire type_names ");
	EXPECT_EXIT(p->get_drivable_surface_name(0), testing::ExitedWithCode(1),
	            "index 0 out of range for 0 drivable surfaces ");
}

TEST(PhysicsProperties, missing_templates_are_fatal)
{
	Loaded p = load_record(datagen::sample_physics_properties());
	// The expected text is searched for within the output, so whatever the message prints after it
	// is not checked.
	EXPECT_EXIT(p->material_properties(id("wood")), testing::ExitedWithCode(1), "No such material template ");
	EXPECT_EXIT(p->shape_properties(id("wood")), testing::ExitedWithCode(1), "No such shape template ");
	EXPECT_EXIT(p->actor_properties(id("wood")), testing::ExitedWithCode(1), "No such actor template ");
	EXPECT_EXIT(p->collision_filter(id("wood")), testing::ExitedWithCode(1), "No such collision filter ");
	// Depends on no table being global at this point.
	EXPECT_EXIT(physics_properties::global(), testing::ExitedWithCode(1),
	            "Assertion failed: _global != nullptr\n\nNo physics properties file has been loaded");
}

// Loading does not check the order of a map. All eight entries are counted, but lookups by name
// bisect on ascending ids. The largest id, first in this order, is lost because the search sees a
// smaller id in the middle and turns to the upper half.
TEST(PhysicsProperties, maps_written_out_of_order_load_but_miss_names)
{
	datagen::PhysicsPropertiesRecord r;
	for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"})
		r.filters.push_back({name, 1, 1});
	// Descending ids: the bisection misses some of them.
	std::sort(r.filters.begin(), r.filters.end(),
	          [](const auto& x, const auto& y) { return datagen::id32(x.name) > datagen::id32(y.name); });
	Loaded unsorted = load_record(r, false);
	Loaded sorted = load_record(r, true);
	unsigned found = 0;
	for (const auto& f : r.filters) {
		EXPECT_TRUE(sorted->has_collision_filter(id(f.name.c_str())));
		found += unsorted->has_collision_filter(id(f.name.c_str()));
	}
	EXPECT_EQ(8u, unsorted->num_collision_filters());
	// Asks just for fewer than eight, since how many are still found depends on where the
	// bisection lands.
	EXPECT_LT(found, 8u);
}

TEST(PhysicsProperties, material_templates_differing_in_any_field_are_different_keys)
{
	const MaterialProperties base;
	EXPECT_FALSE(base < base);
	const auto differs = [&](auto change) {
		MaterialProperties m = base;
		change(m);
		// Exactly one direction must be less. Equal keys give false both ways, and an inconsistent
		// order could give true both ways; both make this false. Each changed value must therefore
		// differ from the default.
		return (base < m) != (m < base);
	};
	EXPECT_TRUE(differs([](MaterialProperties& m) { m.density = 1001.0f; }));
	EXPECT_TRUE(differs([](MaterialProperties& m) { m.dynamic_friction = 0.2f; }));
	EXPECT_TRUE(differs([](MaterialProperties& m) { m.static_friction = 0.2f; }));
	EXPECT_TRUE(differs([](MaterialProperties& m) { m.restitution = 0.0f; }));
	EXPECT_TRUE(differs([](MaterialProperties& m) { m.friction_combine_mode = MaterialProperties::MAX; }));
	EXPECT_TRUE(differs([](MaterialProperties& m) { m.restitution_combine_mode = MaterialProperties::MIN; }));
	// The first difference decides.
	MaterialProperties low_friction_heavy = base, high_friction_light = base;
	low_friction_heavy.density = 9000.0f;
	high_friction_light.dynamic_friction = 0.5f;
	// The two fields disagree: by density the first is greater, by dynamic friction it is less.
	// The result is true because dynamic friction is compared before density.
	EXPECT_TRUE(low_friction_heavy < high_friction_light);
}

// The version must match exactly, so one below and one above are both refused.
TEST(PhysicsProperties, other_versions_and_counts_past_the_data_are_refused)
{
	EXPECT_EXIT(load(datagen::empty_physics_properties(11)), testing::ExitedWithCode(1),
	            "expected resource version 12, but found 11");
	EXPECT_EXIT(load(datagen::empty_physics_properties(13)), testing::ExitedWithCode(1),
	            "expected resource version 12, but found 13");

	// Every table's count is checked against the bytes left, the tire lists too.
	const datagen::Bytes whole = datagen::physics_properties(datagen::sample_physics_properties());
	// The uncut bytes must load first, which shows that the failures below come from the cut
	// alone.
	Loaded(load(whole));
	for (size_t cut : {size_t(8), size_t(40), whole.size() / 2, whole.size() - 30, whole.size() - 1}) {
		SCOPED_TRACE(cut);
		// Which check stops the load depends on where the cut falls, so any one of the three
		// messages is accepted.
		EXPECT_EXIT(load(datagen::Bytes(whole.begin(), whole.begin() + cut)), testing::ExitedWithCode(1),
		            "count \\* element_size <= size\\(\\) - position\\(\\)|past the end|out of data");
	}
	datagen::Bytes huge;
	datagen::put_u32(huge, 12);
	// Claims 268435456 entries with no byte after the count, so it must be refused before anything
	// is allocated or read for them.
	datagen::put_u32(huge, 0x10000000);
	EXPECT_EXIT(load(huge), testing::ExitedWithCode(1), "count \\* element_size <= size\\(\\) - position\\(\\)");
}
