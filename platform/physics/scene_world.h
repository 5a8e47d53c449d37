#pragma once
// What a scene is underneath: a discrete dynamics world of the rigid-body
// library whose dispatcher hands every pair of actors to an ActorPair, which
// filters and collides their shapes two by two and keeps, per shape pair, the
// state the touch reports are diffed from. Not part of the kit's interface;
// scene queries and joints build on it.

#include "platform/physics/cpu_dispatcher.h"
#include "platform/physics/filtering.h"
#include "platform/physics/kit_support.h"
#include "platform/physics/library_drawer.h"
#include "platform/physics/render_buffer.h"
#include "platform/physics/scene.h"
#include "platform/physics/simulation_event.h"

#include <BulletCollision/BroadphaseCollision/btOverlappingPairCache.h>
#include <BulletCollision/CollisionDispatch/btCollisionCreateFunc.h>
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/BroadphaseCollision/btCollisionAlgorithm.h>

#include <condition_variable>
#include <mutex>

class btDbvtBroadphase;
class btDefaultCollisionConfiguration;
class btDiscreteDynamicsWorld;
class btSequentialImpulseConstraintSolver;

namespace platform::physics {

class Constraint;
class RigidActor;
class RigidDynamic;
class Scene;
class Shape;

namespace detail {

class SceneWorld;

// The library keeps state of its own outside a world (counters, pools of the
// default allocator): whatever runs its collision algorithms (steps of every
// scene, sweeps and overlaps) holds this lock.
std::mutex& library_lock();

class ActorPairCreateFunc;

// What the filter shader knows of the shape and its actor.
FilterObjectAttributes filter_attributes(const RigidActor& actor, const Shape& shape);

// Hands two actors' bodies that the broadphase pairs to an ActorPair, whatever
// shapes the bodies carry; everything else (the shapes an actor pair collides,
// queries) gets the library's own algorithms. Hands out manifolds the solver
// never sees while `private_manifolds` is set: shape pairs that report contacts
// without resolving them collide into those.
class KitDispatcher final : public btCollisionDispatcher {
public:
	KitDispatcher(btCollisionConfiguration* configuration, ActorPairCreateFunc& create_pairs)
	    : btCollisionDispatcher(configuration), _create_pairs(create_pairs)
	{
	}
	btCollisionAlgorithm* findAlgorithm(const btCollisionObjectWrapper* body0, const btCollisionObjectWrapper* body1,
	                                    btPersistentManifold* shared_manifold, ebtDispatcherQueryType type) override;
	// The library's algorithm for two shapes.
	btCollisionAlgorithm* find_shape_algorithm(const btCollisionObjectWrapper* shape0,
	                                           const btCollisionObjectWrapper* shape1, ebtDispatcherQueryType type)
	{
		return btCollisionDispatcher::findAlgorithm(shape0, shape1, nullptr, type);
	}
	btPersistentManifold* getNewManifold(const btCollisionObject* b0, const btCollisionObject* b1) override;
	void releaseManifold(btPersistentManifold* manifold) override;

	bool private_manifolds = false;

private:
	ActorPairCreateFunc& _create_pairs;
};

// The contact manifolds of a collision algorithm, on the caller's stack while
// they fit: they are gathered for every pair of shapes every step.
class ManifoldList {
public:
	explicit ManifoldList(btCollisionAlgorithm& algorithm)
	{
		_manifolds.initializeFromBuffer(_buffer, 0, CAPACITY);
		algorithm.getAllContactManifolds(_manifolds);
	}
	ManifoldList(const ManifoldList&) = delete;
	ManifoldList& operator=(const ManifoldList&) = delete;
	int size() const { return _manifolds.size(); }
	btPersistentManifold* operator[](int i) const { return _manifolds[i]; }

private:
	static constexpr int CAPACITY = 4;
	btPersistentManifold* _buffer[CAPACITY];
	btManifoldArray _manifolds;
};

// One pair of shapes of two actors, shapes[i] belonging to the pair's actors[i].
struct ChildPair {
	Shape* shapes[2];
	btCollisionAlgorithm* algorithm;
	PairFlags pair_flags;
	uint32_t pair_id;
	uint32_t filter_stamps[2];
	// The shader let the pair interact (else it waits to be filtered again).
	bool interacting;
	// KILL: nothing until the shapes' bounds part.
	bool killed;
	bool trigger;
	bool touching;
	// Its manifolds are hidden from the solver.
	bool private_manifold;
	// The filter callback wants to hear when the pair goes.
	bool notify_lost;
	// The shapes' bounds overlapped at the last collision.
	bool seen;
};

// The library's collision algorithm of two actors' bodies: it collides their
// shapes two by two.
class ActorPair final : public btCollisionAlgorithm {
public:
	ActorPair(const btCollisionAlgorithmConstructionInfo& info, SceneWorld& world, RigidActor& a0, RigidActor& a1);
	~ActorPair() override;

	void processCollision(const btCollisionObjectWrapper* body0, const btCollisionObjectWrapper* body1,
	                      const btDispatcherInfo& info, btManifoldResult* result) override;
	btScalar calculateTimeOfImpact(btCollisionObject*, btCollisionObject*, const btDispatcherInfo&,
	                               btManifoldResult*) override
	{
		return 1;
	}
	void getAllContactManifolds(btManifoldArray& manifolds) override;

	RigidActor* actor(int i) const { return _actors[i]; }
	uint32_t num_children() const { return uint32_t(_children.size()); }
	const ChildPair& child(uint32_t i) const { return _children[int(i)]; }
	// The shape leaves: a touching pair of it reports touch lost, marked deleted.
	void forget_shape(const Shape& shape);
	// The shape changed its geometry: its pairs collide anew, keeping their state.
	void reset_shape(const Shape& shape);
	// The filter callback changes a pair's flags or ends it.
	void change_status(uint32_t pair_id, PairFlags pair_flags, FilterFlags filter_flags);

private:
	// A convex inside a height field's solid is pushed out of it (true), else
	// the pair collides as usual (false).
	bool collide_with_solid(const ChildPair& pair, const btCollisionObjectWrapper& c0,
	                        const btCollisionObjectWrapper& c1);
	void collide(ChildPair& pair, int index, const btCollisionObjectWrapper* w0, const btCollisionObjectWrapper* w1,
	             const btDispatcherInfo& info);
	void filter(ChildPair& pair);
	void drop_algorithm(ChildPair& pair);
	// Reports a touching pair lost (with the deleted flags of the shapes and
	// actors that go) and tells the filter callback when it asked.
	void report_lost(ChildPair& pair, bool deleted0, bool deleted1, bool removed);
	// The pair is gone; compact() drops it from the list.
	void retire(ChildPair& pair);
	// Gives the entries from `first` on one group, marking the actor pair's
	// first touch (when none touched `before`) and last loss once each.
	void finish_report(uint32_t first, uint32_t before);
	void compact();
	bool manifold_touches(const ChildPair& pair) const;
	void apply_materials(const ChildPair& pair);

	SceneWorld& _world;
	RigidActor* _actors[2];
	btAlignedObjectArray<ChildPair> _children;
	uint32_t _touching = 0;
	bool _dirty = false;
};

class ActorPairCreateFunc final : public btCollisionAlgorithmCreateFunc {
public:
	explicit ActorPairCreateFunc(SceneWorld& world) : _world(world) {}
	btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& info,
	                                               const btCollisionObjectWrapper* body0,
	                                               const btCollisionObjectWrapper* body1) override;

private:
	SceneWorld& _world;
};

// Static actors never pair with each other.
class ActorOverlapFilter final : public btOverlapFilterCallback {
public:
	bool needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const override;
};

// A touch report before delivery. Entries of one actor pair from one
// collision (or one removal) share a group and follow one another.
struct ContactEntry {
	RigidActor* actors[2];
	Shape* shapes[2];
	uint16_t header_flags;
	uint16_t flags;
	PairFlags events;
	uint32_t group;
	// While the step runs: where to take the contact points from.
	ActorPair* pair;
	uint32_t child;
	uint32_t first_point;
	uint32_t point_count;
};

class StepTask final : public Task {
public:
	explicit StepTask(SceneWorld& world) : _world(world) {}
	void run() override;
	const char* get_name() const override { return "physics step"; }

private:
	SceneWorld& _world;
};

class SceneWorld {
public:
	SceneWorld(Scene& scene, const Vec3& gravity);
	~SceneWorld();

	Scene& scene() { return _scene; }
	btDiscreteDynamicsWorld& dynamics() { return *_dynamics; }
	KitDispatcher& dispatcher() { return *_dispatcher; }
	btDbvtBroadphase& broadphase() { return *_broadphase; }

	// The actors in the scene, in the order they came.
	KitArray<RigidActor*>& actors() { return _actors; }
	void add(RigidActor& actor);
	// Takes the actor out; its touching pairs report touch lost with the
	// deleted flags, and the bodies it touched wake when asked.
	void remove(RigidActor& actor, bool wake_on_lost_touch);
	void want_target(RigidDynamic& body);
	// A body in the scene turned kinematic or back.
	void set_kinematic(RigidDynamic& body, bool kinematic);
	// The constraints solved in the scene; those that broke in the last step.
	void add_constraint(Constraint& constraint, bool disable_collisions);
	void remove_constraint(Constraint& constraint);
	KitArray<Constraint*>& broken() { return _broken; }
	// The visualisation of the last step delivered, and the one the running
	// step draws into (they trade places when the step's results are fetched).
	RenderBuffer& render_buffer() { return _render; }
	void publish_drawing() { _render.swap(_drawing); }
	// The parameters the step draws with, as they are when it is asked for.
	void take_draw_parameters(const float* parameters)
	{
		for (uint32_t p = 0; p < VisualizationParameter::NUM_VALUES; ++p)
			_draw_parameters[p] = parameters[p];
	}

	// Hands the step to a worker.
	void start_step(float dt);
	// Runs the step on the calling thread.
	void run_step_here(float dt);
	bool step_started() const { return _started; }
	// Whether the step is done; with block, waits for it.
	bool wait_step(bool block);
	// A query waits here for a step running on a worker, so that it never
	// reads the world while the step writes it.
	void settle() const;
	void end_step();
	// The step itself (on the worker).
	void run_step();
	// Where the library saves the motion of its kinematic bodies at the start
	// of a step: each body of the kit is moved to its target there first, in
	// the one pass over them, and what the review after the step needs of it
	// is noted while it is at hand.
	void save_kinematic_motion(float dt);

	// Reports, written during the step on the worker and by removals on the
	// thread that owns the scene, never at once.
	uint32_t new_group() { return _next_group++; }
	uint32_t new_pair_id() { return _next_pair_id++; }
	void add_contact(const ContactEntry& entry) { _contacts.push_back(entry); }
	void add_trigger(const TriggerPair& pair) { _triggers.push_back(pair); }
	KitArray<ContactEntry>& contacts() { return _contacts; }
	KitArray<ContactPairPoint>& points() { return _points; }
	KitArray<TriggerPair>& triggers() { return _triggers; }
	KitArray<Actor*>& woken() { return _woken; }
	KitArray<Actor*>& slept() { return _slept; }
	bool reports_wanted() const;
	// The actor being taken out of the scene, whose pairs end deleted.
	RigidActor* removing() const { return _removing; }
	uint32_t step_count() const { return _step_count; }

private:
	void apply_status_changes();
	void gather_points();
	// Appends the points of one entry's manifolds.
	void gather_points(const ContactEntry& e, btCollisionAlgorithm& algorithm);
	// After the step, in the order the actors came: bodies the library took
	// out of the simulation, or whose state is no longer finite, are each
	// reported once and put to sleep where they were; then the body's falling
	// asleep or waking up is noted for the event callback.
	void review_bodies();
	void recheck_solved_kinematics();
	void retire_if_lost(RigidActor& actor);
	void note_sleep_change(RigidActor& actor, bool wanted);
	// A body's targets still waiting after a step that saved no motion.
	void apply_waiting_targets(float dt);
	// Fills _drawing from the parameters taken when the step started.
	void draw();

	Scene& _scene;
	btDefaultCollisionConfiguration* _configuration = nullptr;
	KitDispatcher* _dispatcher = nullptr;
	btDbvtBroadphase* _broadphase = nullptr;
	btSequentialImpulseConstraintSolver* _solver = nullptr;
	btDiscreteDynamicsWorld* _dynamics = nullptr;
	ActorOverlapFilter _overlap_filter;
	// Installed for good: the library reports its warnings through it.
	LibraryDrawer _library_drawer;
	ActorPairCreateFunc _create_pairs;
	StepTask _task;
	KitArray<RigidActor*> _actors;
	// What the review after a step needs of each actor, in _actors' order:
	// kept beside the list so that the review passes over actors it has
	// nothing to do for without reading them. A kinematic body is never put
	// to sleep, moves only where it is told and never outgrows the world, so
	// the pass that saves its motion can tell whether there is anything to
	// review.
	enum Review : uint8_t { STATIC, DYNAMIC, KINEMATIC_UNCHECKED, KINEMATIC_CLEAN };
	KitArray<uint8_t> _review;
	// The library saved the motion of this step's kinematic bodies.
	bool _motion_saved = false;
	KitArray<RigidDynamic*> _targets;
	KitArray<Constraint*> _constraints;
	KitArray<Constraint*> _broken;
	RenderBuffer _render;
	RenderBuffer _drawing;
	float _draw_parameters[VisualizationParameter::NUM_VALUES] = {};
	KitArray<ContactEntry> _contacts;
	KitArray<ContactPairPoint> _points;
	KitArray<TriggerPair> _triggers;
	KitArray<Actor*> _woken;
	KitArray<Actor*> _slept;
	RigidActor* _removing = nullptr;
	uint32_t _next_group = 0;
	uint32_t _next_pair_id = 1;
	uint32_t _step_count = 0;
	float _dt = 0;
	mutable std::mutex _lock;
	mutable std::condition_variable _finished;
	bool _started = false;
	bool _done = false;
	bool _tearing_down = false;
};

}  // namespace detail
}  // namespace platform::physics
