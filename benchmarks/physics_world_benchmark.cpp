// The engine's physics world against plain Bullet, as a user of Bullet would
// write the same scenes:
// - 1000 boxes piling onto a plane for 600 steps at 60 Hz through the world
//   (actors made by create_actor, stepped by update), without touch ids and
//   with every box asking for start, stay and end touches (the world turns
//   the kit's reports into event records, emptied each frame), beside a
//   btDiscreteDynamicsWorld with the same boxes, friction and step, which
//   with touches walks its contact manifolds after each step and writes the
//   same records;
// - 500 boxes set down on a plane for 60 steps, each pair of box and plane
//   reporting its touch every step, beside Bullet doing the same;
// - 2000 kinematic actors following nodes that move every frame (the world's
//   kinematic mirroring sets their targets before each step) beside Bullet
//   kinematic bodies whose transforms are set before each step, and beside
//   the floor of that mirroring: Bullet's bodies as the kit makes them, each
//   following a node through a checked pose, without the world;
// - 10000 actors made and released through create_actor and release_actor,
//   beside Bullet bodies made, added, removed and deleted, in Bullet's own
//   world and in one that keeps each body's place on its list of moving
//   bodies, as the kit's does.

#include "benchmarks/benchmark_support.h"
#include "benchmarks/physics_kit_services.h"
#include "engine/physics/actor_desc.h"
#include "engine/physics/actor_resource.h"
#include "engine/physics/physx/physx_physics_world.h"
#include "engine/scene/scene_graph.h"
#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"
#include "platform/physics/indexed_dynamics_world.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

constexpr int BOXES = 1000;
constexpr int STEPS = 600;
constexpr float DT = 1.0f / 60.0f;
constexpr float HALF = 0.5f;
constexpr float SKIN = 0.025f;
// The world's kit averages the two materials' frictions, Bullet multiplies
// the bodies': 0.25 both ways.
constexpr float FRICTION = 0.25f;
constexpr float FRICTION_EACH = 0.5f;
constexpr int KINEMATICS = 2000;
constexpr int CREATED = 10000;
constexpr int PAIRS = 500;
constexpr int PAIR_STEPS = 60;

Vector3 box_position(int i)
{
	const int layer = i / 100, row = (i / 10) % 10, column = i % 10;
	const float shift = (layer & 1) ? 0.55f : 0.0f;
	return {column * 1.2f - 6 + shift, row * 1.2f - 6 + shift, 1 + layer * 1.3f};
}

Matrix4x4 at(const Vector3& p)
{
	Matrix4x4 m = matrix4x4_identity();
	set_translation(m, p);
	return m;
}

using bench::KitServices;

MaterialProperties material()
{
	MaterialProperties m;
	m.static_friction = m.dynamic_friction = FRICTION;
	m.restitution = 0.0f;
	return m;
}

ShapeProperties solid()
{
	ShapeProperties s;
	s.collision_filter = CollisionFilter(1, 1);
	return s;
}

// The boxes are made a skin smaller: the kit grows them by it.
void add_box(PhysicsWorld& w, const Vector3& half, const Matrix4x4& tm, unsigned flags, bool touch_ids)
{
	ActorDesc d(w.allocator());
	d.actor().flags = flags;
	d.actor().angular_damping = 0.05f;
	d.actor().linear_damping = 0.0f;
	d.add_box({half.x - SKIN, half.y - SKIN, half.z - SKIN}, material(), solid());
	if (touch_ids) {
		d._on_start_touch = 1;
		d._on_stay_touching = 2;
		d._on_end_touch = 3;
	}
	w.create_actor(d, w.allocator().make_new<DefaultInitialShapeState>(), tm, nullptr, nullptr, IdString32("box"),
	               IdString64("bench"));
}

// The floor: a plane through the origin facing up.
void add_plane(PhysicsWorld& w)
{
	ActorDesc d(w.allocator());
	d.add_plane({0, 0, 1}, material(), solid());
	w.create_actor(d, w.allocator().make_new<DefaultInitialShapeState>(), matrix4x4_identity(), nullptr, nullptr,
	               IdString32("floor"), IdString64("bench"));
}

// What a Bullet user writes for the world's contact records: after a step,
// one record for every manifold with points, of its least penetrating point
// and that point's impulse as a force.
struct BulletContact {
	const void* actors[2];
	float point[3], normal[3], separation, impulse_force[3];
	unsigned event;
};

void bullet_reports(btDiscreteDynamicsWorld& world, std::vector<BulletContact>& records)
{
	btDispatcher& dispatcher = *world.getDispatcher();
	for (int m = 0, n = dispatcher.getNumManifolds(); m < n; ++m) {
		const btPersistentManifold& manifold = *dispatcher.getManifoldByIndexInternal(m);
		if (manifold.getNumContacts() == 0)
			continue;
		int best = 0;
		for (int c = 1; c < manifold.getNumContacts(); ++c)
			if (manifold.getContactPoint(c).getDistance() > manifold.getContactPoint(best).getDistance())
				best = c;
		const btManifoldPoint& p = manifold.getContactPoint(best);
		const btVector3 force = p.m_normalWorldOnB * (p.getAppliedImpulse() / DT);
		records.push_back(BulletContact{{manifold.getBody0(), manifold.getBody1()},
		                                {p.getPositionWorldOnB().x(), p.getPositionWorldOnB().y(),
		                                 p.getPositionWorldOnB().z()},
		                                {p.m_normalWorldOnB.x(), p.m_normalWorldOnB.y(), p.m_normalWorldOnB.z()},
		                                p.getDistance(),
		                                {force.x(), force.y(), force.z()},
		                                1});
	}
}

// Bullet's scene of a plane and boxes at the given places, torn down with it.
struct BulletScene {
	explicit BulletScene(int boxes, Vector3 (*place)(int))
	    : dispatcher(&configuration), world(&dispatcher, &broadphase, &solver, &configuration),
	      floor_shape(btVector3(0, 0, 1), 0), box_shape(btVector3(HALF, HALF, HALF)),
	      floor(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, &floor_shape))
	{
		world.setGravity(btVector3(0, 0, -9.82f));
		world.setForceUpdateAllAabbs(false);
		floor.setFriction(FRICTION_EACH);
		floor.setRestitution(0);
		world.addRigidBody(&floor);
		btVector3 inertia;
		box_shape.calculateLocalInertia(1000.0f, inertia);
		for (int i = 0; i < boxes; ++i) {
			btRigidBody::btRigidBodyConstructionInfo info(1000.0f, nullptr, &box_shape, inertia);
			info.m_friction = FRICTION_EACH;
			info.m_restitution = 0;
			info.m_angularDamping = 1 - std::exp(-0.05f);
			info.m_linearSleepingThreshold = 0.1f;
			info.m_angularSleepingThreshold = 0.1f;
			bodies.emplace_back(new btRigidBody(info));
			const Vector3 p = place(i);
			bodies.back()->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(p.x, p.y, p.z)));
			world.addRigidBody(bodies.back().get());
		}
	}
	~BulletScene()
	{
		for (auto& b : bodies)
			world.removeRigidBody(b.get());
		world.removeRigidBody(&floor);
	}
	double asleep() const
	{
		double n = 0;
		for (const auto& b : bodies)
			n += b->getActivationState() == ISLAND_SLEEPING;
		return n;
	}

	btDefaultCollisionConfiguration configuration;
	btCollisionDispatcher dispatcher;
	btDbvtBroadphase broadphase;
	btSequentialImpulseConstraintSolver solver;
	btDiscreteDynamicsWorld world;
	btStaticPlaneShape floor_shape;
	btBoxShape box_shape;
	btRigidBody floor;
	std::vector<std::unique_ptr<btRigidBody>> bodies;
};

// Boxes at place(0) ... place(count - 1) above the plane, stepped `steps`
// times at 60 Hz; with touch ids every box asks for its touches.
void boxes_world(benchmark::State& state, int count, Vector3 (*place)(int), int steps, bool touch_ids)
{
	KitServices kit;
	double records = 0, asleep = 0;
	for (auto _ : state) {
		state.PauseTiming();
		PhysicsWorld* w = kit.sdk.create_world(kit.drawer, PhysicsWorldSettings());
		add_plane(*w);
		for (int i = 0; i < count; ++i)
			add_box(*w, {HALF, HALF, HALF}, at(place(i)), 1u << ActorProperties::DYNAMIC, touch_ids);
		state.ResumeTiming();

		records = 0;
		for (int s = 0; s < steps; ++s) {
			w->update(DT);
			records += w->events().size();
			w->events().clear();
		}

		state.PauseTiming();
		asleep = count - static_cast<PhysxPhysicsWorld*>(w)->awake_dynamic_connectors().size();
		kit.sdk.release_world(w);
		state.ResumeTiming();
	}
	state.counters["asleep"] = asleep;
	state.counters["event_bytes"] = records;
}

// The same in Bullet; with reports its manifolds are walked after each step.
void boxes_bullet(benchmark::State& state, int count, Vector3 (*place)(int), int steps, bool reports)
{
	double asleep = 0, records = 0;
	std::vector<BulletContact> contacts;
	for (auto _ : state) {
		state.PauseTiming();
		auto scene = std::make_unique<BulletScene>(count, place);
		state.ResumeTiming();

		records = 0;
		for (int s = 0; s < steps; ++s) {
			scene->world.stepSimulation(DT, 0, DT);
			if (reports) {
				bullet_reports(scene->world, contacts);
				records += double(contacts.size() * (sizeof(BulletContact) + 8));
				contacts.clear();
			}
		}

		state.PauseTiming();
		asleep = scene->asleep();
		scene.reset();
		state.ResumeTiming();
	}
	state.counters["asleep"] = asleep;
	state.counters["event_bytes"] = records;
}

void pile_world(benchmark::State& state) { boxes_world(state, BOXES, box_position, STEPS, state.range(0) != 0); }
void pile_bullet(benchmark::State& state) { boxes_bullet(state, BOXES, box_position, STEPS, state.range(0) != 0); }

// Boxes in a grid, set down 1 cm above the plane.
Vector3 pair_position(int i) { return {float(i % 25) * 2.0f - 25, float(i / 25) * 2.0f - 20, HALF + 0.01f}; }

void pairs_world(benchmark::State& state) { boxes_world(state, PAIRS, pair_position, PAIR_STEPS, true); }
void pairs_bullet(benchmark::State& state) { boxes_bullet(state, PAIRS, pair_position, PAIR_STEPS, true); }

// Kinematic actors on a grid, each following its own node in one scene graph,
// the nodes moving a little every frame.
class KinematicsWorld {
public:
	KinematicsWorld() : _world(kit.sdk.create_world(kit.drawer, PhysicsWorldSettings()))
	{
		for (int k = 0; k < KINEMATICS; ++k) {
			SceneGraph& g = _graphs[k / PER_GRAPH];
			const int i = k % PER_GRAPH;
			g.data()._parent[i] = SceneGraphData::Parent{SceneGraphData::Parent::NONE, 0};
			g.data()._world[i] = at({float(k % 50) * 3.0f, float(k / 50) * 3.0f, 1.0f});
			ActorDesc d(_world->allocator());
			d.actor().flags = (1u << ActorProperties::DYNAMIC) | (1u << ActorProperties::KINEMATIC);
			d.add_box({0.5f, 0.5f, 0.5f}, material(), solid());
			ActorConnector* a = _world->create_actor(d, _world->allocator().make_new<DefaultInitialShapeState>(),
			                                         g.world(i), nullptr, nullptr, IdString32("k"),
			                                         IdString64("bench"));
			a->set_handle(g.handle(i));
			_actors.push_back(a);
		}
	}
	~KinematicsWorld()
	{
		for (ActorConnector* a : _actors)
			_world->release_actor(*a);
		kit.sdk.release_world(_world);
	}

	void frame()
	{
		++_frame;
		for (SceneGraph& g : _graphs)
			for (int i = 0; i < PER_GRAPH; ++i)
				translation(g.data()._world[i]).z = 1.0f + 0.01f * float(_frame % 100);
		_world->update(DT);
		_world->mirror_non_colliding_kinematics();
	}

private:
	// Graphs hold at most MAX_SCENE_GRAPH_OBJECTS nodes: two of 1000.
	static constexpr int PER_GRAPH = KINEMATICS / 2;
	KitServices kit;
	PhysicsWorld* _world;
	SceneGraph _graphs[2] = {SceneGraph(PER_GRAPH), SceneGraph(PER_GRAPH)};
	std::vector<ActorConnector*> _actors;
	int _frame = 0;
};

// Bullet kinematic bodies whose transforms are set before each step. As a
// Bullet user makes them, they share one shape and carry the library's static
// mark; as the kit makes them (`as_kit`), each has a shape of its own and no
// static mark (which would also keep a kinematic body out of the library's
// checks of bodies that outgrow the world), and they are off the list of
// moving bodies: the library's own part of the world's frame.
class KinematicsBullet {
public:
	explicit KinematicsBullet(bool as_kit = false)
	    : _dispatcher(&_configuration), _world(&_dispatcher, &_broadphase, &_solver, &_configuration),
	      _shape(btVector3(0.5f, 0.5f, 0.5f))
	{
		_world.setGravity(btVector3(0, 0, -9.82f));
		for (int i = 0; i < KINEMATICS; ++i) {
			btCollisionShape* shape = &_shape;
			if (as_kit) {
				_shapes.emplace_back(new btBoxShape(btVector3(0.5f, 0.5f, 0.5f)));
				shape = _shapes.back().get();
			}
			_bodies.emplace_back(new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, shape)));
			btRigidBody& b = *_bodies.back();
			b.setCollisionFlags(b.getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
			b.setActivationState(DISABLE_DEACTIVATION);
			b.setWorldTransform(
			    btTransform(btQuaternion::getIdentity(), btVector3(float(i % 50) * 3.0f, float(i / 50) * 3.0f, 1.0f)));
			if (!as_kit) {
				_world.addRigidBody(&b);
				continue;
			}
			// Added while it is static, it stays off the list of moving bodies.
			_world.addRigidBody(&b, 1, -1);
			b.setCollisionFlags(b.getCollisionFlags() & ~btCollisionObject::CF_STATIC_OBJECT);
		}
	}
	~KinematicsBullet()
	{
		for (auto& b : _bodies)
			_world.removeRigidBody(b.get());
	}

	void frame()
	{
		++_frame;
		for (int i = 0; i < KINEMATICS; ++i) {
			btTransform t = _bodies[i]->getWorldTransform();
			t.getOrigin().setZ(1.0f + 0.01f * float(_frame % 100));
			_bodies[i]->setWorldTransform(t);
		}
		_world.stepSimulation(DT, 0, DT);
	}

	// Each body placed where `targets` says, then the step.
	void step_to(const std::vector<btTransform>& targets)
	{
		for (int i = 0; i < KINEMATICS; ++i)
			_bodies[i]->setWorldTransform(targets[i]);
		_world.stepSimulation(DT, 0, DT);
	}

private:
	btDefaultCollisionConfiguration _configuration;
	btCollisionDispatcher _dispatcher;
	btDbvtBroadphase _broadphase;
	btSequentialImpulseConstraintSolver _solver;
	btDiscreteDynamicsWorld _world;
	btBoxShape _shape;
	std::vector<std::unique_ptr<btBoxShape>> _shapes;
	std::vector<std::unique_ptr<btRigidBody>> _bodies;
	int _frame = 0;
};

// The floor of mirroring as the world must do it, without the world: Bullet's
// bodies as the kit makes them, each following a node of its own in one array
// of matrices that move as the world's nodes do. Each frame every node's
// matrix is read, its axes compared with those read last (the rotation made
// from them then kept) and its values checked finite; the rotation and the
// position become a pose that is checked as the kit checks one (a unit
// rotation) and is the body's target, which the body takes at the step. The
// world adds to this only the ways to its actors and bodies and its own
// bookkeeping.
class KinematicsFloor {
public:
	KinematicsFloor() : _bullet(true), _nodes(KINEMATICS), _axes(KINEMATICS), _rotations(KINEMATICS), _targets(KINEMATICS)
	{
		for (int k = 0; k < KINEMATICS; ++k) {
			_nodes[k] = at({float(k % 50) * 3.0f, float(k / 50) * 3.0f, 1.0f});
			keep_rotation(k);
		}
	}

	void frame()
	{
		++_frame;
		for (Matrix4x4& m : _nodes)
			translation(m).z = 1.0f + 0.01f * float(_frame % 100);
		for (int k = 0; k < KINEMATICS; ++k) {
			const Matrix4x4& m = _nodes[k];
			const bool same = memcmp(_axes[k].data(), m.v, sizeof(_axes[k])) == 0;
			bool finite = true;
			for (int i = same ? 12 : 0; i < 16; ++i)
				finite &= std::fabs(m.v[i]) < FLT_MAX;
			if (!finite)
				continue;
			if (!same)
				keep_rotation(k);
			const btQuaternion& q = _rotations[k];
			if (!(std::fabs(q.length() - 1.0f) < 1e-4f))
				continue;
			_targets[k] = btTransform(q, btVector3(m.v[12], m.v[13], m.v[14]));
		}
		_bullet.step_to(_targets);
	}

private:
	void keep_rotation(int k)
	{
		const Matrix4x4& m = _nodes[k];
		memcpy(_axes[k].data(), m.v, sizeof(_axes[k]));
		const Quaternion q = quaternion(m);
		_rotations[k] = btQuaternion(q.x, q.y, q.z, q.w).normalized();
	}

	KinematicsBullet _bullet;
	std::vector<Matrix4x4> _nodes;
	std::vector<std::array<float, 12>> _axes;
	std::vector<btQuaternion> _rotations;
	std::vector<btTransform> _targets;
	int _frame = 0;
};

void kinematics_world(benchmark::State& state)
{
	KinematicsWorld world;
	for (auto _ : state)
		world.frame();
}

void kinematics_bullet(benchmark::State& state)
{
	KinematicsBullet world;
	for (auto _ : state)
		world.frame();
}

// Ours, Bullet and a third side by turns, one frame of each an iteration,
// each timed on its own and the order turned every iteration: a slow moment
// of the machine, whose caches other programs share, then falls on every side
// of an iteration's ratios. The counters are the medians of the frames' times
// and of the iterations' ratios; `name` names the third side's. The sides are
// made in this order, ours first: while the world's kit lives, the library
// allocates through it.
template <class Third, class... Made>
void kinematics_turns(benchmark::State& state, const std::string& name, Made... made)
{
	KinematicsWorld ours;
	KinematicsBullet bullet;
	Third third(made...);
	constexpr int ORDERS[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
	std::vector<double> ours_per_bullet, ours_per_third, third_per_bullet, times[3];
	using Clock = std::chrono::steady_clock;
	for (auto _ : state) {
		double seconds[3];
		for (int side : ORDERS[ours_per_bullet.size() % 6]) {
			const Clock::time_point start = Clock::now();
			if (side == 0)
				ours.frame();
			else if (side == 1)
				bullet.frame();
			else
				third.frame();
			seconds[side] = std::chrono::duration<double>(Clock::now() - start).count();
			times[side].push_back(seconds[side] * 1e3);
		}
		ours_per_bullet.push_back(seconds[0] / seconds[1]);
		ours_per_third.push_back(seconds[0] / seconds[2]);
		third_per_bullet.push_back(seconds[2] / seconds[1]);
	}
	state.counters["ours_per_bullet"] = bench::median_of(ours_per_bullet);
	state.counters["ours_per_" + name] = bench::median_of(ours_per_third);
	state.counters[name + "_per_bullet"] = bench::median_of(third_per_bullet);
	state.counters["ours_ms"] = bench::median_of(times[0]);
	state.counters["bullet_ms"] = bench::median_of(times[1]);
	state.counters[name + "_ms"] = bench::median_of(times[2]);
}

// The third side Bullet with its bodies as the kit makes them.
void kinematics_by_turns(benchmark::State& state) { kinematics_turns<KinematicsBullet>(state, "kit_bullet", true); }

// The third side the floor.
void kinematics_floor_by_turns(benchmark::State& state) { kinematics_turns<KinematicsFloor>(state, "floor"); }

void create_release_world(benchmark::State& state)
{
	KitServices kit;
	PhysicsWorld* w = kit.sdk.create_world(kit.drawer, PhysicsWorldSettings());
	std::vector<ActorConnector*> actors(CREATED);
	{
		// The description is the world's: gone before the world.
		ActorDesc d(w->allocator());
		d.actor().flags = 1u << ActorProperties::DYNAMIC;
		d.add_box({0.5f, 0.5f, 0.5f}, material(), solid());
		for (auto _ : state) {
			for (int i = 0; i < CREATED; ++i)
				actors[i] = w->create_actor(d, w->allocator().make_new<DefaultInitialShapeState>(),
				                            at({float(i % 100) * 2.0f, float(i / 100) * 2.0f, 1.0f}), nullptr,
				                            nullptr, IdString32("box"), IdString64("bench"));
			for (int i = 0; i < CREATED; ++i)
				w->release_actor(*actors[i]);
		}
	}
	kit.sdk.release_world(w);
}

// World: btDiscreteDynamicsWorld, or the kit's world over it that finds a
// body on its list of moving bodies by the place the body keeps.
template <class World>
void create_release_bullet_in(benchmark::State& state)
{
	btDefaultCollisionConfiguration configuration;
	btCollisionDispatcher dispatcher(&configuration);
	btDbvtBroadphase broadphase;
	btSequentialImpulseConstraintSolver solver;
	World world(&dispatcher, &broadphase, &solver, &configuration);
	std::vector<btRigidBody*> bodies(CREATED);
	std::vector<btBoxShape*> shapes(CREATED);
	for (auto _ : state) {
		for (int i = 0; i < CREATED; ++i) {
			// A shape per body, as the kit makes one per actor.
			shapes[i] = new btBoxShape(btVector3(0.5f, 0.5f, 0.5f));
			btVector3 inertia;
			shapes[i]->calculateLocalInertia(1000.0f, inertia);
			bodies[i] = new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(1000.0f, nullptr, shapes[i], inertia));
			bodies[i]->setWorldTransform(btTransform(
			    btQuaternion::getIdentity(), btVector3(float(i % 100) * 2.0f, float(i / 100) * 2.0f, 1.0f)));
			world.addRigidBody(bodies[i]);
		}
		for (int i = 0; i < CREATED; ++i) {
			world.removeRigidBody(bodies[i]);
			delete bodies[i];
			delete shapes[i];
		}
	}
}

void create_release_bullet(benchmark::State& state) { create_release_bullet_in<btDiscreteDynamicsWorld>(state); }

// Bullet searches its list of moving bodies for each body removed, which is
// over a third of its time here; the kit keeps each body's place instead. The same
// Bullet with that list kept as the kit keeps it.
void create_release_bullet_indexed(benchmark::State& state)
{
	create_release_bullet_in<platform::physics::detail::IndexedDynamicsWorld>(state);
}

void print_ratios(const bench::RatioReporter& reporter)
{
	const auto r = [&](const std::string& a, const std::string& b) { return reporter.ratio(a, b); };
	printf("\nTime, ours / Bullet (below 1: ours faster)\n");
	printf("pile, no touch ids / Bullet: %.2f\n", r("pile_world/0/iterations:1", "pile_bullet/0/iterations:1"));
	printf("pile, touch ids / Bullet with its manifolds walked: %.2f\n",
	       r("pile_world/1/iterations:1", "pile_bullet/1/iterations:1"));
	printf("500 reporting pairs / Bullet: %.2f\n", r("pairs_world/iterations:5", "pairs_bullet/iterations:5"));
	printf("2000 mirrored kinematic actors / Bullet: %.2f (goal 1.3 or less)\n",
	       r("kinematics_world", "kinematics_bullet"));
	const std::string turns = "kinematics_by_turns/min_time:2.000";
	printf("  by turns, medians of each iteration's ratios of frame times: ours / Bullet %.2f (goal 1.3 or less); "
	       "ours / Bullet with its bodies as the kit makes them %.2f; that Bullet / Bullet %.2f\n",
	       reporter.counter(turns, "ours_per_bullet"), reporter.counter(turns, "ours_per_kit_bullet"),
	       reporter.counter(turns, "kit_bullet_per_bullet"));
	const std::string floor_turns = "kinematics_floor_by_turns/min_time:2.000";
	printf("  by turns, the floor (Bullet as the kit makes its bodies, each following a node through a checked pose, "
	       "without the world) / Bullet %.2f; ours / that floor %.2f; ours / Bullet in the same run %.2f\n",
	       reporter.counter(floor_turns, "floor_per_bullet"), reporter.counter(floor_turns, "ours_per_floor"),
	       reporter.counter(floor_turns, "ours_per_bullet"));
	printf("10000 create_actor + release_actor / Bullet: %.2f (goal 1.5 or less)\n",
	       r("create_release_world", "create_release_bullet"));
	printf("10000 create_actor + release_actor / Bullet with its moving bodies kept as the kit keeps them: %.2f\n",
	       r("create_release_world", "create_release_bullet_indexed"));
}

}  // namespace

BENCHMARK(pile_world)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(pile_bullet)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(pairs_world)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(pairs_bullet)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(kinematics_world)->Unit(benchmark::kMillisecond);
BENCHMARK(kinematics_bullet)->Unit(benchmark::kMillisecond);
BENCHMARK(kinematics_by_turns)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(kinematics_floor_by_turns)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(create_release_world)->Unit(benchmark::kMillisecond);
BENCHMARK(create_release_bullet)->Unit(benchmark::kMillisecond);
BENCHMARK(create_release_bullet_indexed)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
	memory_globals::init();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	const int result = bench::run_with_ratios(argc, argv, print_ratios);
	error_context::delete_thread_error_context_stack(memory_globals::debug_allocator());
	return result;
}
