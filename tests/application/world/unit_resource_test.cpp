/*
 * Writes unit descriptions to bytes, loads them back and checks both the fields that come out and
 * the refusals that broken input must cause. Well-formed cases compare the loaded resource with
 * the description; several set a late field such as the skeleton name, so a reader that consumed
 * too much or too little earlier shows up there. Broken cases run in death-test children: some
 * expect a fatal report with its text, while the two load_ functions make reports return, count
 * the refused resources and pass the result through the exit code and a line on stderr.
 */
#include "application/world/unit_resource.h"

#include "engine/mover/vehicle_resource.h"
#include "engine/physics/actor_resource.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_object.h"
#include "foundation/error/error.h"
#include "foundation/io/memory_input_buffer.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/flow_writer.h"
#include "tools/datagen/lod_records.h"
#include "tools/datagen/physics_scene_data_writer.h"
#include "tools/datagen/terrain_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

namespace kelvaron {

namespace unit_resource_test_file {

using test::LoadedUnit;

// Under reports that return, each broken description is refused: the
// resource is left empty and not valid, and the world spawns nothing from it.
void load_refused_descriptions()
{
	// While this object lives, a report returns to the caller instead of ending the process, so
	// one child can go through the whole table.
	test::ScopedReturningReports reports;
	error_internal::set_console_wait_time(0.0f);
	using Edit = std::function<void(datagen::UnitResourceDesc&)>;
	// Each entry breaks one aspect of a valid unit, so its refusal can be traced to that edit. The
	// base unit has nodes 0 to 2, which makes 3 the first index out of range and "tail" a name no
	// node has.
	const std::pair<const char*, Edit> cases[] = {
	    {"version", [](auto& d) { d.version = 139; }},
	    {"geometry record cut", [](auto& d) { d.mesh_geometries = {datagen::Bytes{5, 0, 0, 0}}; }},
	    {"skin record cut", [](auto& d) { d.skins = {datagen::Bytes{1, 0, 0, 0}}; }},
	    {"mesh objects cut", [](auto& d) { d.mesh_objects = {datagen::Bytes{1, 0, 0, 0}}; }},
	    {"lod object node", [](auto& d) { d.lod_objects = {datagen::lod_object_record({1, 3})}; }},
	    {"terrain node", [](auto& d) { d.terrains = {datagen::terrain_record({1, 3})}; }},
	    {"vehicle chassis node", [](auto& d) { d.vehicles = {datagen::VehicleRecord{}}; }},
	    {"no nodes", [](auto& d) { d.nodes.clear(); }},
	    {"camera node", [](auto& d) { d.cameras = {datagen::CameraRecord{0, 3}}; }},
	    {"negative light node", [](auto& d) { d.lights = {datagen::LightRecord{0, -1}}; }},
	    {"actor node", [](auto& d) { d.actors = {datagen::actor_record_on("a", "tail", "static")}; }},
	    {"actor shape kind",
	     [](auto& d) {
		     d.actors = {datagen::actor_record_on("a", "root", "static")};
		     d.actors[0].shapes[0].type = 9;
	     }},
	    {"actor plane shape",
	     [](auto& d) {
		     // A plane is a kind the record format can name, yet an actor of a unit may not use
		     // it.
		     d.actors = {datagen::actor_record_on("a", "root", "static")};
		     d.actors[0].shapes[0].type = datagen::SHAPE_PLANE;
	     }},
	    {"height field samples past its cooked data",
	     [](auto& d) {
		     datagen::ActorShapeRecord field;
		     field.type = datagen::SHAPE_HEIGHT_FIELD;
		     field.rows = 3;
		     field.columns = 3;
		     // Nine samples of 4 bytes need 36 bytes; 35 leave the last one short by a single
		     // byte.
		     field.shape_data.resize(3 * 3 * 4 - 1);
		     d.actors = {datagen::actor_record_on("a", "root", "static", true, {field})};
	     }},
	    {"visibility mesh", [](auto& d) { d.visibility_groups = {{1, {0}}}; }},
	    {"groups out of order", [](auto& d) { d.simple_animation_groups = {{5, {}}, {2, {}}}; }},
	    {"triangle finder without geometries", [](auto& d) { d.triangle_finders = {1, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0}; }},
	    {"scene data shorter than its header", [](auto& d) { d.physics_scene_data = {0x2c, 0x7e, 0, 0, 1}; }},
	    {"scene data marker",
	     [](auto& d) {
		     // Starts from well-formed scene data for an existing node, then flips one bit 128
		     // bytes before the end so that the marker no longer matches.
		     d.physics_scene_data = datagen::physics_scene_boxes({{datagen::id32("c"), datagen::id32("root")}});
		     d.physics_scene_data[d.physics_scene_data.size() - 128] ^= 1;
	     }},
	    {"scene data node",
	     [](auto& d) { d.physics_scene_data = datagen::physics_scene_boxes({{1, datagen::id32("tail")}}); }},
	    {"short flow", [](auto& d) { d.flow = {1, 2}; }},
	    {"flow image smaller than the flow's variables",
	     [](auto& d) {
		     datagen::FlowRecord flow;
		     // The flow's image takes 48 bytes but only 40 bytes of dynamic data come with it, 8
		     // too few.
		     flow.image.resize(48);
		     d.flow = datagen::flow_blob(flow);
		     d.flow_dynamic_data = datagen::Bytes(40, 0);
	     }},
	    {"truncated", [](auto& d) { d.joints.resize(1); }},
	    {"joint type", [](auto& d) { d.joints = {datagen::JointRecord{}, datagen::JointRecord{}}; d.joints[0].type = 8; }},
	};
	// Counts instead of asserting, because this runs in a child process whose exit code and output
	// are all the parent sees.
	unsigned refused = 0;
	test::WorldServices s(1);
	test::TestWorld w(s);
	for (const auto& [what, edit] : cases) {
		datagen::UnitResourceDesc d = test::three_node_unit();
		edit(d);
		datagen::Bytes bytes = datagen::unit_resource(d);
		// A description cannot express a file that ends early, so this case cuts 60 bytes off the
		// finished data.
		if (std::string(what) == "truncated")
			bytes.resize(bytes.size() - 60);
		LoadedUnit ur(bytes, "units/refused");
		// Refused means not valid, no contents left in these lists and no unit from spawn, which
		// is tried last and on an empty resource.
		if (!ur->valid() && ur->scene_graph().num_nodes() == 0 && ur->cameras().empty() && ur->actors().empty() &&
		    test::spawn(*w, *ur) == nullptr)
			++refused;
		else
			fprintf(stderr, "kept: %s\n", what);
	}
	fprintf(stderr, "refused %u of %zu\n", refused, std::size(cases));
	// _exit skips destructors and exit handlers; the line above is not lost, since stderr does not
	// hold it back in a buffer.
	_exit(refused == std::size(cases) ? 0 : 1);
}

// Bundled data streams forward only: a step back is counted.
class ForwardOnlyBuffer : public MemoryInputBuffer {
public:
	using MemoryInputBuffer::MemoryInputBuffer;
	// The comparison has to come before the base call, after which position() would already equal
	// p. The step is still carried out, so a load runs to its end and the count can be checked.
	void set_position(int64_t p) override
	{
		rewinds += p < position();
		MemoryInputBuffer::set_position(p);
	}
	unsigned rewinds = 0;
};

// Nodes "root", "arm", "hand" and a vehicle on them: the chassis on the root
// followed by the arm, one wheel on the hand.
datagen::UnitResourceDesc vehicle_unit()
{
	datagen::UnitResourceDesc d = test::three_node_unit();
	datagen::VehicleRecord v;
	v.name = datagen::id32("car");
	v.actor_name = datagen::id32("body");
	v.chassis_shape_node = datagen::id32("root");
	v.chassis_render_nodes = {{datagen::id32("arm"), datagen::SGN_TRANSLATION}};
	datagen::VehicleWheelRecord w;
	w.shape_node = datagen::id32("hand");
	w.shape_node_position = {1, 2, 0};
	v.wheels = {w};
	d.vehicles = {v};
	// This field follows the vehicles in the data, so reading back 99 shows that the vehicle list
	// ended at the right byte.
	d.skeleton_name = 99;
	return d;
}

// Byte edits of the vehicle record of vehicle_unit(): one chassis render node,
// five gear ratios, one steer pair, one wheel with six friction values.
// Offsets count from the record's start.
void load_broken_vehicle_records()
{
	test::ScopedReturningReports reports;
	error_internal::set_console_wait_time(0.0f);
	const datagen::UnitResourceDesc d = vehicle_unit();
	const datagen::Bytes whole = datagen::unit_resource(d);
	// Works back from the end: 8 bytes follow the vehicle list, and the record lies just before
	// them. The 4 bytes in front of the record, at offset -4, are the vehicle count.
	const size_t record = whole.size() - 8 - datagen::vehicle_record(d.vehicles[0]).size();
	// Each row overwrites one 32-bit count or cuts the tail. Large counts also probe the size
	// arithmetic: 0x40000000 gear ratios of 4 bytes are 2^32 bytes, which is 0 in 32 bits. A wheel
	// count of 2 is plausible by itself and must fail because the data holds one wheel.
	const struct {
		const char* what;
		int64_t offset;
		uint32_t value;
		size_t cut;
	} cases[] = {
	    {"vehicle count", -4, 1000, 0},
	    {"chassis render node count", 21, 0x10000000, 0},
	    {"gear ratio count", 126, 0x40000000, 0},
	    {"steer pair count", 230, 0x10000000, 0},
	    {"wheel count", 242, 1000, 0},
	    {"wheel render node count", 250, 0x10000000, 0},
	    {"friction count", 330, 0x10000000, 0},
	    {"second wheel past the end", 242, 2, 0},
	    {"cut inside the wheel", 0, 0, 100},
	};
	unsigned refused = 0;
	for (const auto& c : cases) {
		datagen::Bytes bytes = whole;
		// The sum is signed because an offset can be negative, and memcpy is used since these
		// positions need not be aligned to 4 bytes.
		if (c.cut == 0)
			memcpy(&bytes[static_cast<size_t>(static_cast<int64_t>(record) + c.offset)], &c.value, 4);
		bytes.resize(bytes.size() - c.cut);
		LoadedUnit ur(bytes, "units/refused");
		if (!ur->valid() && ur->vehicles().empty() && ur->scene_graph().num_nodes() == 0)
			++refused;
		else
			fprintf(stderr, "kept: %s\n", c.what);
	}
	fprintf(stderr, "refused %u of %zu\n", refused, std::size(cases));
	_exit(refused == std::size(cases) ? 0 : 1);
}

}  // namespace unit_resource_test_file

using namespace unit_resource_test_file;

// Loads the same unit under both accepted versions and expects equal results.
TEST(UnitResource, an_empty_unit_reads_every_field_with_zero_counts)
{
	for (uint32_t version : {datagen::UNIT_VERSION, datagen::UNIT_VERSION_WITH_APEX}) {
		datagen::UnitResourceDesc d = test::three_node_unit();
		d.version = version;
		// These four bytes must not end up as the scene data: the loaded size is compared with
		// that of the other blob.
		d.physics_scene_data_64bit = {1, 2, 3, 4};
		d.physics_scene_data = datagen::physics_scene_boxes({});
		d.default_material = 77;
		d.skeleton_name = 99;
		d.animation_state_machine = "machines/walk";
		d.script_events = {{3, "Klass", "on_event"}};
		test::LoadedUnit ur(d, "units/empty");
		ASSERT_TRUE(ur->valid()) << version;
		EXPECT_FALSE(ur->has_flow());
		EXPECT_FALSE(ur->has_simple_animation());
		EXPECT_EQ(3u, ur->scene_graph().num_nodes());
		EXPECT_EQ(0u, ur->unused_physics_scene_data().size());
		EXPECT_EQ(datagen::physics_scene_boxes({}).size(), ur->physics_scene_data().size());
		// The data's start must be aligned to 128 bytes in memory, wherever it lay in the stream.
		EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(ur->physics_scene_data().begin()) % 128);
		EXPECT_EQ(77u, ur->default_material_resource().id());
		EXPECT_EQ(99u, ur->skeleton_name().id());
		EXPECT_EQ(IdString64("machines/walk"), ur->animation_state_machine());
		EXPECT_EQ(IdString64("units/empty"), ur->name());
		ASSERT_EQ(1u, ur->script_events().size());
		EXPECT_STREQ("on_event", ur->script_events().data(0).f.c_str());
	}
}

// Loads through a buffer that counts backward moves, with two meshes in the unit and one geometry.
TEST(UnitResource, mesh_objects_are_read_from_a_stream_that_cannot_step_back)
{
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.mesh_geometries = {datagen::mesh_geometry_record(datagen::one_triangle_geometry("m"))};
	d.mesh_objects = {datagen::mesh_object_record(datagen::id32("a"), 0, 1, 0, 1),
	                  datagen::mesh_object_record(datagen::id32("b"), 2, 1, 0, 1)};
	datagen::Bytes bytes = datagen::unit_resource(d);
	Allocator& a = memory_globals::default_allocator();
	// The raw pointer stays usable for reading the counter because shared, which owns the buffer,
	// lives to the end of the test.
	ForwardOnlyBuffer* buffer = a.make_new<ForwardOnlyBuffer>(bytes.data(), unsigned(bytes.size()));
	SharedPtr<InputBuffer> shared(buffer, a);
	InputArchive archive(shared);
	auto* ur = static_cast<UnitResource*>(unit_resource::load(nullptr, IdString64("units/streamed"), archive, a, nullptr));
	EXPECT_EQ(0u, buffer->rewinds);
	ASSERT_TRUE(ur->valid());
	ASSERT_EQ(2u, ur->num_meshes());
	EXPECT_EQ(IdString32("b"), ur->meshes()[1]->name());
	EXPECT_EQ(ur->mesh_geometries()[0], ur->meshes()[1]->geometry());
	// Loaded by a direct call, so the resource is also destroyed by hand, with the allocator that
	// load was given.
	unit_resource::destroy(nullptr, ur, a, nullptr);
}

TEST(UnitResource, records_are_read_in_order_into_their_lists)
{
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.cameras = {datagen::CameraRecord{datagen::id32("a"), 1}, datagen::CameraRecord{datagen::id32("b"), 2}};
	datagen::LightRecord l;
	l.node = 2;
	l.color = {0.5f, 0.25f, 1.0f};
	l.flags = datagen::LIGHT_DISABLED;
	d.lights = {l};
	d.actors = {datagen::actor_record_on("body", "arm", "dynamic", true, {datagen::box_shape({1, 2, 3}, {0, 0, 1})})};
	d.movers = {{datagen::id32("m"), 2.5f, 0.3f, datagen::id32("player"), 0.5f, 0x00020001u, 0xFFFFFFFFu}};
	d.visibility_groups = {};
	// The dynamic data is as long as the flow's image, 40 bytes, so the size check passes.
	datagen::FlowRecord flow;
	flow.image.resize(40);
	d.flow = datagen::flow_blob(flow);
	d.flow_dynamic_data = flow.image;
	test::LoadedUnit ur(d);
	ASSERT_TRUE(ur->valid());
	ASSERT_EQ(2u, ur->cameras().size());
	EXPECT_EQ(IdString32("b"), ur->cameras()[1]->name());
	ASSERT_EQ(1u, ur->actors().size());
	EXPECT_EQ(IdString32("dynamic"), ur->actors()[0]->actor_template());
	ASSERT_EQ(1u, ur->actors()[0]->num_shapes());
	EXPECT_EQ(2.0f, ur->actors()[0]->shape(0).box.radius.y);
	EXPECT_EQ(1.0f, translation(ur->actors()[0]->shape(0).local_tm).z);
	// Every field of the 28-byte record, in order.
	const MoverDesc& md = ur->movers()[0];
	EXPECT_EQ(IdString32("m"), md._name);
	EXPECT_EQ(2.5f, md._height);
	EXPECT_EQ(0.3f, md._radius);
	EXPECT_EQ(IdString32("player"), md._collision_filter);
	EXPECT_EQ(0.5f, md._slope_limit);
	EXPECT_EQ(0x00020001u, md._on_actor_hit);
	EXPECT_EQ(0xFFFFFFFFu, md._on_mover_hit);
	EXPECT_TRUE(ur->has_flow());
	EXPECT_EQ(40u, ur->flow()->dynamic_data_size);
	EXPECT_EQ(40u, ur->flow_dynamic_data_size());
	test::WorldServices s(1);
	// The patching of the flow's dynamic data is checked after this lookup, which is the step that
	// receives a resource manager.
	ur->resource_lookup(s.rm);
	EXPECT_TRUE(ur->flow_dynamic_data_patched());
}

TEST(UnitResource, vehicles_are_read_after_the_apex_data_with_their_nodes_and_wheels)
{
	datagen::UnitResourceDesc d = vehicle_unit();
	d.vehicles[0].enabled = false;
	d.vehicles[0].wheels.push_back(d.vehicles[0].wheels[0]);
	d.vehicles[0].wheels[1].render_nodes = {{datagen::id32("arm"), datagen::SGN_ROTATION}, {datagen::id32("root"), 7}};
	// A vehicle without wheels follows one with two, so the second record's start depends on how
	// far the first was read.
	d.vehicles.push_back(vehicle_unit().vehicles[0]);
	d.vehicles[1].name = datagen::id32("truck");
	d.vehicles[1].wheels.clear();
	// Three bytes, so the vehicles come after a block whose length is not a multiple of 4.
	d.apex_data = {1, 2, 3};
	LoadedUnit ur(d);
	ASSERT_TRUE(ur->valid());
	ASSERT_EQ(2u, ur->num_vehicles());
	const VehicleResource& car = *ur->vehicles()[0];
	EXPECT_FALSE(car.is_enabled());
	EXPECT_EQ(IdString32("car"), car.name());
	EXPECT_EQ(IdString32("body"), car.actor_name());
	EXPECT_EQ(IdString32("root"), car.chassis_shape_node());
	ASSERT_EQ(1u, car.num_chassis_render_nodes());
	EXPECT_EQ(IdString32("arm"), car.chassis_render_node(0));
	EXPECT_EQ(VehicleResource::SGN_TRANSLATION, car.chassis_render_node_transform_type(0));
	EXPECT_EQ(5u, car.get_gears().ratios.size());
	EXPECT_EQ(1500.0f, car.get_chassis().mass);
	ASSERT_EQ(2u, car.num_wheels());
	EXPECT_EQ(IdString32("hand"), car.get_wheel(0)->shape_node);
	EXPECT_EQ(2.0f, car.get_wheel(0)->shape_node_position.y);
	EXPECT_EQ(6u, car.get_wheel(0)->tire.friction_versus_slip.size());
	EXPECT_EQ(-1.0f, car.get_wheel(0)->suspension.travel_direction.z);
	const VehicleResource::Wheel& second = *car.get_wheel(1);
	ASSERT_EQ(2u, second.num_render_nodes());
	EXPECT_EQ(VehicleResource::SGN_ROTATION, second.render_node_transform_type(0));
	// A type the vehicle does not know is kept; it moves nothing.
	EXPECT_EQ(7, static_cast<int>(second.render_node_transform_type(1)));
	EXPECT_TRUE(ur->vehicles()[1]->is_enabled());
	EXPECT_EQ(0u, ur->vehicles()[1]->num_wheels());
	// The field after the vehicles.
	EXPECT_EQ(99u, ur->skeleton_name().id());
}

TEST(UnitResource, a_vehicle_record_reads_its_unaligned_bools_and_ends_an_empty_wheel_list_in_one_zero_count)
{
	datagen::UnitResourceDesc d = vehicle_unit();
	d.vehicles[0].enabled = true;
	d.vehicles[0].auto_gears = false;
	d.vehicles[0].final_ratio = 3.5f;
	d.vehicles[0].wheels.clear();
	const datagen::Bytes record = datagen::vehicle_record(d.vehicles[0]);
	// The variable parts add 8 + 20 + 8 = 36 bytes to the fixed part; no wheel adds anything.
	ASSERT_EQ(size_t(VehicleResource::RECORD_BYTES + 8 + 5 * 4 + 8), record.size())
	    << "one render node, five gear ratios and one steer pair";
	// With no wheels the record closes with its wheel count, four zero bytes, and nothing follows.
	EXPECT_EQ((datagen::Bytes{0, 0, 0, 0}), datagen::Bytes(record.end() - 4, record.end()));
	LoadedUnit ur(d);
	ASSERT_TRUE(ur->valid());
	const VehicleResource& v = *ur->vehicles()[0];
	EXPECT_TRUE(v.is_enabled());
	EXPECT_FALSE(v.get_gears().auto_gears_enabled);
	// The floats after the bool in the middle of the record read whole.
	EXPECT_EQ(3.5f, v.get_gears().final_ratio);
	EXPECT_EQ(0.5f, v.get_gears().switch_time);
	EXPECT_EQ(0u, v.num_wheels());
	EXPECT_EQ(99u, ur->skeleton_name().id());
}

TEST(UnitResource, vehicle_names_turn_into_models_drive_models_differentials_and_transform_types)
{
	const struct {
		const char* model;
		bool four_wheel;
		bool tank;
	} models[] = {{"wheeled", true, false}, {"tank", false, true}, {"bike", false, false}};
	for (const auto& m : models) {
		SCOPED_TRACE(m.model);
		datagen::UnitResourceDesc d = vehicle_unit();
		d.vehicles[0].physics_model = datagen::id32(m.model);
		LoadedUnit ur(d);
		EXPECT_EQ(m.four_wheel, ur->vehicles()[0]->is_physics_model_drive_4w());
		EXPECT_EQ(m.tank, ur->vehicles()[0]->is_physics_model_drive_tank());
	}

	// The out value is preset to the special model, so the "standard" row is the one that proves a
	// write, while "hover" must leave the preset in place.
	const struct {
		const char* name;
		bool known;
		VehicleResource::eDriveModel model;
	} drive_models[] = {{"standard", true, VehicleResource::eDRIVE_MODEL_STANDARD},
	                    {"special", true, VehicleResource::eDRIVE_MODEL_SPECIAL},
	                    {"hover", false, VehicleResource::eDRIVE_MODEL_SPECIAL}};
	for (const auto& m : drive_models) {
		SCOPED_TRACE(m.name);
		datagen::UnitResourceDesc d = vehicle_unit();
		d.vehicles[0].tank_drive_model = datagen::id32(m.name);
		LoadedUnit ur(d);
		// An unknown name leaves the caller's value.
		VehicleResource::eDriveModel out = VehicleResource::eDRIVE_MODEL_SPECIAL;
		EXPECT_EQ(m.known, ur->vehicles()[0]->tank_drive_model(out));
		EXPECT_EQ(m.model, out);
	}

	// The array follows the numbering of the differential types, so the index is the expected
	// value, from 0 for "ls_4wd" to 5 for "open_rearwd".
	const char* differentials[] = {"ls_4wd", "ls_frontwd", "ls_rearwd", "open_4wd", "open_frontwd", "open_rearwd"};
	for (int i = 0; i < 6; ++i)
		EXPECT_EQ(i, VehicleResource::differential_type_from_name(IdString32(differentials[i]))) << differentials[i];
	// An unknown name and a default-built id both give -1, outside the valid range 0 to 5.
	EXPECT_EQ(-1, VehicleResource::differential_type_from_name(IdString32("locked")));
	EXPECT_EQ(-1, VehicleResource::differential_type_from_name(IdString32()));

	EXPECT_EQ(VehicleResource::SGN_NONE, VehicleResource::transform_type_from_name(IdString32("none")));
	EXPECT_EQ(VehicleResource::SGN_FULL, VehicleResource::transform_type_from_name(IdString32("full")));
	EXPECT_EQ(VehicleResource::SGN_TRANSLATION, VehicleResource::transform_type_from_name(IdString32("translation")));
	EXPECT_EQ(VehicleResource::SGN_ROTATION, VehicleResource::transform_type_from_name(IdString32("rotation")));
}

// Unlike an unknown differential name, which returns -1, an unknown transform type ends the
// process with code 1.
TEST(UnitResourceDeathTest, an_unknown_transform_type_name_is_reported)
{
	EXPECT_EXIT(VehicleResource::transform_type_from_name(IdString32("skew")), testing::ExitedWithCode(1),
	            "Invalid transform type ");
}

// Covers three kinds of damage: names of missing nodes, a count larger than the data, and byte
// edits tried in a child that keeps running after reports.
TEST(UnitResourceDeathTest, broken_vehicle_records_are_refused_without_reading_past_the_data)
{
	const datagen::UnitResourceDesc d = vehicle_unit();
	const struct {
		const char* what;
		std::function<void(datagen::UnitResourceDesc&)> edit;
		const char* error;
	} cases[] = {
	    {"chassis node", [](auto& v) { v.vehicles[0].chassis_shape_node = datagen::id32("tail"); },
	     "Unit resource refused: vehicle chassis node not in the scene graph"},
	    {"chassis render node", [](auto& v) { v.vehicles[0].chassis_render_nodes[0].node = datagen::id32("tail"); },
	     "Unit resource refused: vehicle chassis render node not in the scene graph"},
	    {"wheel node", [](auto& v) { v.vehicles[0].wheels[0].shape_node = datagen::id32("tail"); },
	     "Unit resource refused: vehicle wheel node not in the scene graph"},
	    {"wheel render node", [](auto& v) { v.vehicles[0].wheels[0].render_nodes = {{datagen::id32("tail"), 1}}; },
	     "Unit resource refused: vehicle wheel render node not in the scene graph"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		datagen::UnitResourceDesc broken = d;
		c.edit(broken);
		// The resource is built inside the statement, so the fatal report ends the child and the
		// loop goes on in the parent.
		EXPECT_EXIT(LoadedUnit ur(broken), testing::ExitedWithCode(1), c.error);
	}
	datagen::Bytes bytes = datagen::unit_resource(d);
	// The count 1 becomes 0xFF000001, which is 4278190081. After its 4 bytes are read, 160 - 4
	// bytes of wheel data and the 8 trailing bytes remain, hence the 164 in the message.
	bytes[bytes.size() - 8 - 160 + 3] = 0xFF;  // the wheel count's top byte
	EXPECT_EXIT(LoadedUnit ur(bytes, "units/refused"), testing::ExitedWithCode(1),
	            "Element count 4278190081 larger than the 164 bytes left in the archive");
	EXPECT_EXIT(load_broken_vehicle_records(), testing::ExitedWithCode(0), "refused 9 of 9");
}

TEST(UnitResourceDeathTest, versions_other_than_the_two_stop_with_the_way_out)
{
	// One version on either side of 140: for older data the advice is to update the data compiler,
	// for newer data to update the executable.
	const struct {
		uint32_t version;
		const char* advice;
	} cases[] = {{139, "Try update your data-compiler\\."}, {141, "Try update the executable for this platform\\."}};
	for (const auto& c : cases) {
		datagen::UnitResourceDesc d = test::three_node_unit();
		d.version = c.version;
		// The expected text is a regular expression, which is why its dots and bars are escaped.
		EXPECT_EXIT(test::LoadedUnit ur(d), testing::ExitedWithCode(1),
		            std::string("Assertion failed: actual_version == unit_resource::VERSION_WITH_APEX \\|\\| "
		                        "actual_version == unit_resource::VERSION_WITHOUT_APEX\n\nThis resource was compiled "
		                        "with an older/newer version of the data compiler:  expected resource version 140, "
		                        "but found ") +
		                std::to_string(c.version) + "\\. " + c.advice);
	}
}

TEST(UnitResourceDeathTest, broken_resources_are_refused_with_a_clear_error)
{
	datagen::UnitResourceDesc d = test::three_node_unit();
	d.vehicles = {datagen::VehicleRecord{}};
	EXPECT_EXIT(test::LoadedUnit ur(d), testing::ExitedWithCode(1),
	            "Unit resource refused: vehicle chassis node not in the scene graph");
	// Starts over from a whole unit; otherwise the broken vehicle of the case before would still
	// be in it.
	d = test::three_node_unit();
	d.cameras = {datagen::CameraRecord{0, 3}};
	EXPECT_EXIT(test::LoadedUnit ur(d), testing::ExitedWithCode(1), "Unit resource refused: camera node out of range");
	// The count must match the table in load_refused_descriptions, so a new entry there changes
	// this text.
	EXPECT_EXIT(load_refused_descriptions(), testing::ExitedWithCode(0), "refused 24 of 24");
}

}  // namespace kelvaron
