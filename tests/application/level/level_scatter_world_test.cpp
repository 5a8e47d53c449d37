/*
 * Builds a unit, its materials and a level holding nothing but one scatter brush as in-memory
 * resources, then loads that level into a real world and walks an observer to the rocks and back.
 * The observer's position decides, through World::update, which rocks exist as units; pair.apply()
 * then brings the render world up to date before it is inspected. The pair is shared by the world,
 * which draws through its interface, and by the checks, which read its render world. The world has
 * to be gone before the last count of registered objects and before the resources are unloaded.
 */
#include "application/level/level.h"

#include "application/level/scatter_system.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/render_mesh_object.h"
#include "tests/application/world/render_world_pair.h"
#include "tests/application/world/unit_mesh_test_support.h"
#include "tools/datagen/level_writer.h"
#include "tools/datagen/material_records.h"

#include <gtest/gtest.h>

namespace kelvaron {

namespace level_scatter_world_test_file {

std::string text(const datagen::Bytes& b) { return std::string(b.begin(), b.end()); }

// One node, one drawn mesh of material "paint" from its own material resource.
std::string rock()
{
	datagen::UnitResourceDesc d = test::three_node_unit();
	// The geometry refers to its material by the name "paint", which has to match the record in
	// rock_materials(); default_material below names the material resource that holds it.
	d.mesh_geometries = {datagen::mesh_geometry_record(test::triangle_geometry(0, "paint"))};
	d.mesh_objects = {datagen::mesh_object_record(datagen::id32("body"), 0, 1, 0, 1)};
	d.default_material = datagen::id64("units/rock");
	return text(datagen::unit_resource(d));
}

std::string rock_materials()
{
	datagen::MaterialRecord paint;
	paint.name = datagen::id32("paint");
	paint.shader = datagen::id32("lit");
	return text(datagen::material_resource({paint}));
}

// Three rocks about (50, 0), one far off at (200, 0).
std::string field()
{
	datagen::ScatterBrushRecord b;
	b.unit = datagen::id64("units/rock");
	// From the origin the nearest rock is 48 away, beyond both distances. From (50, 0, 0) the
	// first three are 2, 2 and 5 away, inside 10, while the last is 150 away and must stay
	// unspawned.
	b.spawn_distance = 10;
	b.unspawn_distance = 12;
	b.placements = {{{48, 0, 0}}, {{52, 0, 0}}, {{50, 5, 0}}, {{200, 0, 0}}};
	datagen::LevelRecord level;
	level.has_scatter = true;
	level.scatter = {b};
	return text(datagen::level_blob(level));
}

// A world of the booted application whose render interface is the pair's.
struct RenderedWorld {
	RenderedWorld(test::BootedRenderer& booted, test::RenderWorldPair& pair)
	{
		Application& app = *booted.app;
		world = memory_globals::default_allocator().make_new<World>(
		    *app.resource_manager(), *app.job_manager(), pair.wri, *app.physics_sdk(), *app.sound_device(), nullptr,
		    *app.input_manager(), nullptr, nullptr, WorldConfig());
	}
	// The world came from the default allocator and goes back to it. The application and the pair
	// it was built on have to outlive it.
	~RenderedWorld() { memory_globals::default_allocator().make_delete(world); }
	World* world;
};

// Goes from the mesh's render handle to its slot in the render world, then searches the cullable
// objects for that slot. A mesh that was never given a render object counts as not drawn.
bool drawn(test::RenderWorldPair& pair, const MeshObject& m)
{
	if (m.render_handle == RenderStateObject::NOT_INITIALIZED)
		return false;
	const uint32_t slot = pair.rw.lookup_id(m.render_handle);
	// Slots are shared by several kinds of render object, so the type is checked before the slot
	// is taken for a mesh.
	if (pair.rw.object_types()[slot] != RenderMeshObject::TYPE)
		return false;
	for (const culling::Object& o : pair.rw.cullable_objects().objects())
		if (o.id == slot)
			return true;
	return false;
}

}  // namespace level_scatter_world_test_file

using namespace level_scatter_world_test_file;

// A level loaded into a world as the program loads it, with one observer made
// through the scatter system: walking 50 m to the rocks spawns the near ones
// as units of the world whose meshes the render world draws; walking back
// takes them away again, and the level's destruction leaves nothing behind.
TEST(LevelScatterWorld, walking_to_a_levels_scatter_spawns_drawn_units_and_walking_back_removes_them)
{
	test::BootedRenderer booted("ps4_caps = {}\n", "", true,
	                            {{"units/rock.unit", rock()}, {"units/rock.material", rock_materials()},
	                             {"levels/field.level", field()},
	                             {"core/editor_slave/prototype.material", text(datagen::material_resource({}))}});
	ASSERT_NE(nullptr, booted.app);
	test::RenderWorldPair pair(booted);
	ResourceManager& rm = *booted.app->resource_manager();
	const IdString64 level_type("level"), level_name("levels/field");
	rm.load(IdString32(), level_type, level_name, nullptr);
	rm.load(IdString32(), IdString64("unit"), IdString64("units/rock"), nullptr);
	rm.load(IdString32(), IdString64("material"), IdString64("units/rock"), nullptr);
	// The level makes a prototype unit even though its record embeds none, and such internal units
	// take the editor material.
	rm.load(IdString32(), IdString64("material"), IdString64("core/editor_slave/prototype"), nullptr);
	// The level is fetched with rm.get below, so the requested loads have to be complete by then.
	rm.flush();
	{
		// The inner scope destroys the world before the final apply and count.
		RenderedWorld w(booted, pair);
		World& world = *w.world;
		Level* level = world.load_level(&rm.get<LevelResource>(level_type, level_name), matrix4x4_identity(),
		                                IdString64("field"));
		ASSERT_NE(Level::NONE, level->scatter());
		// The scattered units: all but the level's prototype.
		const auto scattered = [&] {
			// Collected afresh on each call, since updates add and remove units.
			std::vector<Unit*> out;
			for (unsigned i = 0; i < world.num_units(); ++i)
				if (world.unit(static_cast<int>(i)) != level->prototype_unit())
					out.push_back(world.unit(static_cast<int>(i)));
			return out;
		};
		ScatterSystem& scatter = *world.scatter_system();
		const ScatterSystem::ObserverId o = scatter.make_observer({0, 0, 0}, quaternion_identity());
		// With the observer still at the origin nothing may spawn, so the three units found later
		// are due to the move.
		world.update(0.1f, 0.1f);
		EXPECT_EQ(0u, scattered().size());

		scatter.move_observer(o, {50, 0, 0}, quaternion_identity());
		world.update(0.1f, 0.1f);
		pair.apply();
		ASSERT_EQ(3u, scattered().size());
		for (Unit* unit : scattered()) {
			Unit& u = *unit;
			SCOPED_TRACE(u.scene_graph().world(0).v[12]);
			// Element 12 is the x translation. The near rocks stand at 48, 52 and 50, at most 2
			// from 50, and 0.01 is left for rounding; the one at 200 would fail.
			EXPECT_NEAR(50.0f, u.scene_graph().world(0).v[12], 2.01f);
			ASSERT_EQ(1u, u.num_meshes());
			EXPECT_TRUE(drawn(pair, *u.mesh(0)));
		}
		std::vector<MeshObject*> meshes;
		for (Unit* u : scattered())
			meshes.push_back(u->mesh(0));

		// The pool checks one of its three a frame.
		scatter.move_observer(o, {0, 0, 0}, quaternion_identity());
		for (int frame = 0; frame < 3; ++frame)
			world.update(0.1f, 0.1f);
		pair.apply();
		EXPECT_EQ(0u, scattered().size());
		for (MeshObject* m : meshes)
			EXPECT_FALSE(drawn(pair, *m));

		world.destroy_level(*level);
		// Zero here includes the prototype, which scattered() leaves out.
		EXPECT_EQ(0u, world.num_units());
		pair.apply();
		// The observer still exists, so this update runs the scatter system with its level gone.
		world.update(0.1f, 0.1f);
	}
	pair.apply();
	EXPECT_EQ(0u, pair.wri.num_registered());
	// Unloaded in the reverse order of loading, once no unit or level uses the resources.
	rm.unload(IdString64("material"), IdString64("core/editor_slave/prototype"), nullptr);
	rm.unload(IdString64("material"), IdString64("units/rock"), nullptr);
	rm.unload(IdString64("unit"), IdString64("units/rock"), nullptr);
	rm.unload(level_type, level_name, nullptr);
}

}  // namespace kelvaron
