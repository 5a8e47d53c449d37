#pragma once
// A character mover: an upright capsule of a unit that the character
// controller moves through its physics world's scene. Each move sweeps the
// wanted displacement plus the pushes waiting in its accumulator, stands on
// what it lands on, and turns the actors and movers it touched into records of
// the world's event stream. Held from outside through a reference {pointer,
// id}. The world's up is +z; the foot lies one skin below the capsule.

#include "engine/physics/actor_connector.h"
#include "engine/physics/collision_filter.h"
#include "engine/physics/connector_collection.h"
#include "foundation/collection/vector.h"
#include "foundation/math/vector3.h"

namespace platform::physics {
class Scene;
}

namespace kelvaron {

class LineObject;
class PhysicsWorld;
class Unit;
struct MoverDesc;

namespace cct {
// The controller's state of one mover: its parameters and caches (physx_cct).
struct MoverController;
}  // namespace cct

struct MoverInit {
	PhysicsWorld& world;
	platform::physics::Scene* scene;
	const MoverDesc& desc;
	const Vector3& position;
	Unit* unit;
};

// The result of the last move.
struct MoverMoveResult {
	// The kinds of ground: none, a scene shape, another mover or a box obstacle.
	enum Ground { NONE, SHAPE, MOVER, BOX };

	bool side_collision = false;
	bool up_collision = false;
	bool down_collision = false;
	bool down_walkable = false;
	Vector3 position{0, 0, 0};
	Ground ground = NONE;
};

class Mover {
public:
	static constexpr int MARKER = static_cast<int>(0xC0FE81E1u);
	static constexpr unsigned NO_EVENT = 0xFFFFFFFFu;
	static constexpr float SKIN = 0.05f;
	// Pairs of overlapping movers part at most this fast, in metres a second.
	static constexpr float MAX_OVERLAP_RECOVER = 4.0f;

	// Fatal when the description's collision filter is not among the physics
	// properties' filters; where reports return, the mover collides with nothing.
	explicit Mover(const MoverInit& init);
	~Mover();

	// Sweeps by delta plus the accumulator; delta_time has no effect. A delta
	// that is not finite is refused: the mover stays where it is.
	void move(const Vector3& delta, float delta_time);
	// Whether a capsule of the description with its foot at pos, shrunk by
	// 0.101 on every side, overlaps nothing of its collision filter.
	static bool fits_at(PhysicsWorld& world, const MoverDesc& desc, const Vector3& pos);
	// Adds the pushes that part overlapping movers to their accumulators.
	static void separate_overlapping(Mover** movers, unsigned n, float dt);

	const CollisionFilter& collision_filter() const { return _collision_filter; }
	void set_collision_filter(const CollisionFilter& filter);
	float max_slope_angle() const;
	void set_max_slope_angle(float radians);
	float slope_limit() const;
	// Inner radius plus skin.
	float radius() const;
	float inner_radius() const;
	// Between the centres of the capsule's end spheres.
	float segment_length() const;
	void debug_draw(LineObject& lines) const;
	// The actor stood on after the last move; null once it is released.
	ActorConnector* last_down_actor() const;

	int marker() const { return _marker; }
	PhysicsWorld& world() { return *_world; }
	Unit* unit() const { return _unit; }
	const Vector3& position() const { return _position; }
	Vector3 center_position() const;
	// Drops the pending pushes; the last move's state stays.
	void set_position(const Vector3& position);
	const Vector3& accumulator() const { return _accumulator; }
	void add_movement(const Vector3& v);
	bool standing() const { return _standing; }
	unsigned standing_frames() const { return _standing_frames; }
	unsigned flying_frames() const { return _flying_frames; }
	const MoverMoveResult& last_move_result() const { return _last_move_result; }
	unsigned& on_actor_hit() { return _on_actor_hit; }
	unsigned& on_mover_hit() { return _on_mover_hit; }

	Mover(const Mover&) = delete;
	Mover& operator=(const Mover&) = delete;

private:
	int _marker;
	PhysicsWorld* _world;
	platform::physics::Scene* _scene;
	// The world's, which holds the controller.
	Allocator* _allocator;
	cct::MoverController* _controller;
	Unit* _unit;
	CollisionFilter _collision_filter;
	unsigned _on_actor_hit;
	unsigned _on_mover_hit;
	Vector3 _position;
	Vector3 _accumulator;
	MoverMoveResult _last_move_result;
	bool _standing;
	unsigned _standing_frames;
	unsigned _flying_frames;
	unsigned _static_world_version;
	ActorConnectorReference _last_down_actor;
};

// The empty reference is {null, 0xFFFFFFFF}.
struct MoverReference {
	Mover* mover = nullptr;
	unsigned id = 0xFFFFFFFFu;
};

// A physics world's movers: fixed addresses in buckets of 1024, released
// slots reused last-released first, references that read null once their
// mover is released, and the live movers in the order they were created.
class MoverCollection {
public:
	static constexpr unsigned BUCKET_SIZE = ConnectorCollection<Mover, MoverReference>::BUCKET_SIZE;

	explicit MoverCollection(Allocator& a) : _slots(a), _movers(a) {}

	Mover* make_new(const MoverInit& init)
	{
		Mover* m = _slots.make_new(init);
		_movers.push_back(m);
		return m;
	}
	void make_delete(Mover* m)
	{
		if (!m)
			return;
		for (unsigned i = 0; i < _movers.size(); ++i)
			if (_movers[i] == m) {
				for (unsigned j = i + 1; j < _movers.size(); ++j)
					_movers[j - 1] = _movers[j];
				_movers.pop_back();
				break;
			}
		_slots.make_delete(m);
	}
	MoverReference reference(Mover* m) { return _slots.reference(m); }
	Mover* dereference(const MoverReference& r) const { return _slots.dereference(r); }
	bool is_live(const Mover* m) const { return _slots.is_live(m); }
	// Whether p is the start of a slot of the collection, live or not.
	bool holds(const void* p) const { return _slots.holds(p); }
	// The live movers, in creation order.
	Mover** movers() { return _movers.begin(); }
	unsigned num_movers() const { return _movers.size(); }
	unsigned size() const { return _movers.size(); }
	template <class F>
	void for_each(F&& f)
	{
		for (unsigned i = 0; i < _movers.size(); ++i)
			f(_movers[i]);
	}

	MoverCollection(const MoverCollection&) = delete;
	MoverCollection& operator=(const MoverCollection&) = delete;

private:
	ConnectorCollection<Mover, MoverReference> _slots;
	Vector<Mover*> _movers;
};

}  // namespace kelvaron
