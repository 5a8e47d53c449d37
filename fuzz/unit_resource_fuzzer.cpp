// Unit resources as compiled data holds them. With the first byte odd, the
// input edits a whole resource from our writer (pairs of offset and value),
// so the fuzzer reaches past the first fields; otherwise it is read as it is.
// Refused inputs must leave an empty resource; accepted ones must be whole.

#include "application/rendering/lod_object.h"
#include "application/terrain/terrain_data.h"
#include "application/world/unit_resource.h"
#include "engine/mover/vehicle_resource.h"
#include "engine/physics/actor_resource.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_object.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/lod_records.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/physics_cooking_writer.h"
#include "tools/datagen/physics_scene_data_writer.h"
#include "tools/datagen/terrain_records.h"
#include "tools/datagen/unit_resource_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace kelvaron;

namespace {

// Fills one description and hands it to the resource writer; the result is the base that odd
// inputs edit. Records point at each other by hashed name or by position in a list, so renaming a
// node or reordering a list here means changing the records that refer to it as well.
datagen::Bytes whole_resource()
{
	using datagen::id32;
	using datagen::scene_node;
	datagen::UnitResourceDesc d;
	// Root is node 0 and arm is node 1. Later records use either the hashed name, as the actor and
	// the vehicle do, or the index, as lod.node = 1 does for arm.
	d.nodes = {scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, id32("root")),
	           scene_node({1, 0, 0}, {1, 0, 0}, datagen::LINK_INTERNAL, 0, id32("arm"))};
	// Every shape kind a unit may hold, with cooked data where the kit needs it.
	datagen::ActorShapeRecord mesh;
	mesh.type = datagen::SHAPE_MESH;
	// Three vertices and one triangle that indexes them as 0, 1, 2.
	mesh.shape_data = datagen::cooked_triangle_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
	datagen::ActorShapeRecord hull;
	hull.type = datagen::SHAPE_CONVEX;
	hull.shape_data = datagen::cooked_box_hull(1, 1, 1);
	datagen::ActorShapeRecord field;
	field.type = datagen::SHAPE_HEIGHT_FIELD;
	// Two rows of two columns make four samples, which is how many the list below supplies; change
	// the two together.
	field.rows = 2;
	field.columns = 2;
	field.shape_data = datagen::height_field_samples({{0, 0, 0, false}, {1, 0, 0, false}, {2, 0, 0, true}, {3, 0, 0, false}});
	field.shape_node = id32("root");
	d.actors = {datagen::actor_record_on("body", "arm", "static", true,
	                                     {datagen::box_shape({1, 1, 1}), datagen::sphere_shape(1), datagen::capsule_shape(1, 2),
	                                      mesh, hull, field})};
	d.actors[0].mass = 5;
	d.actors[0].events[1] = 7;
	d.cameras = {datagen::CameraRecord{id32("eye"), 1}};
	d.lights = {datagen::LightRecord{id32("lamp"), 0}};
	// A spherical joint with a cone, then one of each other stored size.
	datagen::JointRecord joint;
	joint.name = id32("j");
	joint.actor_1 = id32("body");
	joint.parameters[5] = 0.5f;
	// The copies are taken after the name, actor and parameters are set, so the other three joints
	// carry the same values and differ in type alone.
	datagen::JointRecord hinge = joint;
	hinge.type = datagen::JointRecord::REVOLUTE;
	datagen::JointRecord rope = joint;
	rope.type = datagen::JointRecord::DISTANCE;
	datagen::JointRecord weld = joint;
	weld.type = datagen::JointRecord::FIXED;
	d.joints = {joint, hinge, rope, weld};
	d.movers = {{id32("m"), 1, 1, id32("player"), 0.707f, 0x00010002u, 0xFFFFFFFFu}};
	d.script_events = {{1, "K", "f"}};
	datagen::SceneBox box;
	box.name = id32("c");
	box.node = id32("root");
	box.dynamic = true;
	box.free_joint = true;
	d.physics_scene_data = datagen::physics_scene_boxes({box});
	datagen::MeshGeometryRecord g = datagen::one_triangle_geometry("m");
	d.mesh_geometries = {datagen::mesh_geometry_record(g)};
	// The sixteen floats form an identity matrix.
	d.skins = {datagen::skin_data_record({{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}, {1}, {{0}}})};
	// Entries 1 the geometry, 2 the skin; the second mesh names both.
	d.mesh_objects = {datagen::mesh_object_record(id32("body"), 1, 1, 0, 1),
	                  datagen::mesh_object_record(id32("skin"), 0, 1, 2, 4)};
	// Members are positions in mesh_objects. It has two entries, so 0 and 1 are the only values
	// that pass the mesh check at the end of the fuzz entry point.
	d.visibility_groups = {{id32("glass"), {1, 0}}};
	datagen::LODObjectRecord lod;
	lod.name = id32("lod");
	lod.node = 1;
	// The two steps meet at 0.5. The first lists meshes 0 and 1, the second mesh 1 alone, again as
	// positions in mesh_objects.
	lod.steps = {{1.0f, 0.5f, {0, 1}}, {0.5f, 0.0f, {1}}};
	lod.flags = 1;
	d.lod_objects = {datagen::lod_object_record(lod)};
	datagen::TerrainRecord terrain;
	terrain.name = id32("ground");
	terrain.node = 1;
	terrain.nodes = datagen::terrain_quadtree(1, 4.0f);
	terrain.base_material = id32("m");
	datagen::TerrainLayerRecord layer;
	layer.type = 1;
	layer.materials = {id32("m"), 0, 0, 0};
	layer.contexts = {{id32("wet"), {id32("m"), 0, 0, 0}}};
	terrain.layers = {layer};
	terrain.height_data = {1, 2, 3, 4};
	d.terrains = {datagen::terrain_record(terrain)};
	datagen::VehicleRecord v;
	v.actor_name = id32("body");
	v.chassis_shape_node = id32("arm");
	v.chassis_render_nodes = {{id32("root"), datagen::SGN_ROTATION}};
	datagen::VehicleWheelRecord w;
	w.shape_node = id32("root");
	w.render_nodes = {{id32("arm"), datagen::SGN_FULL}};
	// Both wheels are copies of one record, so they name the same nodes.
	v.wheels = {w, w};
	d.vehicles = {v};
	d.triangle_finders =
	    datagen::triangle_finder_blob({{0, datagen::triangle_finder_record({{{0, 0, 0}, {1, 1, 0}, 0, 1}}, {0})}});
	return datagen::unit_resource(d);
}

}  // namespace

// Loads the bytes as a unit, then checks the result along one of two paths, refused or accepted. A
// broken rule ends in abort, which the fuzzer records as a crash; a refused input is an ordinary
// outcome and still returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_once();
	fuzz::reports_return();
	// Built on the first call only and kept for later ones, after the set-up above has run.
	static const datagen::Bytes whole = whole_resource();
	std::vector<uint8_t> bytes = fuzz::edited_or_raw(data, size, whole);
	Allocator& a = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	// A refused load is still expected to give back an object, which is used at once without a
	// null test; valid() tells the two outcomes apart.
	auto* ur = static_cast<UnitResource*>(unit_resource::load(nullptr, IdString64("fuzz"), archive, a, nullptr));
	const unsigned nodes = ur->scene_graph().num_nodes();
	if (!ur->valid()) {
		// One leftover is enough to abort, for example a camera kept from a resource that was
		// refused later in the load.
		if (nodes != 0 || !ur->actors().empty() || !ur->vehicles().empty() || !ur->cameras().empty() || !ur->lights().empty() ||
		    !ur->meshes().empty() || !ur->mesh_geometries().empty() || !ur->skins().empty() ||
		    !ur->lod_objects().empty() || !ur->terrains().empty())
			abort();
	} else {
		// What spawning relies on.
		if (nodes == 0)
			abort();
		// Indices are signed, so negative ones are ruled out before the cast for the unsigned
		// comparison. With two nodes, 0 and 1 pass and 2 aborts.
		for (const Camera* c : ur->cameras())
			if (c->node().index() < 0 || static_cast<unsigned>(c->node().index()) >= nodes)
				abort();
		for (const Light* l : ur->lights())
			if (l->node().index() < 0 || static_cast<unsigned>(l->node().index()) >= nodes)
				abort();
		// Actors hold a node's name instead of its index, so the graph is searched; a negative
		// result means no such node.
		for (const ActorResource* r : ur->actors())
			if (ur->scene_graph().find(r->node()) < 0)
				abort();
		// Meshes name a node of the graph, one of the geometries or none, one
		// of the skins or none.
		for (const MeshObject* m : ur->meshes()) {
			if (m->node().index() < 0 || static_cast<unsigned>(m->node().index()) >= nodes)
				abort();
			// Each flag starts true when the mesh has no such part. Otherwise the loops must find
			// the very same pointer in the unit's own lists; an equal object elsewhere does not
			// count.
			bool geometry = m->geometry() == nullptr, skin = m->skin() == nullptr;
			for (const MeshGeometry* g : ur->mesh_geometries())
				geometry = geometry || g == m->geometry();
			for (const SkinData* k : ur->skins())
				skin = skin || k == m->skin();
			if (!geometry || !skin)
				abort();
		}
		// LOD objects and terrains sit on a node of the graph; LOD steps name
		// the unit's meshes; terrain quadtrees end.
		for (const LODObjectData* l : ur->lod_objects()) {
			if (l->node.index() < 0 || static_cast<unsigned>(l->node.index()) >= nodes)
				abort();
			// In a unit without meshes, any index listed in a step aborts. A step with an empty
			// list passes.
			for (const LODObjectData::Step& step : l->steps)
				for (unsigned mesh : step.meshes)
					if (mesh >= ur->num_meshes())
						abort();
		}
		// check_nodes returns null when it has no complaint. A layer count equal to MAX_LAYERS is
		// still accepted.
		for (const TerrainData* t : ur->terrains())
			if (t->node.index() < 0 || static_cast<unsigned>(t->node.index()) >= nodes ||
			    terrain_data::check_nodes(t->nodes) != nullptr || t->n_layers > TerrainData::MAX_LAYERS)
				abort();
		// Every node a vehicle names is in the graph.
		const auto missing = [ur](IdString32 node) { return ur->scene_graph().find(node) < 0; };
		for (const VehicleResource* v : ur->vehicles()) {
			if (missing(v->chassis_shape_node()))
				abort();
			for (unsigned i = 0; i < v->num_chassis_render_nodes(); ++i)
				if (missing(v->chassis_render_node(i)))
					abort();
			// Wheels name nodes in two ways, one for the shape and a list for rendering, and each
			// name must resolve just as the chassis names do.
			for (unsigned k = 0; k < v->num_wheels(); ++k) {
				const VehicleResource::Wheel& wheel = *v->get_wheel(k);
				if (missing(wheel.shape_node))
					abort();
				for (unsigned i = 0; i < wheel.num_render_nodes(); ++i)
					if (missing(wheel.render_node(i)))
						abort();
			}
		}
		for (unsigned i = 0; i < ur->visibility_groups().size(); ++i)
			for (unsigned mesh : ur->visibility_groups().data(static_cast<int>(i)))
				if (mesh >= ur->num_meshes())
					abort();
	}
	// Reached on both paths, since a refused resource must be freed too. It comes after the checks
	// because they follow pointers obtained from the resource, and it uses the allocator given to
	// load.
	unit_resource::destroy(nullptr, ur, a, nullptr);
	return 0;
}
