// Each shape of an actor is filtered on its own: a body of two spheres whose
// lower "probe" sphere has other filter words, flags or response than its
// "support" sphere, dropped onto a floor.

#include "tests/platform/physics/physics_test_kit.h"

namespace {

using namespace physics_test;

struct ProbeCase {
	const char* name;
	px::FilterData probe_words;
	bool probe_is_trigger;
	// Where the body rests: on the probe (1.1) or on the support (0.5).
	float rest_z;
	int contacts_found;
	int triggers_found;
	// The probe's contact points sink into the floor.
	bool probe_sinks;
};

class ShapeFiltering : public PhysicsKit, public testing::WithParamInterface<ProbeCase> {
protected:
	void SetUp() override
	{
		PhysicsKit::SetUp();
		floor = static_box(px::Vec3(0, 0, -0.5f), px::Vec3(5, 5, 0.5f));
		body = physics->create_rigid_dynamic(px::Transform(px::Vec3(0, 0, 2)));
		support = body->create_shape(px::SphereGeometry(0.5f), *material);
		support->set_simulation_filter_data(words(1, 1));
		probe = body->create_shape(px::SphereGeometry(0.5f), *material, px::Transform(px::Vec3(2, 0, -0.6f)));
		probe->set_simulation_filter_data(GetParam().probe_words);
		if (GetParam().probe_is_trigger) {
			probe->set_flag(px::ShapeFlag::SIMULATION_SHAPE, false);
			probe->set_flag(px::ShapeFlag::TRIGGER_SHAPE, true);
		}
		// It cannot tip over: only the filters decide what holds it up.
		body->set_mass_space_inertia_tensor(px::Vec3(0, 0, 0));
		scene->add_actor(*body);
	}

	px::RigidStatic* floor = nullptr;
	px::RigidDynamic* body = nullptr;
	px::Shape* support = nullptr;
	px::Shape* probe = nullptr;
};

TEST_P(ShapeFiltering, each_child_pair_follows_its_own_filter_words)
{
	const ProbeCase& c = GetParam();
	step(150);
	EXPECT_NEAR(c.rest_z, body->get_global_pose().p.z, 0.01f);
	int probe_contacts = 0;
	const Contact* last_probe_report = nullptr;
	for (const Contact& contact : events.contacts) {
		if (contact.shapes[0] != probe && contact.shapes[1] != probe)
			continue;
		probe_contacts += (contact.events & px::PairFlag::NOTIFY_TOUCH_FOUND) != 0;
		if (contact.events & px::PairFlag::NOTIFY_TOUCH_PERSISTS)
			last_probe_report = &contact;
	}
	if (c.contacts_found) {
		// At rest, the probe either holds the body up or sinks into the floor
		// with its contacts reported but never resolved.
		ASSERT_NE(nullptr, last_probe_report);
		ASSERT_FALSE(last_probe_report->points.empty());
		for (const px::ContactPairPoint& p : last_probe_report->points)
			if (c.probe_sinks)
				EXPECT_NEAR(-0.6f, p.separation, 0.02f);
			else
				EXPECT_GT(p.separation, -0.02f);
	}
	int support_found = 0;
	for (const Contact& contact : events.contacts)
		support_found += (contact.shapes[0] == support || contact.shapes[1] == support) &&
		                 (contact.events & px::PairFlag::NOTIFY_TOUCH_FOUND);
	EXPECT_EQ(c.contacts_found, probe_contacts);
	EXPECT_EQ(c.rest_z < 1 ? 1 : 0, support_found);
	EXPECT_EQ(c.triggers_found, events.count_triggers(px::PairFlag::NOTIFY_TOUCH_FOUND));
	for (const Trigger& t : events.triggers)
		EXPECT_EQ(probe, t.trigger_shape);

	// Lifted clear of the floor, every pair that touched reports its loss.
	events.clear();
	body->set_global_pose(px::Transform(px::Vec3(0, 0, 5)));
	body->set_linear_velocity(px::Vec3(0, 0, 0));
	step(2);
	EXPECT_EQ(c.triggers_found, events.count_triggers(px::PairFlag::NOTIFY_TOUCH_LOST));
	EXPECT_EQ(c.contacts_found + (c.rest_z < 1 ? 1 : 0), events.count(px::PairFlag::NOTIFY_TOUCH_LOST));
}

INSTANTIATE_TEST_SUITE_P(
    ProbeCases, ShapeFiltering,
    testing::Values(ProbeCase{"solid", words(1, 1), false, 1.1f, 1, 0, false},
                    ProbeCase{"trigger", words(1, 1), true, 0.5f, 0, 1, false},
                    ProbeCase{"response_on_one_side_only", words(1, 1, false), false, 0.5f, 1, 0, true},
                    ProbeCase{"other_group", words(2, 2), false, 0.5f, 0, 0, false},
                    ProbeCase{"one_sided_listing", words(4, 1), false, 1.1f, 1, 0, false},
                    ProbeCase{"no_group", words(0, 0), false, 0.5f, 0, 0, false}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

class FilterCallbackPath : public PhysicsKit {};

// Pairs the shader hands over with CALLBACK get their flags from the filter
// callback; NOTIFY asks for the pair's end too.
TEST_F(FilterCallbackPath, the_callback_decides_and_hears_the_pair_end)
{
	struct Callback : px::SimulationFilterCallback {
		px::FilterFlags pair_found(uint32_t id, px::FilterObjectAttributes, px::FilterData, const px::Actor*,
		                           const px::Shape*, px::FilterObjectAttributes, px::FilterData, const px::Actor*,
		                           const px::Shape*, px::PairFlags& flags) override
		{
			found.push_back(id);
			flags = px::PairFlag::RESOLVE_CONTACTS | px::PairFlag::NOTIFY_TOUCH_FOUND | px::PairFlag::NOTIFY_TOUCH_LOST;
			return px::FilterFlag::DEFAULT;
		}
		void pair_lost(uint32_t id, px::FilterObjectAttributes, px::FilterData, px::FilterObjectAttributes,
		               px::FilterData, bool removed) override
		{
			lost.push_back(id);
			lost_removed = removed;
		}
		bool status_change(uint32_t&, px::PairFlags&, px::FilterFlags&) override { return false; }
		std::vector<uint32_t> found, lost;
		bool lost_removed = false;
	} callback;
	scene->release();
	px::SceneDesc desc(physics->get_tolerances_scale());
	desc.gravity = px::Vec3(0, 0, -9.82f);
	desc.filter_shader = [](px::FilterObjectAttributes, px::FilterData, px::FilterObjectAttributes, px::FilterData,
	                        px::PairFlags&, const void*, uint32_t) -> px::FilterFlags { return px::FilterFlag::NOTIFY; };
	desc.filter_callback = &callback;
	desc.simulation_event_callback = &events;
	desc.cpu_dispatcher = dispatcher;
	scene = physics->create_scene(desc);
	static_box(px::Vec3(0, 0, -0.5f), px::Vec3(5, 5, 0.5f));
	px::RigidDynamic* ball = dynamic_sphere(px::Vec3(0, 0, 1), 0.5f);
	step(60);
	ASSERT_EQ(1u, callback.found.size());
	EXPECT_EQ(1, events.count(px::PairFlag::NOTIFY_TOUCH_FOUND));
	EXPECT_EQ(0, events.count(px::PairFlag::NOTIFY_TOUCH_PERSISTS));
	EXPECT_NEAR(0.5f, ball->get_global_pose().p.z, 0.01f);
	ball->release();
	step();
	EXPECT_EQ(callback.found, callback.lost);
	EXPECT_TRUE(callback.lost_removed);
}

// A fast body with swept bounds is never stopped by a wall its filter passes
// through (the rigid-body library's own sweep would stop it there).
class SweptBounds : public PhysicsKit {};

TEST_F(SweptBounds, never_stop_a_body_at_a_shape_it_is_filtered_from)
{
	static_box(px::Vec3(5, 0, 0), px::Vec3(0.05f, 5, 5), words(2, 2));
	px::RigidDynamic* bullet = dynamic_sphere(px::Vec3(0, 0, 0), 0.2f);
	px::Shape* shape;
	ASSERT_EQ(1u, bullet->get_shapes(&shape, 1));
	shape->set_flag(px::ShapeFlag::USE_SWEPT_BOUNDS, true);
	bullet->set_actor_flag(px::ActorFlag::DISABLE_GRAVITY, true);
	bullet->set_linear_velocity(px::Vec3(600, 0, 0));
	step(2);
	EXPECT_NEAR(20.0f, bullet->get_global_pose().p.x, 1e-3f);
}

}  // namespace
