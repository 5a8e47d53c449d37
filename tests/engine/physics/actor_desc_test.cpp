/*
 * Builds actor descriptions in two ways, by hand through the add calls and from a serialized actor
 * record, and checks what ends up in them. A record is written to bytes by the datagen writer,
 * read back through an input archive, then turned into a description by make_actor_desc. That last
 * step resolves the template names held in the record, so the tests that reach it create a
 * GlobalPhysicsProperties first and keep it in scope until the end.
 */
#include "engine/physics/actor_desc.h"

#include "engine/physics/actor_resource.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "tests/engine/physics/global_physics_properties.h"
#include "tools/datagen/unit_resource_writer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kelvaron;

namespace actor_desc_test_internal {

// Takes the record through its byte form instead of filling the resource directly, so the reader
// is exercised too. The bytes, buffer and archive are locals that end with the call; only the
// resource is handed out, and serialize has finished with the archive by then.
std::unique_ptr<ActorResource> record(const datagen::ActorRecord& r)
{
	Allocator& a = memory_globals::default_allocator();
	datagen::Bytes bytes = datagen::actor_record(r);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	auto resource = std::make_unique<ActorResource>(a);
	resource->serialize(archive);
	return resource;
}

}  // namespace actor_desc_test_internal

using namespace actor_desc_test_internal;

TEST(ActorDesc, a_new_description_is_empty_enabled_and_has_the_template_defaults)
{
	ActorDesc d(memory_globals::default_allocator());
	EXPECT_EQ(0u, d.num_shapes());
	EXPECT_TRUE(d._enabled);
	// Events start as all ones rather than zero, so comparing one with zero does not tell whether
	// it was set.
	for (unsigned e : {d._on_start_touch, d._on_stay_touching, d._on_end_touch, d._on_trigger_enter,
	                   d._on_trigger_leave, d._on_trigger_stay})
		EXPECT_EQ(0xFFFFFFFFu, e);
	const ActorProperties& t = d.actor();
	EXPECT_EQ(0u, t.flags);
	EXPECT_EQ(0.0f, t.mass);
	EXPECT_EQ(0.1f, t.minimum_inertia_fraction);
	EXPECT_TRUE(is_zero(t.inertia));
	EXPECT_EQ(0.01f, t.linear_damping);
	EXPECT_EQ(0.05f, t.angular_damping);
}

TEST(ActorDesc, added_shapes_keep_their_dimensions_at_the_actor_origin)
{
	ActorDesc d(memory_globals::default_allocator());
	MaterialProperties rubber;
	rubber.restitution = 0.8f;
	ShapeProperties trigger;
	// TRIGGER is a bit position, not a mask: it is shifted to set the flag, while flag() takes the
	// position itself.
	trigger.flags = 1u << ShapeProperties::TRIGGER;
	// Each add call returns the index of its new shape, which is what shape() takes later.
	EXPECT_EQ(0, d.add_box({1, 2, 3}, rubber, trigger));
	EXPECT_EQ(1, d.add_sphere(0.5f, MaterialProperties(), ShapeProperties()));
	EXPECT_EQ(2, d.add_capsule(0.25f, 2.0f, MaterialProperties(), ShapeProperties()));
	EXPECT_EQ(3, d.add_plane({0, 0, 1}, MaterialProperties(), ShapeProperties()));
	d.actor().flags = 1u << ActorProperties::DYNAMIC;
	ASSERT_EQ(4u, d.num_shapes());

	const ActorDesc::Shape& box = d.shape(0);
	EXPECT_EQ(ActorDesc::BOX_SHAPE, box.type);
	// Half extents: the box made from them is 2 x 4 x 6.
	EXPECT_EQ((Vector3{1, 2, 3}), box.box.radius);
	EXPECT_EQ(0.8f, box.material.restitution);
	EXPECT_TRUE(box.shape.flag(ShapeProperties::TRIGGER));
	EXPECT_EQ(ActorDesc::SPHERE_SHAPE, d.shape(1).type);
	EXPECT_EQ(0.5f, d.shape(1).sphere.radius);
	EXPECT_EQ(0.25f, d.shape(2).capsule.radius);
	EXPECT_EQ(2.0f, d.shape(2).capsule.height);
	EXPECT_EQ(ActorDesc::PLANE_SHAPE, d.shape(3).type);
	EXPECT_EQ((Vector3{0, 0, 1}), d.shape(3).plane.normal);
	for (unsigned i = 0; i < d.num_shapes(); ++i) {
		EXPECT_EQ(matrix4x4_identity(), d.shape(i).local_tm) << i;
		EXPECT_TRUE(d.shape(i).shape_node.empty()) << i;
	}
	EXPECT_TRUE(d.actor().flag(ActorProperties::DYNAMIC));
}

TEST(ActorDesc, a_record_fills_it_from_the_global_templates)
{
	test::GlobalPhysicsProperties properties;
	datagen::ActorRecord r = datagen::actor_record_on("crate", "n", "heavy_dynamic", false, {});
	datagen::ActorShapeRecord sphere = datagen::sphere_shape(0.5f, {0, 1, 0});
	sphere.material = datagen::id32("ice");
	sphere.shape_template = datagen::id32("trigger");
	sphere.shape_node = datagen::id32("knob");
	datagen::ActorShapeRecord field;
	field.type = datagen::SHAPE_HEIGHT_FIELD;
	// Four samples at four bytes each give the 16 bytes of data set below.
	field.rows = field.columns = 2;
	field.row_scale = 3.0f;
	field.shape_data.resize(16);
	r.shapes = {sphere, datagen::box_shape({1, 2, 3}), datagen::capsule_shape(0.5f, 1.5f), field};
	r.events = {1, 2, 3, 4, 5, 6};
	std::unique_ptr<ActorResource> a = record(r);

	ActorDesc d(memory_globals::default_allocator());
	// Put in before the record is applied, so the record's shape 0 lands at index 1 and its height
	// field at index 4.
	d.add_sphere(9.0f, MaterialProperties(), ShapeProperties());
	a->make_actor_desc(d);
	ASSERT_EQ(5u, d.num_shapes()) << "shapes already there stay in front";
	EXPECT_EQ(9.0f, d.shape(0).sphere.radius);
	const ActorDesc::Shape& s = d.shape(1);
	EXPECT_EQ(0.5f, s.sphere.radius);
	EXPECT_EQ(0.02f, s.material.dynamic_friction) << "the ice material";
	EXPECT_TRUE(s.shape.flag(ShapeProperties::TRIGGER));
	EXPECT_EQ(1.0f, translation(s.local_tm).y);
	EXPECT_EQ(IdString32("knob"), s.shape_node);
	EXPECT_EQ(2.0f, d.shape(2).box.radius.y);
	EXPECT_EQ(1.5f, d.shape(3).capsule.height);
	EXPECT_EQ(ActorDesc::HEIGHT_FIELD_SHAPE, d.shape(4).type);
	EXPECT_EQ(3.0f, d.shape(4).height_field.row_scale);
	EXPECT_FALSE(d._enabled);
	EXPECT_EQ(1u, d._on_start_touch);
	EXPECT_EQ(6u, d._on_trigger_stay);
	EXPECT_TRUE(d.actor().flag(ActorProperties::DYNAMIC));
	// A fresh description has 0.01 here, so 0.1 shows the template's value replaced the default.
	EXPECT_EQ(0.1f, d.actor().linear_damping);
	EXPECT_EQ(500.0f, d.actor().mass) << "a record mass of 0 keeps the template's";

	r.mass = 5.0f;
	ActorDesc heavy(memory_globals::default_allocator());
	record(r)->make_actor_desc(heavy);
	EXPECT_EQ(5.0f, heavy.actor().mass) << "a record mass wins over the template's";
	// The record's mass wins whichever of the two templates is named, static included.
	r.actor_template = datagen::id32("static");
	ActorDesc light(memory_globals::default_allocator());
	record(r)->make_actor_desc(light);
	EXPECT_EQ(5.0f, light.actor().mass);
}

TEST(ActorDesc, templates_a_record_names_must_exist)
{
	test::GlobalPhysicsProperties properties;
	// Runs in the child process of each EXPECT_EXIT, so the exit does not end the test program.
	const auto fill = [](const datagen::ActorRecord& r) {
		ActorDesc d(memory_globals::default_allocator());
		record(r)->make_actor_desc(d);
	};
	datagen::ActorRecord r = datagen::actor_record_on("a", "n", "wooden", true);
	EXPECT_EXIT(fill(r), testing::ExitedWithCode(1), "No such actor template ");
	// Each step repairs the name that failed before and spoils the next one, so a single name is
	// unknown at a time and the message shows which lookup stopped.
	r.actor_template = datagen::id32("static");
	r.shapes[0].material = datagen::id32("cork");
	EXPECT_EXIT(fill(r), testing::ExitedWithCode(1), "No such material template ");
	r.shapes[0].material = datagen::id32("default");
	r.shapes[0].shape_template = datagen::id32("cork");
	EXPECT_EXIT(fill(r), testing::ExitedWithCode(1), "No such shape template ");
}
