/*
 * Checks the path of a unit's meshes from resource records to live objects: which records are
 * refused, which meshes get a render-side half, and how visibility, materials, lights, bounds,
 * plugin access and properties act on them. Most tests spawn a unit from test::mesh_unit(), whose
 * five meshes cover the different flags, with a material manager holding the names it needs.
 * Effects on the render side are read in two ways: the count of registered render objects, which
 * must return to its old value when the unit goes, and the packages sent to each object. Failures
 * that end the process run in death-test children.
 */
#include "application/plugin/engine_api.h"
#include "application/plugin/plugin_interface.h"
#include "application/world/unit_properties.h"
#include "application/world/unit_resource.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/geometry/skin_data.h"
#include "engine/scene/light.h"
#include "tests/application/world/unit_mesh_test_support.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace kelvaron {

namespace unit_mesh_test_file {

using test::LoadedUnit;
using test::MeshUnit;
using test::Sent;
using test::sent;
using test::sent_to;
using test::TestMaterials;

// Under reports that return, each broken mesh description is refused and
// leaves the resource empty.
void load_refused_meshes()
{
	test::ScopedReturningReports reports;
	error_internal::set_console_wait_time(0.0f);
	using datagen::id32;
	using datagen::mesh_object_record;
	using Edit = std::function<void(datagen::UnitResourceDesc&)>;
	// Entries 1 and 2 are the geometries, 3 the skin, 4 onwards the meshes.
	const std::pair<const char*, Edit> cases[] = {
	    {"geometry reference naming the skin", [](auto& d) { d.mesh_objects[1] = mesh_object_record(1, 0, 3, 0, 1); }},
	    {"geometry reference naming a mesh", [](auto& d) { d.mesh_objects[1] = mesh_object_record(1, 0, 4, 0, 1); }},
	    {"geometry reference past the table",
	     [](auto& d) { d.mesh_objects[1] = mesh_object_record(1, 0, 90, 0, 1); }},
	    {"skin reference naming a geometry", [](auto& d) { d.mesh_objects[1] = mesh_object_record(1, 0, 1, 2, 1); }},
	    {"skin reference naming a mesh", [](auto& d) { d.mesh_objects[1] = mesh_object_record(1, 0, 1, 4, 1); }},
	    {"node past the graph", [](auto& d) { d.mesh_objects[1] = mesh_object_record(1, 3, 1, 0, 1); }},
	    {"negative node", [](auto& d) { d.mesh_objects[1] = mesh_object_record(1, -1, 1, 0, 1); }},
	    {"cut record", [](auto& d) { d.mesh_objects = {datagen::Bytes{1, 0, 0, 0}}; }},
	    {"visibility group past the meshes", [](auto& d) { d.visibility_groups = {{id32("glass"), {5}}}; }},
	};
	unsigned refused = 0;
	for (const auto& [what, edit] : cases) {
		// Each case edits a fresh copy, so one broken record cannot hide behind the one before it.
		datagen::UnitResourceDesc d = test::mesh_unit();
		edit(d);
		LoadedUnit ur(d);
		// The geometries and skins must be gone too, although these edits leave their own records
		// intact: one bad mesh or group refuses the whole resource.
		if (!ur->valid() && ur->meshes().empty() && ur->mesh_geometries().empty() && ur->skins().empty())
			++refused;
		else
			fprintf(stderr, "kept: %s\n", what);
	}
	fprintf(stderr, "refused %u of %zu\n", refused, std::size(cases));
	// The parent sees only the exit code and stderr, so a case that was kept turns the code to 1
	// and is named in the output.
	_exit(refused == std::size(cases) ? 0 : 1);
}

// A unit whose meshes find "paint"; its light (when asked for) names "glow",
// which the manager lacks. The unit then moves to a manager without "paint".
void spawn_and_switch_managers(bool light_naming_glow)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	datagen::UnitResourceDesc d = test::mesh_unit();
	// Only the first manager lacks "glow", so with the light the process ends while the unit is
	// being set up and the switch below is not reached. Without the light the spawn succeeds, and
	// the switch fails on "paint".
	if (light_naming_glow) {
		d.lights = {datagen::LightRecord{datagen::id32("lamp"), 1}};
		d.lights[0].material = datagen::id32("glow");
	}
	LoadedUnit ur(d);
	TestMaterials materials(s.rm, {"paint"});
	MeshUnit u(s, *w, *ur, &materials.manager);
	TestMaterials other(s.rm, {"glow"});
	u->set_material_manager(&other.manager);
}

// The plugin interface takes the unit's own address as an opaque handle, so a plain cast is
// enough.
UnitObject* object(Unit& u) { return reinterpret_cast<UnitObject*>(&u); }

}  // namespace unit_mesh_test_file

using namespace unit_mesh_test_file;

TEST(UnitMeshes, mesh_records_name_their_geometry_and_skin_by_table_entry)
{
	LoadedUnit ur(test::mesh_unit());
	ASSERT_TRUE(ur->valid());
	ASSERT_EQ(5u, ur->num_meshes());
	EXPECT_EQ(ur->mesh_geometries()[0], ur->meshes()[0]->geometry());
	EXPECT_EQ(ur->mesh_geometries()[1], ur->meshes()[1]->geometry());
	EXPECT_EQ(IdString32("shadow"), ur->meshes()[1]->name());
	EXPECT_EQ(2, ur->meshes()[2]->node().index());
	EXPECT_EQ(16u, ur->meshes()[2]->flags());
	// Skin reference 0 means no skin, just as geometry reference 0 means no geometry.
	EXPECT_EQ(nullptr, ur->meshes()[0]->skin());

	// Geometry reference 0 is none; G + 1 as skin reference is the first skin.
	datagen::UnitResourceDesc d = test::mesh_unit();
	// After the name come node, geometry reference, skin reference and flags. References count
	// from 1 through geometries first and then skins: with G = 2 geometries, 1 and 2 are
	// geometries and 3 is the first skin.
	d.mesh_objects = {datagen::mesh_object_record(datagen::id32("bare"), 0, 0, 3, 4),
	                  datagen::mesh_object_record(datagen::id32("skinned"), 0, 1, 3, 1)};
	// The default groups name mesh 2, and only meshes 0 and 1 are left; with the groups kept the
	// resource would be refused.
	d.visibility_groups = {};
	LoadedUnit edge(d);
	ASSERT_TRUE(edge->valid());
	EXPECT_EQ(nullptr, edge->meshes()[0]->geometry());
	EXPECT_EQ(edge->skins()[0], edge->meshes()[0]->skin());
	EXPECT_EQ(edge->skins()[0], edge->meshes()[1]->skin());
}

TEST(UnitMeshesDeathTest, broken_mesh_records_are_refused_with_a_clear_error)
{
	datagen::UnitResourceDesc d = test::mesh_unit();
	// Entry 3 exists but is the skin, so the reference is refused for its kind and not for its
	// range.
	d.mesh_objects[0] = datagen::mesh_object_record(1, 0, 3, 0, 1);
	// Reports do not return here, so the refusal itself ends the child with code 1 after printing
	// its reason.
	EXPECT_EXIT(LoadedUnit ur(d), testing::ExitedWithCode(1),
	            "Unit resource refused: mesh object geometry reference names no geometry");
	d = test::mesh_unit();
	// The reverse mix-up: entry 1 is a geometry, given where a skin is expected.
	d.mesh_objects[0] = datagen::mesh_object_record(1, 0, 1, 1, 1);
	EXPECT_EXIT(LoadedUnit ur(d), testing::ExitedWithCode(1),
	            "Unit resource refused: mesh object skin reference names no skin");
	EXPECT_EXIT(load_refused_meshes(), testing::ExitedWithCode(0), "refused 9 of 9");
}

TEST(UnitMeshes, meshes_get_render_objects_by_their_flags_whether_or_not_the_world_renders)
{
	// Flags 1, 2 and 16 have a render-side half; 4 and 8 alone have none.
	const bool rendered[] = {true, true, true, false, false};
	// Everything expected below is the same in both rounds: turning rendering off does not keep
	// the render objects from being made.
	for (bool rendering : {true, false}) {
		SCOPED_TRACE(rendering ? "rendering" : "not rendering");
		test::WorldServices s(1);
		WorldConfig config;
		config.disable_rendering = !rendering;
		test::TestWorld w(s, config);
		LoadedUnit ur(test::mesh_unit());
		TestMaterials materials(s.rm, {"paint"});
		// Taken once the world and the manager exist, so the difference later is the unit's own
		// share.
		const unsigned before = w.wri.num_registered();
		{
			MeshUnit u(s, *w, *ur, &materials.manager);
			ASSERT_EQ(5u, u->num_meshes());
			for (unsigned i = 0; i < 5; ++i) {
				MeshObject& m = *u->mesh(static_cast<int>(i));
				EXPECT_EQ(rendered[i], m.attached()) << i;
				EXPECT_EQ(ur->meshes()[i]->flags(), m.flags());
				EXPECT_EQ(&u->scene_graph(), &m.node().scene_graph());
				ASSERT_EQ(1u, m.materials().size());
				EXPECT_EQ(IdString32("paint"), m.materials()[0]->name());
				// The mesh holds its own instance under the same name, not the manager's material,
				// so changing one unit's material leaves the shared one alone.
				EXPECT_NE(materials.manager.material(IdString32("paint")), m.materials()[0]);
				// A mesh without a render-side half still has a material, but that material has no
				// render handle.
				EXPECT_EQ(rendered[i], m.materials()[0]->render_handle != RenderStateObject::NOT_INITIALIZED);
			}
			// The hierarchy, three meshes and their three materials.
			EXPECT_EQ(before + 7, w.wri.num_registered());
			// Shared names give the lower index; missing ones all ones.
			EXPECT_EQ(0u, u->find_mesh(IdString32("body")));
			EXPECT_EQ(3u, u->find_mesh(IdString32("marker")));
			EXPECT_EQ(4294967295u, u->find_mesh(IdString32("nobody")));
		}
		// The unit has left its scope and must have taken all seven objects with it.
		EXPECT_EQ(before, w.wri.num_registered());
	}
}

TEST(UnitMeshes, visibility_by_mesh_group_and_unit_reaches_rendered_meshes)
{
	test::MeshUnitWorld f;
	test::WorldServices& s = f.services;
	test::TestWorld& w = f.world;
	LoadedUnit& ur = f.resource;
	TestMaterials& materials = f.materials;
	MeshUnit& u = f.unit;
	auto contexts = [&u](int i) { return unsigned(u->mesh(i)->visibility_contexts()); };

	// The group lists mesh 0 twice: it is set twice.
	u->set_visibility(IdString32("glass"), false);
	// The contexts are a mask of eight bits: 255 is visible in all of them, 0 in none. Mesh 1 is
	// not in the group and keeps 255.
	EXPECT_EQ(0u, contexts(0));
	EXPECT_EQ(255u, contexts(1));
	EXPECT_EQ(0u, contexts(2));
	EXPECT_EQ(2u, sent_to(w.srs, *u->mesh(0), MeshObject::SET_VISIBILITY).size());
	EXPECT_EQ(1u, sent_to(w.srs, *u->mesh(2), MeshObject::SET_VISIBILITY).size());
	EXPECT_TRUE(u->has_visibility_group(IdString32("glass")));
	EXPECT_FALSE(u->has_visibility_group(IdString32("steel")));

	// Only the default context's bit is cleared, so the mask goes from 255 to 254 and the other
	// seven contexts still show the mesh.
	u->set_mesh_visibility(1, false, renderable::DEFAULT_CONTEXT);
	EXPECT_EQ(254u, contexts(1));
	// This also restores the single bit cleared on mesh 1, as the unit-wide call sets whole masks.
	u->set_unit_visibility(true);
	for (int i = 0; i < 5; ++i)
		EXPECT_EQ(255u, contexts(i)) << i;
	u->set_unit_visibility(false);
	const unsigned hidden[] = {0, 0, 0, 255, 255};  // meshes without a render-side half keep theirs
	for (int i = 0; i < 5; ++i)
		EXPECT_EQ(hidden[i], contexts(i)) << i;

	// A world that does not render checks nothing, not even the index.
	WorldConfig off;
	off.disable_rendering = true;
	test::TestWorld quiet(s, off);
	MeshUnit v(s, *quiet, *ur, &materials.manager);
	// Index 99 is far past the five meshes and would be an assertion in a rendering world; here
	// the call returns before the index matters.
	v->set_mesh_visibility(99, false, 255);
	v->set_visibility(IdString32("glass"), false);
	// Hiding the group had no effect either: mesh 0 belongs to "glass" and still has its full
	// mask.
	EXPECT_EQ(255u, unsigned(v->mesh(0)->visibility_contexts()));
}

TEST(UnitMeshesDeathTest, a_missing_group_or_mesh_index_is_an_assertion)
{
	test::MeshUnitWorld f;
	MeshUnit& u = f.unit;
	EXPECT_DEATH(u->set_visibility(IdString32("steel"), false),
	             "Assertion failed: it != _resource->_visibility_groups.end\\(\\)\n\nCould not find visibility group: "
	             ".* in unit: ");
	// Valid indices are 0 to 4, so 5 is the first one out of bounds.
	EXPECT_DEATH(u->set_mesh_visibility(5, false, 255),
	             "Assertion failed: mesh_index < _meshes.size\\(\\)\n\nMesh index out of bounds");
}

TEST(UnitMeshes, a_new_material_manager_replaces_the_materials_of_rendered_meshes_only)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	LoadedUnit ur(test::mesh_unit());
	// Both managers are declared before the unit and so outlive it, whichever of them it holds at
	// the end.
	TestMaterials first(s.rm, {"paint"});
	TestMaterials second(s.rm, {"paint", "spare"});
	MeshUnit u(s, *w, *ur, &first.manager);
	// Handles tell the materials apart (a new one may take the old one's memory).
	std::vector<unsigned> old;
	for (int i = 0; i < 5; ++i)
		old.push_back(u->mesh(i)->materials()[0]->render_handle);
	// Counted after the spawn, so it already includes the three material instances about to be
	// replaced.
	const unsigned registered = w.wri.num_registered();

	u->set_material_manager(&second.manager);
	EXPECT_EQ(&second.manager, u->material_manager());
	const bool replaced[] = {true, true, true, false, false};
	for (int i = 0; i < 5; ++i) {
		MeshObject& m = *u->mesh(i);
		ASSERT_EQ(1u, m.materials().size());
		// For meshes 3 and 4 the old and new handles are both NOT_INITIALIZED, so they compare
		// equal and count as not replaced.
		EXPECT_EQ(replaced[i], m.materials()[0]->render_handle != old[i]) << i;
		EXPECT_EQ(replaced[i], m.materials()[0]->render_handle != RenderStateObject::NOT_INITIALIZED) << i;
		// The render side hears of the new handles once per mesh.
		EXPECT_EQ(replaced[i] ? 1u : 0u, sent_to(w.srs, m, MeshObject::UPDATE_MATERIALS).size()) << i;
	}
	// Three materials came and three went; a higher count would mean the old instances were still
	// registered.
	EXPECT_EQ(registered, w.wri.num_registered());
}

TEST(UnitMeshesDeathTest, a_manager_lacking_a_material_is_an_assertion)
{
	// The two runs fail in different lookups, told apart by the asserted expression: here the
	// check of the new manager, below the light's lookup in the manager the unit already has.
	EXPECT_DEATH(spawn_and_switch_managers(false),
	             "Assertion failed: manager->has_material\\(id\\)\n\nFailed looking up material: .* in material manager");
	EXPECT_DEATH(spawn_and_switch_managers(true),
	             "Assertion failed: _material_manager->has_material\\(material_name\\)\n\nFailed looking up material: "
	             ".* in material manager");
}

// Only meshes with a render side switch materials, so only theirs must be in
// the new manager.
TEST(UnitMeshes, the_material_a_new_manager_lacks_is_found_before_switching)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.mesh_geometries = {datagen::mesh_geometry_record(test::triangle_geometry(0, "paint")),
	                     datagen::mesh_geometry_record(test::triangle_geometry(0, "chalk"))};
	// The body has a render-side half and uses "paint"; the marker has none and uses "chalk". A
	// manager with "paint" alone is therefore enough, while one with "chalk" alone is not.
	d.mesh_objects = {datagen::mesh_object_record(datagen::id32("body"), 0, 1, 0, renderable::VIEWPORT_VISIBLE),
	                  datagen::mesh_object_record(datagen::id32("marker"), 1, 2, 0, renderable::CULLING_ALWAYS_VISIBLE)};
	LoadedUnit ur(d);
	TestMaterials first(s.rm, {"paint", "chalk"});
	MeshUnit u(s, *w, *ur, &first.manager);
	struct Case {
		std::initializer_list<const char*> names;
		// The name the query should return; a default IdString32 stands for nothing missing.
		IdString32 missing;
	} cases[] = {
	    {{"paint"}, IdString32()},
	    {{"paint", "chalk"}, IdString32()},
	    {{"chalk"}, IdString32("paint")},
	    {{}, IdString32("paint")},
	};
	for (const Case& c : cases) {
		TestMaterials next(s.rm, c.names);
		EXPECT_EQ(c.missing, u->material_missing_from(next.manager)) << c.names.size();
	}
	// Asking about other managers must not switch to them.
	EXPECT_EQ(&first.manager, u->material_manager());
}

TEST(UnitMeshes, lights_naming_a_material_get_a_copy_that_can_be_removed_and_replaced)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	datagen::UnitResourceDesc d = test::mesh_unit();
	// The second light names no material, to show that such a light gets none.
	d.lights = {datagen::LightRecord{datagen::id32("lamp"), 1}, datagen::LightRecord{datagen::id32("plain"), 2}};
	d.lights[0].material = datagen::id32("glow");
	LoadedUnit ur(d);
	TestMaterials materials(s.rm, {"paint", "glow"});
	const unsigned before = w.wri.num_registered();
	{
		MeshUnit u(s, *w, *ur, &materials.manager);
		ASSERT_EQ(2u, u->num_lights());
		Light& lamp = *u->light(0);
		ASSERT_NE(nullptr, lamp.material());
		EXPECT_EQ(IdString32("glow"), lamp.material()->name());
		EXPECT_NE(materials.manager.material(IdString32("glow")), lamp.material());
		EXPECT_NE(RenderStateObject::NOT_INITIALIZED, lamp.material()->render_handle);
		EXPECT_EQ(nullptr, u->light(1)->material());
		// Hierarchy, 3 meshes, 3 mesh materials, 2 lights, 1 light material.
		EXPECT_EQ(before + 10, w.wri.num_registered());

		// An empty name removes the material, both the instance and the name in the light's data,
		// and registers nothing in its place, so the count drops from 10 to 9.
		u->set_light_material(lamp, IdString32());
		EXPECT_EQ(nullptr, lamp.material());
		EXPECT_TRUE(lamp.light_data().material.empty());
		EXPECT_EQ(before + 9, w.wri.num_registered());
		u->set_light_material(lamp, IdString32("glow"));
		ASSERT_NE(nullptr, lamp.material());
		EXPECT_EQ(IdString32("glow"), lamp.light_data().material);
		const Material* first = lamp.material();
		// Here the light still has "glow". The count below stays at 10 and not 11, so the old
		// instance is unregistered as part of the replacement.
		u->set_light_material(lamp, IdString32("paint"));
		EXPECT_EQ(IdString32("paint"), lamp.material()->name());
		EXPECT_NE(nullptr, first);
		EXPECT_EQ(before + 10, w.wri.num_registered());
	}
	EXPECT_EQ(before, w.wri.num_registered());
}

TEST(UnitMeshes, the_box_holds_every_mesh_in_the_frame_of_the_first_node)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	TestMaterials materials(s.rm, {"paint"});
	// The expected corners are relative to node 0. In the second case each mesh reaches from -1 to
	// 1 around its node: node 2 at y 2 gives a top of 2 + 1 = 3, an offset of x 1 gives 1 + 1 = 2,
	// and the mesh at node 0 keeps the minimum at -1. The third mesh has flags 4 and no
	// render-side half, yet it counts.
	const struct {
		const char* what;
		std::vector<datagen::Bytes> meshes;
		Vector3 min, max;
	} cases[] = {
	    {"one mesh at node 0", {datagen::mesh_object_record(1, 0, 1, 0, 1)}, {-1, -1, -1}, {1, 1, 1}},
	    {"meshes at nodes 0, 1 (x 1) and 2 (x 1, y 2)",
	     {datagen::mesh_object_record(1, 0, 1, 0, 1), datagen::mesh_object_record(2, 1, 1, 0, 1),
	      datagen::mesh_object_record(3, 2, 2, 0, 4)},
	     {-1, -1, -1},
	     {2, 3, 1}},
	    {"no meshes: the empty box", {}, {FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		datagen::UnitResourceDesc d = test::mesh_unit();
		d.mesh_objects = c.meshes;
		// Some cases have fewer meshes than the default groups name, and such groups would get the
		// resource refused.
		d.visibility_groups = {};
		LoadedUnit ur(d);
		MeshUnit u(s, *w, *ur, &materials.manager, test::translation_matrix(10, 0, 0));
		const OOBB box = u->oobb();
		// The unit's position goes into the box's matrix and not into its corners, so min and max
		// are the same wherever the unit stands.
		EXPECT_EQ(10.0f, translation(box.tm).x);
		for (int k = 0; k < 3; ++k) {
			EXPECT_FLOAT_EQ((&c.min.x)[k], (&box.min.x)[k]) << k;
			EXPECT_FLOAT_EQ((&c.max.x)[k], (&box.max.x)[k]) << k;
		}
	}
}

TEST(UnitMeshes, a_mesh_with_inside_out_bounds_leaves_the_box_alone)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	TestMaterials materials(s.rm, {"paint"});
	datagen::UnitResourceDesc d = test::three_node_unit();
	datagen::MeshGeometryRecord hollow = test::triangle_geometry();
	for (unsigned k = 0; k < 3; ++k) {
		// Minimum above maximum is how an empty box is written. Merged as ordinary points, these
		// corners would stretch the unit's box to the limits of float.
		hollow.min[k] = FLT_MAX;
		hollow.max[k] = -FLT_MAX;
	}
	d.mesh_geometries = {datagen::mesh_geometry_record(test::triangle_geometry()),
	                     datagen::mesh_geometry_record(hollow)};
	// The hollow mesh hangs on node 2, away from the root, so its bounds would have to pass
	// through a node offset as well.
	d.mesh_objects = {datagen::mesh_object_record(1, 0, 1, 0, 1), datagen::mesh_object_record(2, 2, 2, 0, 1)};
	LoadedUnit ur(d);
	MeshUnit u(s, *w, *ur, &materials.manager, test::translation_matrix(10, 0, 0));
	const OOBB box = u->oobb();
	for (int k = 0; k < 3; ++k) {
		EXPECT_FLOAT_EQ(-1.0f, (&box.min.x)[k]) << k;
		EXPECT_FLOAT_EQ(1.0f, (&box.max.x)[k]) << k;
	}
}

TEST(UnitMeshes, plugins_read_mesh_triangles_in_place_with_their_index_size)
{
	// The unit stands at z 5, so a transform holding only the node's place inside the unit would
	// fail the check of element 14.
	test::MeshUnitWorld f(test::mesh_unit(), test::translation_matrix(0, 0, 5));
	MeshUnit& u = f.unit;
	const UnitApi& api = *static_cast<const UnitApi*>(plugin_interface::get_engine_api(engine_api_id::UNIT));
	ASSERT_EQ(5, api.unit_get_number_of_meshes(object(*u)));
	const struct {
		int mesh;
		uint32_t index_stride;
		float x;
	} cases[] = {{0, 2, 0}, {1, 4, 1}, {2, 2, 1}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.mesh);
		TriMeshObject out;
		// The filler makes a field the call leaves unwritten show up; with zeroed memory the
		// expected x of 0 for mesh 0 would pass by accident.
		memset(&out, 0xAB, sizeof(out));
		api.unit_get_mesh(object(*u), c.mesh, &out);
		const MeshGeometry& g = *u->mesh(c.mesh)->geometry();
		// The pointers themselves are compared: the plugin gets the geometry's own index memory,
		// not a copy, and so may use it only as long as the resource lives.
		EXPECT_EQ(g.triangle_indices.begin(), out.indices);
		EXPECT_EQ(1u, out.num_triangles);
		// Mesh 1 has 4-byte indices and the others 2-byte ones, so a plugin must read the stride
		// before walking them.
		EXPECT_EQ(c.index_stride, out.index_stride);
		EXPECT_EQ(mesh_geometry::vertex_positions(g), out.vertices);
		// A position is three floats of 4 bytes, packed without a gap: 12.
		EXPECT_EQ(12u, out.vertex_stride);
		// Elements 12 to 14 hold the translation: x comes from the mesh's node and z from the
		// unit's own place.
		EXPECT_EQ(c.x, out.transform[12]);
		EXPECT_EQ(5.0f, out.transform[14]);
	}
}

TEST(UnitMeshes, properties_write_the_named_material_of_every_mesh_of_that_name)
{
	test::MeshUnitWorld f;
	test::TestWorld& w = f.world;
	MeshUnit& u = f.unit;
	const unsigned body = IdString32("body").id(), paint = IdString32("paint").id(), gloss = IdString32("gloss").id();
	const unsigned meshes = IdString32("meshes").id(), mats = IdString32("materials").id();

	// A key is a path of hashed words ended by 0: the meshes, a mesh name, the materials, a
	// material name and the variable.
	const unsigned scalar[] = {meshes, body, mats, paint, gloss, 0};
	unit_properties::set_property(*u, scalar, 0.25f);
	// Meshes 0 and 2 are both named "body".
	for (int i : {0, 2}) {
		const std::vector<Sent> p = sent_to(w.srs, *u->mesh(i)->materials()[0], Material::SET_SCALAR_PACKAGE);
		ASSERT_EQ(1u, p.size()) << i;
		EXPECT_EQ(0.25f, static_cast<const Material::SetScalarPackage*>(p[0].data)->value);
	}
	EXPECT_TRUE(sent_to(w.srs, *u->mesh(1)->materials()[0], Material::SET_SCALAR_PACKAGE).empty());

	// A sixth word picks one component of a vector variable. A name other than x, y, z or w is not
	// dropped: the package still goes out, with all ones as its component.
	const struct {
		const char* component;
		unsigned index;
	} components[] = {{"x", 0}, {"y", 1}, {"z", 2}, {"w", 3}, {"q", 0xFFFFFFFFu}};
	for (const auto& c : components) {
		const unsigned key[] = {meshes, body, mats, paint, gloss, IdString32(c.component).id(), 0};
		unit_properties::set_property(*u, key, 2.0f);
		// Packages pile up in the stream from one round to the next, so only the last belongs to
		// this component.
		const std::vector<Sent> p = sent_to(w.srs, *u->mesh(0)->materials()[0], Material::SET_COMPONENT_PACKAGE);
		ASSERT_FALSE(p.empty());
		EXPECT_EQ(c.index, static_cast<const Material::SetComponentPackage*>(p.back().data)->component) << c.component;
	}
	// A material the mesh does not have, a word other than "materials": nothing.
	const size_t count = sent(w.srs).size();
	// The path is well formed up to the material, which no mesh has; the second key goes wrong one
	// word earlier. Neither may send a package or stop the program.
	const unsigned other[] = {meshes, body, mats, IdString32("chrome").id(), gloss, 0};
	const unsigned wrong[] = {meshes, body, IdString32("textures").id(), paint, gloss, 0};
	unit_properties::set_property(*u, other, 1.0f);
	unit_properties::set_property(*u, wrong, 1.0f);
	EXPECT_EQ(count, sent(w.srs).size());
	// No mesh property is readable.
	EXPECT_EQ(FLT_MAX, unit_properties::get_property(*u, scalar));
}

}  // namespace kelvaron
