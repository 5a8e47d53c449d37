// Steps run when they are fetched, on the dispatcher's workers when the fetch
// polls and on the fetching thread when it blocks: between simulate and
// fetch_results reads see the scene as it was and writes wait for the step;
// reports arrive on the thread that fetches. Also run under ThreadSanitizer.

#include "tests/platform/physics/physics_test_kit.h"

#include <thread>

namespace {

using namespace physics_test;

// Runs the kit with three dispatcher workers, so a polled step can run away from the test's
// thread.
class PhysicsThreadedStep : public PhysicsKit {
protected:
	PhysicsThreadedStep() : PhysicsKit(3) {}
};

TEST_F(PhysicsThreadedStep, reads_see_the_state_before_the_step_and_writes_wait_for_it)
{
	static_box(px::Vec3(0, 0, -0.5f), px::Vec3(5, 5, 0.5f));
	px::RigidDynamic* ball = dynamic_sphere(px::Vec3(0, 0, 3), 0.5f);
	px::RigidDynamic* doomed = dynamic_sphere(px::Vec3(3, 0, 3), 0.5f);
	// Lets the ball pick up speed first, so that its saved pose and velocity differ from those
	// after another step.
	step(10);
	px::Transform before = ball->get_global_pose();
	px::Vec3 velocity_before = ball->get_linear_velocity();

	scene->simulate(1.0f / 60.0f);
	ASSERT_TRUE(scene->is_simulating());
	// Writes while the step is in flight.
	ball->set_global_pose(px::Transform(px::Vec3(1, 1, 4)));
	ball->set_linear_velocity(px::Vec3(0, 0, 2));
	// Creating an actor during a step is allowed; joining the scene is the part that waits, so
	// get_scene() stays null until the fetch.
	px::RigidDynamic* late = physics->create_rigid_dynamic(px::Transform(px::Vec3(-3, 0, 1)));
	px::Shape* late_shape = late->create_shape(px::SphereGeometry(0.5f), *material);
	late_shape->set_simulation_filter_data(words(1, 1));
	scene->add_actor(*late);
	// The release is put off like the other writes. The pointer may still be read below, but not
	// once fetch_results has returned.
	doomed->release();
	scene->set_gravity(px::Vec3(0, 0, -1));
	ball->create_shape(px::SphereGeometry(0.25f), *material, px::Transform(px::Vec3(0, 0, 0.5f)));
	// Reads still see the scene before the step.
	EXPECT_EQ(before, ball->get_global_pose());
	EXPECT_EQ(velocity_before, ball->get_linear_velocity());
	EXPECT_EQ(nullptr, late->get_scene());
	EXPECT_EQ(1u, ball->get_nb_shapes());
	EXPECT_EQ(scene, doomed->get_scene());
	// The floor, the ball and the doomed ball. After the fetch the count is three again, because
	// the late ball has joined and the doomed one has gone.
	EXPECT_EQ(3u, scene->get_nb_actors(px::ActorTypeSelectionFlag::RIGID_DYNAMIC | px::ActorTypeSelectionFlag::RIGID_STATIC));
	EXPECT_EQ(px::Vec3(0, 0, -9.82f), scene->get_gravity());

	ASSERT_TRUE(scene->fetch_results(true));
	EXPECT_FALSE(scene->is_simulating());
	// The writes came after the step, in their order.
	EXPECT_EQ(px::Transform(px::Vec3(1, 1, 4)), ball->get_global_pose());
	// Exact equality holds because the writes are applied after the step has finished, so no
	// motion has been worked out from them yet.
	EXPECT_EQ(px::Vec3(0, 0, 2), ball->get_linear_velocity());
	EXPECT_EQ(scene, late->get_scene());
	EXPECT_EQ(2u, ball->get_nb_shapes());
	EXPECT_EQ(3u, scene->get_nb_actors(px::ActorTypeSelectionFlag::RIGID_DYNAMIC | px::ActorTypeSelectionFlag::RIGID_STATIC));
	EXPECT_EQ(px::Vec3(0, 0, -1), scene->get_gravity());
	step(5);
	// Five steps of 1/60 s at an upward speed of 2, slowed by the new gravity of 1, lift the ball
	// by about 0.16. Had the velocity been lost, it would be falling instead.
	EXPECT_GT(ball->get_global_pose().p.z, 4.0f);
}

TEST_F(PhysicsThreadedStep, reports_reach_the_thread_that_fetches)
{
	// Counts reports, and separately those that arrive on another thread. The expected id is taken
	// when the object is built, which happens on the test's own thread, the one that fetches.
	struct ThreadCheck : px::SimulationEventCallback {
		void on_constraint_break(px::ConstraintInfo*, uint32_t) override {}
		void on_wake(px::Actor**, uint32_t) override { seen(); }
		void on_sleep(px::Actor**, uint32_t) override { seen(); }
		void on_contact(const px::ContactPairHeader&, const px::ContactPair*, uint32_t) override { seen(); }
		void on_trigger(px::TriggerPair*, uint32_t) override { seen(); }
		void seen()
		{
			++calls;
			if (std::this_thread::get_id() != expected)
				++elsewhere;
		}
		std::thread::id expected = std::this_thread::get_id();
		int calls = 0, elsewhere = 0;
	} check;
	scene->set_simulation_event_callback(&check);
	static_box(px::Vec3(0, 0, -0.5f), px::Vec3(5, 5, 0.5f));
	// Starting heights rise by 0.2 from ball to ball, which spreads the landings and their reports
	// over many steps.
	for (int i = 0; i < 8; ++i)
		dynamic_sphere(px::Vec3(float(i) - 4, 0, 1 + 0.2f * i), 0.4f);
	// Polled without blocking, as a frame that does other work would.
	for (int i = 0; i < 120; ++i) {
		scene->simulate(1.0f / 60.0f);
		// A false result means the step is not finished, so the loop gives up its time slice and
		// asks again.
		while (!scene->fetch_results(false))
			std::this_thread::yield();
	}
	EXPECT_GT(check.calls, 8);
	EXPECT_EQ(0, check.elsewhere);
	// check is a local object, so the scene must stop pointing at it before the test returns.
	scene->set_simulation_event_callback(&events);
}

TEST_F(PhysicsThreadedStep, scenes_step_from_several_threads_at_once)
{
	// The scenes share the physics object, the material and the dispatcher, so stepping them
	// together tests that shared state.
	std::vector<px::Scene*> scenes;
	for (int s = 0; s < 3; ++s) {
		px::SceneDesc desc(physics->get_tolerances_scale());
		desc.gravity = px::Vec3(0, 0, -9.82f);
		desc.filter_shader = group_shader;
		desc.cpu_dispatcher = dispatcher;
		px::Scene* other = physics->create_scene(desc);
		px::RigidStatic* ground = physics->create_rigid_static(px::Transform(px::Vec3(0, 0, -0.5f)));
		ground->create_shape(px::BoxGeometry(5, 5, 0.5f), *material)->set_simulation_filter_data(words(1, 1));
		other->add_actor(*ground);
		for (int i = 0; i < 10; ++i) {
			px::RigidDynamic* ball = physics->create_rigid_dynamic(px::Transform(px::Vec3(float(i) - 5, 0, 1.0f + i)));
			ball->create_shape(px::SphereGeometry(0.4f), *material)->set_simulation_filter_data(words(1, 1));
			other->add_actor(*ball);
		}
		scenes.push_back(other);
	}
	std::vector<std::thread> threads;
	for (px::Scene* s : scenes)
		threads.emplace_back([s] {
			for (int i = 0; i < 120; ++i) {
				s->simulate(1.0f / 60.0f);
				s->fetch_results(true);
			}
		});
	for (std::thread& t : threads)
		t.join();
	for (px::Scene* s : scenes) {
		// Room for one ground and ten balls. The ground fails the cast to a dynamic body below and
		// is skipped.
		px::Actor* actors[11];
		ASSERT_EQ(11u, s->get_actors(px::ActorTypeSelectionFlag::RIGID_DYNAMIC | px::ActorTypeSelectionFlag::RIGID_STATIC, actors, 11));
		for (px::Actor* a : actors) {
			if (auto* body = a->as<px::RigidDynamic>()) {
				// The highest ball starts at 10 and needs about 1.4 s to fall; 120 steps give it 2
				// s. At rest, a ball's centre is near 0.4.
				EXPECT_LT(body->get_global_pose().p.z, 1.0f);
			}
		}
		s->release();
	}
}

class PhysicsThreadedInline : public PhysicsKit {
protected:
	// With no workers, a step has no thread to run on but the one that fetches it.
	PhysicsThreadedInline() : PhysicsKit(0) {}
};

TEST_F(PhysicsThreadedInline, without_workers_the_step_runs_on_the_fetching_thread)
{
	px::RigidDynamic* ball = dynamic_sphere(px::Vec3(0, 0, 3), 0.5f);
	// With no step started, even a blocking fetch returns false at once instead of waiting.
	EXPECT_FALSE(scene->fetch_results(true));
	scene->simulate(0.5f);
	// Both polling calls must report success although no worker exists; otherwise a loop that
	// polls would never end.
	EXPECT_TRUE(scene->check_results(false));
	EXPECT_TRUE(scene->fetch_results(false));
	// The velocity is updated before the position: one step of 0.5 s gives a speed of 4.91 and a
	// fall of 2.455, twice the 1.2275 of the exact formula. The ball ends near 0.545.
	EXPECT_NEAR(3.0f - 9.82f * 0.25f, ball->get_global_pose().p.z, 0.01f);
	// The timestamp counts simulated steps, so the fetch that found nothing to do is not included.
	EXPECT_EQ(1u, scene->get_timestamp());
}

}  // namespace
