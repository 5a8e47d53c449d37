#include "tools/datagen/unit_resource_writer.h"

#include "tools/datagen/lod_records.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/terrain_records.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace datagen;

TEST(UnitResourceWriter, golden_unit_resource_without_records)
{
	UnitResourceDesc u;
	u.default_material = 0x1122334455667788ull;
	u.skeleton_name = 0x0102030405060708ull;
	u.animation_state_machine = "sm";
	EXPECT_EQ(
	    "8c000000"                                                 // version 140
	    "00000000" "00000000"                                      // mesh geometries, skins
	    "00000000" "00000000"                                      // simple animation, its groups
	    "00000000"                                                 // scene graph of no nodes
	    "00000000" "00000000" "00000000" "00000000"                // mesh objects, actors, cameras, lights
	    "00000000" "00000000" "00000000" "00000000"                // LOD objects, terrains, joints, movers
	    "00000000"                                                 // script events
	    "00"                                                       // no blender bones
	    "02000000" "736d"                                          // state machine "sm"
	    "08000000" "ffffffff" "00000000"                           // script data: an empty root table
	    "00000000"                                                 // visibility groups
	    "00000000" "00000000" "00000000" "00000000" "00000000"     // flow, flow data, finders, physics x2
	    "8877665544332211"                                         // default material
	    "00000000" "00000000"                                      // apex data, vehicles
	    "0807060504030201",                                        // skeleton name
	    hex(unit_resource(u)));
}

TEST(UnitResourceWriter, golden_nested_records)
{
	ActorRecord a;
	a.name = 0x11u;
	a.actor_template = 0x33u;
	a.node = 0x22u;
	a.mass = 2.0f;
	ActorShapeRecord box = box_shape({1, 2, 3}, {0, 0, 4});
	box.material = 0x44u;
	box.shape_template = 0x55u;
	box.shape_node = 0x66u;
	ActorShapeRecord field;
	field.type = SHAPE_HEIGHT_FIELD;
	field.material = 0x44u;
	field.shape_template = 0x55u;
	field.shape_data = {0xAA, 0xBB};
	field.rows = 2;
	field.columns = 3;
	field.height_scale = 0.5f;
	field.row_scale = 2.0f;
	field.column_scale = 4.0f;
	field.multiple_materials = true;
	a.shapes = {box, field};
	a.events = {1, 2, 3, 4, 5, 0xFFFFFFFFu};
	a.enabled = false;
	const std::string identity_but_z = "0000803f" "00000000" "00000000" "00000000"
	                                   "00000000" "0000803f" "00000000" "00000000"
	                                   "00000000" "00000000" "0000803f" "00000000";
	EXPECT_EQ("11000000" "33000000" "22000000" "00000040"      // name, actor template, node, mass 2
	          "02000000"                                       // two shapes
	          "01000000" "44000000" "55000000"                 // box, material, shape template
	          + identity_but_z + "00000000" "00000000" "00008040" "0000803f"  // local tm at (0, 0, 4)
	          "00000000" "66000000"                            // no cooked data, shape node
	          "0000803f" "00000040" "00004040"                 // half extents 1, 2, 3
	          "05000000" "44000000" "55000000"                 // height field
	          + identity_but_z + "00000000" "00000000" "00000000" "0000803f"
	          "02000000" "aabb" "00000000"                     // two bytes of cooked data, no shape node
	          "02000000" "03000000"                            // rows, columns
	          "0000003f" "00000040" "00008040" "01"            // height, row, column scales; multiple materials
	          "01000000" "02000000" "03000000" "04000000" "05000000" "ffffffff"  // flow events
	          "00",                                            // disabled
	          hex(actor_record(a)));
}

namespace unit_resource_writer_test_internal {

// The fixed fields of every joint record, 125 bytes.
std::string joint_head(const char* name_enabled_actors, const char* type)
{
	return std::string(name_enabled_actors) +
	       "0000803f" "00000000" "00000000" "0000803f" "00000000" "00000000"   // normals (1, 0, 0)
	       "00000000" "00000000" "0000803f" "00000000" "00000000" "0000803f"   // axes (0, 0, 1)
	       "00000000" "00000000" "00000000"                                     // global axis
	       "00000000" "00000000" "00000000" "00000000" "0000803f" "00000000"   // anchors, the second (0, 1, 0)
	       "00000000" "00000000" "00000000"                                     // global anchor
	       "ffff7f7f" "ffff7f7f" "02000000" + type;                           // no break limits, flag 1
}

}  // namespace unit_resource_writer_test_internal

using unit_resource_writer_test_internal::joint_head;

TEST(UnitResourceWriter, golden_mover_records_are_28_bytes_with_no_events_by_default)
{
	MoverRecord m;
	m.name = 0x11223344u;
	m.collision_filter = 0x55667788u;
	m.on_actor_hit = 0x00030002u;
	EXPECT_EQ("44332211"   // name
	          "00000040"   // height 2
	          "0000003f"   // radius 0.5
	          "88776655"   // collision filter
	          "f4fd343f"   // slope limit 0.707
	          "02000300"   // actor hit: node 3, event 2
	          "ffffffff",  // no mover hit
	          hex(mover_record(m)));
}

TEST(UnitResourceWriter, golden_joint_records_carry_the_parameters_their_type_reads)
{
	JointRecord j;
	j.name = 1;
	j.actor_1 = 2;
	j.actor_2 = 0;
	j.anchor_2 = {0, 1, 0};
	j.flags = 2;
	j.enabled = false;
	j.parameters = {0, 0, 1, -0.25f, 0.25f, 0.5f, 1, 2, 3};
	const std::string head = "01000000" "00" "02000000" "00000000";  // name, disabled, actor 1, the world
	EXPECT_EQ(joint_head(head.c_str(), "00000000")
	              + "00000000" "00000000" "0000803f"                   // swing axis
	              "000080be" "0000803e" "0000003f"                     // twist limits, swing limit 0.5
	              "0000803f" "00000040" "00004040"                     // twist spring
	              "00000000" "00000000" "00000000" "00000000" "00000000" "00000000",  // swing and joint springs
	          hex(joint_record(j)));
	EXPECT_EQ(125u + 60u, joint_record(j).size());

	// A fixed joint ends with its type; the next record follows at once.
	j.type = JointRecord::FIXED;
	EXPECT_EQ(joint_head(head.c_str(), "04000000"), hex(joint_record(j)));
	EXPECT_EQ(125u, joint_record(j).size());
	const std::pair<int32_t, size_t> sizes[] = {{JointRecord::REVOLUTE, 28}, {JointRecord::DISTANCE, 20},
	                                            {JointRecord::PRISMATIC, 0}, {JointRecord::CYLINDRICAL, 0},
	                                            {6, 0}, {7, 0}};
	for (const auto& [type, bytes] : sizes) {
		j.type = type;
		EXPECT_EQ(125u + bytes, joint_record(j).size()) << type;
	}
	// Revolute: limits, motor, spring, in record order.
	j.type = JointRecord::REVOLUTE;
	EXPECT_EQ("00000000" "00000000" "0000803f" "000080be" "0000803e" "0000003f" "0000803f",
	          hex(joint_record(j)).substr(250));
}

TEST(UnitResourceWriter, golden_mesh_objects_stand_between_the_scene_graph_and_the_actors)
{
	UnitResourceDesc u;
	u.mesh_objects = {mesh_object_record(0x11u, 2, 1, 0, 1), mesh_object_record(0x22u, 0, 1, 2, 16)};
	const std::string all = hex(unit_resource(u));
	EXPECT_EQ("8c000000"                                                 // version 140
	          "00000000" "00000000" "00000000" "00000000"                // geometries, skins, animation, groups
	          "00000000"                                                 // scene graph of no nodes
	          "02000000"                                                 // two mesh objects:
	          "11000000" "02000000" "01000000" "00000000" "01000000"     // name, node 2, geometry 1, no skin, flags 1
	          "22000000" "00000000" "01000000" "02000000" "10000000"     // node 0, geometry 1, skin entry 2, flags 16
	          "00000000" "00000000" "00000000",                          // actors, cameras, lights
	          all.substr(0, 2 * (4 + 4 * 5 + 4 + 2 * 20 + 3 * 4)));
}

TEST(UnitResourceWriter, golden_lod_objects_and_terrains_stand_between_the_lights_and_the_joints)
{
	UnitResourceDesc u;
	LODObjectRecord lod;
	lod.name = 0x11u;
	lod.node = 1;
	lod.steps = {{1.0f, 0.5f, {2}}};
	lod.flags = 1;
	TerrainRecord terrain;
	terrain.name = 0x22u;
	terrain.nodes = {TerrainNodeRecord{}};
	terrain.base_material = 0x33u;
	u.lod_objects = {lod_object_record(lod)};
	u.terrains = {terrain_record(terrain)};
	u.joints = {JointRecord{}};
	const std::string all = hex(unit_resource(u));
	// After the version, four empty lists and blobs, and a scene graph of no nodes.
	const size_t start = 2 * (4 + 4 * 4 + 4);
	EXPECT_EQ("00000000" "00000000" "00000000" "00000000"                // mesh objects, actors, cameras, lights
	          "01000000"                                                 // one LOD object:
	          "11000000" "01000000" "01000000"                           // name, node 1, one step:
	          "0000803f" "0000003f" "01000000" "02000000"                // heights 1 to 0.5, mesh 2
	          "000080bf" "000080bf" "000080bf" "0000803f" "0000803f" "0000803f" "0000803f"  // box, radius 1
	          "01000000"                                                 // flags 1
	          "01000000"                                                 // one terrain:
	          "22000000" "00000000"                                      // name, node 0
	          "000000c4" "000000c4" "00000000" "00000044" "00000044" "0000c842" "66063544"  // box, radius 724.1
	          "01000000" "01000000"                                      // flags 1, one quadtree node:
	          "00000000" "00000000" "ffffffff" "ffffffff" "ffffffff" "ffffffff"  // heights 0 to 0, a leaf
	          "33000000" "00000000" "00000000"                           // base material, no layers, no heights
	          "01000000",                                                // one joint
	          all.substr(start, 2 * (4 * 4 + 4 + 15 * 4 + 4 + 20 * 4 + 4)));
}

TEST(UnitResourceWriter, golden_vehicle_record_and_its_place_after_the_apex_data)
{
	VehicleRecord v;
	v.name = 0x11u;
	v.actor_name = 0x22u;
	v.physics_model = 0x33u;
	v.tank_drive_model = 0x44u;
	v.chassis_shape_node = 0x55u;
	v.chassis_render_nodes = {{0x66u, SGN_ROTATION}};
	v.chassis_shape_node_position = {0, 0, 1};
	VehicleWheelRecord w;
	w.shape_node = 0x77u;
	w.shape_node_position = {1, 2, 0};
	v.wheels = {w};
	const std::string record =
	    "01" "11000000" "22000000" "33000000" "44000000"               // enabled, name, actor, model, tank model
	    "55000000" "01000000" "66000000" "03000000"                    // chassis node, one render node (rotation)
	    "00000000" "00000000" "0000803f" "0080bb44"                    // chassis at (0, 0, 1), mass 1500
	    "00000000" "00000000" "00000000" "0000803f" "0000803f"         // centre of mass, mass factor, responsiveness
	    "0000fa43" "00001644" "9a99193e" "00000040" "3333b33e"         // engine: torque, omega, three dampings
	    "00000000" "6666e63e" "0000003f" "0000003f" "6666a63f" "6666a63f" "6666a63f"  // differential
	    "01" "00008040" "0000003f"                                     // auto gears, final ratio 4, switch 0.5
	    "05000000" "000080c0" "00000000" "00008040" "00000040" "0000c03f"  // ratios -4, 0, 4, 2, 1.5
	    "00002041" "0000803f" +                                        // clutch 10, Ackermann 1
	    std::string(2 * 72, '0') +                                     // 18 smoothing rates
	    "01000000" "0000803f" "00000000"                               // one steer pair (1, 0)
	    "01000000"                                                     // one wheel:
	    "77000000" "00000000" "0000803f" "00000040" "00000000"         // node, no render nodes, at (1, 2, 0)
	    "0000a041" "0000803f" "00000000" "00000000" "00000000"         // mass 20, radius scale 1, offset
	    "0080bb44" "00007a45" "0000003f" "0000803e"                    // torques, steer, damping
	    "00000000" "00000040" "00008841" "00007a44"                    // tire type, stiffnesses 2, 17, 1000
	    "00000000" "00000000" "00000000"                               // tire force offset
	    "06000000" "00000000" "0000803f" "cdcccc3d" "0000803f" "0000803f" "0000803f"  // friction graph
	    "9a99993e" "cdcccc3d" "00b80847" "00a08c45" "00000000"         // suspension
	    "00000000" "00000000" "000080bf" "00000000" "00000000" "00000000";  // travel down, force offset
	EXPECT_EQ(record, hex(vehicle_record(v)));

	UnitResourceDesc u;
	u.apex_data = {0xAA};
	u.vehicles = {v, v};
	u.skeleton_name = 0x0102030405060708ull;
	const std::string all = hex(unit_resource(u));
	EXPECT_EQ("01000000" "aa" "02000000" + record + record + "0807060504030201",
	          all.substr(all.size() - (2 * (5 + 4 + 8) + 2 * record.size())));
}
