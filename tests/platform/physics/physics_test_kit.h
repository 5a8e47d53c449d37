#pragma once
// What the physics kit's tests share: an allocator callback that counts what
// is live (and what the rigid-body library underneath asked for), an error
// callback that records, a recorder of simulation events, a filter shader on
// group words, and a fixture that sets the kit up and checks that everything
// it allocated came back.

#include "platform/physics/foundation.h"
#include "platform/physics/material.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"
#include "platform/physics/simulation_event.h"
#include "platform/physics/cpu_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace physics_test {

namespace px = platform::physics;

class CountingAllocator final : public px::AllocatorCallback {
public:
	void* allocate(size_t size, const char* type_name, const char* file, int line) override
	{
		void* p = std::aligned_alloc(16, (size + 15) / 16 * 16 + 16);
		if (!p)
			return nullptr;
		if ((reinterpret_cast<uintptr_t>(p) & 15) != 0)
			misaligned.fetch_add(1);
		live.fetch_add(1);
		total.fetch_add(1);
		if (type_name && strcmp(type_name, "bullet") == 0)
			library.fetch_add(1);
		return p;
	}
	void deallocate(void* ptr) override
	{
		if (!ptr)
			return;
		live.fetch_sub(1);
		std::free(ptr);
	}

	std::atomic<long> live{0};
	std::atomic<long> total{0};
	std::atomic<long> library{0};
	std::atomic<long> misaligned{0};
};

struct Report {
	int code;
	std::string message;
};

class RecordingErrors final : public px::ErrorCallback {
public:
	void report_error(int code, const char* message, const char* file, int line) override
	{
		std::lock_guard<std::mutex> hold(lock);
		reports.push_back({code, message});
	}
	int count(int code)
	{
		std::lock_guard<std::mutex> hold(lock);
		int n = 0;
		for (const Report& r : reports)
			n += r.code == code;
		return n;
	}
	void clear()
	{
		std::lock_guard<std::mutex> hold(lock);
		reports.clear();
	}

	std::mutex lock;
	std::vector<Report> reports;
};

// One touch report of a shape pair, as plain values.
struct Contact {
	px::RigidActor* actors[2];
	px::Shape* shapes[2];
	uint16_t header_flags;
	uint16_t flags;
	px::PairFlags events;
	std::vector<px::ContactPairPoint> points;
};

struct Trigger {
	px::Shape* trigger_shape;
	px::Shape* other_shape;
	px::PairFlag::Enum status;
	uint8_t flags;
};

class EventRecorder final : public px::SimulationEventCallback {
public:
	void on_constraint_break(px::ConstraintInfo* c, uint32_t n) override { breaks.insert(breaks.end(), c, c + n); }
	void on_wake(px::Actor** a, uint32_t n) override { woken.insert(woken.end(), a, a + n); }
	void on_sleep(px::Actor** a, uint32_t n) override { slept.insert(slept.end(), a, a + n); }
	void on_contact(const px::ContactPairHeader& header, const px::ContactPair* pairs, uint32_t n) override
	{
		++headers;
		for (uint32_t i = 0; i < n; ++i) {
			Contact c{{header.actors[0], header.actors[1]},
			          {pairs[i].shapes[0], pairs[i].shapes[1]},
			          header.flags,
			          pairs[i].flags,
			          pairs[i].events,
			          {}};
			c.points.resize(pairs[i].contact_count);
			c.points.resize(pairs[i].extract_contacts(c.points.data(), uint32_t(c.points.size())));
			contacts.push_back(c);
		}
	}
	void on_trigger(px::TriggerPair* pairs, uint32_t n) override
	{
		for (uint32_t i = 0; i < n; ++i)
			triggers.push_back({pairs[i].trigger_shape, pairs[i].other_shape, pairs[i].status, pairs[i].flags});
	}
	int count(px::PairFlags event) const
	{
		int n = 0;
		for (const Contact& c : contacts)
			n += (c.events & event) != 0;
		return n;
	}
	int count_triggers(px::PairFlag::Enum status) const
	{
		int n = 0;
		for (const Trigger& t : triggers)
			n += t.status == status;
		return n;
	}
	void clear()
	{
		contacts.clear();
		triggers.clear();
		woken.clear();
		slept.clear();
		breaks.clear();
		headers = 0;
	}

	std::vector<Contact> contacts;
	std::vector<Trigger> triggers;
	std::vector<px::Actor*> woken;
	std::vector<px::Actor*> slept;
	std::vector<px::ConstraintInfo> breaks;
	int headers = 0;
};

// Filter words of the tests: word0 the groups a shape is in, word1 the groups
// it collides with, word2 bit 0 "responds" and bit 1 "swept". A pair interacts
// when either lists a group of the other; solid pairs report with points and
// resolve only when both respond, and are swept when either is; pairs with a
// trigger report touches only.
inline px::FilterData words(uint32_t is, uint32_t collides_with, bool responds = true, bool swept = false)
{
	return px::FilterData(is, collides_with, (responds ? 1u : 0u) | (swept ? 2u : 0u), 0);
}

inline px::FilterFlags group_shader(px::FilterObjectAttributes a0, px::FilterData d0, px::FilterObjectAttributes a1,
                                    px::FilterData d1, px::PairFlags& flags, const void*, uint32_t)
{
	if (((d0.word0 & d1.word1) | (d1.word0 & d0.word1)) == 0)
		return px::FilterFlag::SUPPRESS;
	flags = px::PairFlag::NOTIFY_TOUCH_FOUND | px::PairFlag::NOTIFY_TOUCH_PERSISTS | px::PairFlag::NOTIFY_TOUCH_LOST;
	if (px::filter_object_is_trigger(a0) || px::filter_object_is_trigger(a1))
		return px::FilterFlag::DEFAULT;
	flags |= px::PairFlag::NOTIFY_CONTACT_POINTS;
	if ((d0.word2 & 1) && (d1.word2 & 1))
		flags |= px::PairFlag::RESOLVE_CONTACTS;
	if ((d0.word2 | d1.word2) & 2)
		flags |= px::PairFlag::SWEPT_INTEGRATION_LINEAR;
	return px::FilterFlag::DEFAULT;
}

// Sets the kit up with one scene stepped at 60 Hz; checks on the way out that
// every allocation came back and nothing was reported that the test did not
// take out of `errors`.
class PhysicsKit : public testing::Test {
protected:
	explicit PhysicsKit(uint32_t workers = 1) : _workers(workers) {}

	void SetUp() override
	{
		foundation = px::create_foundation(px::KIT_VERSION, allocator, errors);
		ASSERT_NE(nullptr, foundation);
		physics = px::create_base_physics(px::KIT_VERSION, *foundation, px::TolerancesScale());
		ASSERT_NE(nullptr, physics);
		dispatcher = px::default_cpu_dispatcher_create(_workers);
		ASSERT_NE(nullptr, dispatcher);
		px::SceneDesc desc(physics->get_tolerances_scale());
		desc.gravity = px::Vec3(0, 0, -9.82f);
		desc.filter_shader = group_shader;
		desc.simulation_event_callback = &events;
		desc.cpu_dispatcher = dispatcher;
		desc.flags = px::SceneFlag::ENABLE_SWEPT_INTEGRATION;
		scene = physics->create_scene(desc);
		ASSERT_NE(nullptr, scene);
		material = physics->create_material(0.5f, 0.5f, 0.0f);
	}

	void TearDown() override
	{
		if (material)
			material->release();
		if (scene)
			scene->release();
		if (physics) {
			EXPECT_EQ(0u, physics->get_nb_scenes());
			physics->release();
		}
		if (dispatcher)
			dispatcher->release();
		if (foundation)
			foundation->release();
		EXPECT_EQ(0, allocator.live.load()) << "allocations still live after teardown";
		EXPECT_EQ(0, allocator.misaligned.load());
		std::lock_guard<std::mutex> hold(errors.lock);
		for (const Report& r : errors.reports)
			ADD_FAILURE() << "unexpected report " << r.code << ": " << r.message;
	}

	void step(int n = 1, float dt = 1.0f / 60.0f)
	{
		for (int i = 0; i < n; ++i) {
			scene->simulate(dt);
			ASSERT_TRUE(scene->fetch_results(true));
		}
	}

	px::RigidStatic* static_box(const px::Vec3& at, const px::Vec3& half, px::FilterData filter = words(1, 1))
	{
		px::RigidStatic* a = physics->create_rigid_static(px::Transform(at));
		px::Shape* s = a->create_shape(px::BoxGeometry(half), *material);
		s->set_simulation_filter_data(filter);
		scene->add_actor(*a);
		return a;
	}

	px::RigidDynamic* dynamic_sphere(const px::Vec3& at, float radius, px::FilterData filter = words(1, 1))
	{
		px::RigidDynamic* a = physics->create_rigid_dynamic(px::Transform(at));
		px::Shape* s = a->create_shape(px::SphereGeometry(radius), *material);
		s->set_simulation_filter_data(filter);
		a->set_actor_flag(px::ActorFlag::SEND_SLEEP_NOTIFIES, true);
		scene->add_actor(*a);
		return a;
	}

	// Steps until the body sleeps; the number of steps taken, or -1.
	int step_until_asleep(px::RigidDynamic& body, int most)
	{
		for (int i = 0; i < most; ++i) {
			step();
			if (body.is_sleeping())
				return i + 1;
		}
		return -1;
	}

	CountingAllocator allocator;
	RecordingErrors errors;
	EventRecorder events;
	px::Foundation* foundation = nullptr;
	px::Physics* physics = nullptr;
	px::DefaultCpuDispatcher* dispatcher = nullptr;
	px::Scene* scene = nullptr;
	px::Material* material = nullptr;

private:
	uint32_t _workers;
};

}  // namespace physics_test
