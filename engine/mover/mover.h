#pragma once
// A character mover in a physics world: its unit, its position and the flow
// events raised when it hits an actor or another mover; held from outside
// through a reference {pointer, id}.
//
// This is the mover's bookkeeping half; moving and sweeping come with the
// character controller.

#include "engine/physics/connector_collection.h"
#include "foundation/math/vector3.h"

namespace kelvaron {

class LineObject;
class PhysicsWorld;
class Unit;

class Mover {
public:
	static constexpr int MARKER = static_cast<int>(0xC0FE81E1u);
	static constexpr unsigned NO_EVENT = 0xFFFFFFFFu;

	Mover(PhysicsWorld& world, Unit* unit, const Vector3& position)
	    : _marker(MARKER), _world(&world), _unit(unit), _position(position),
	      _on_actor_hit(NO_EVENT), _on_mover_hit(NO_EVENT)
	{
	}
	~Mover() { _marker = 0; }

	int marker() const { return _marker; }
	PhysicsWorld& world() { return *_world; }
	Unit* unit() const { return _unit; }
	const Vector3& position() const { return _position; }
	unsigned& on_actor_hit() { return _on_actor_hit; }
	unsigned& on_mover_hit() { return _on_mover_hit; }
	// Appends the mover's capsule and state lines: none while a mover has no
	// shape.
	void debug_draw(LineObject&) const {}

	Mover(const Mover&) = delete;
	Mover& operator=(const Mover&) = delete;

private:
	int _marker;
	PhysicsWorld* _world;
	Unit* _unit;
	Vector3 _position;
	unsigned _on_actor_hit;
	unsigned _on_mover_hit;
};

// The empty reference is {null, 0xFFFFFFFF}.
struct MoverReference {
	Mover* mover = nullptr;
	unsigned id = 0xFFFFFFFFu;
};

using MoverCollection = ConnectorCollection<Mover, MoverReference>;

}  // namespace kelvaron
