#pragma once
// Actors: a rigid actor is one body of the rigid-body library. An actor of one
// shape that sits at the body's origin gives the body that shape itself; any
// other actor gives it a compound of one child per kit shape. Either way each
// kit shape keeps its own flags, filter data and materials. A pose given to or
// read from an actor is the actor's own frame; for a body the library moves the
// centre of mass, which sits at the body's centre-of-mass local pose in that
// frame.

#include "platform/physics/base.h"
#include "platform/physics/geometry.h"
#include "platform/physics/kit_support.h"
#include "platform/physics/math.h"
#include "platform/physics/scene_query.h"

class btCompoundShape;
class btRigidBody;
class btTransform;

namespace platform::physics {

class Collection;
class Constraint;
class Material;
class Physics;
class Scene;
class Shape;

namespace detail {
class ActorPair;
class SceneWorld;
}  // namespace detail

struct ActorType {
	enum Enum : int { RIGID_STATIC = 0, RIGID_DYNAMIC = 1 };
};

struct ActorFlag {
	enum Enum : uint8_t {
		VISUALIZATION = 0x1,
		DISABLE_GRAVITY = 0x2,
		// The actor's falling asleep and waking up reach the event callback.
		SEND_SLEEP_NOTIFIES = 0x4,
	};
};
using ActorFlags = uint8_t;

class Actor : public Base {
public:
	static bool is_kind_of(ConcreteType::Enum t)
	{
		return t == ConcreteType::RIGID_STATIC || t == ConcreteType::RIGID_DYNAMIC;
	}

	// The scene the actor is in (writes kept during a step are not seen yet).
	Scene* get_scene() const { return _scene; }
	ActorType::Enum get_type() const;
	void set_actor_flag(ActorFlag::Enum flag, bool value);
	void set_actor_flags(ActorFlags flags);
	ActorFlags get_actor_flags() const { return _actor_flags; }
	// World bounds of the actor's shapes.
	Bounds3 get_world_bounds() const;

	void* user_data = nullptr;

protected:
	Actor(ConcreteType::Enum type, Physics& physics);

	Physics& _physics;
	Scene* _scene = nullptr;
	ActorFlags _actor_flags = ActorFlag::VISUALIZATION;

	friend class Scene;
	friend class detail::SceneWorld;
	virtual void apply_actor_flags() = 0;
};

class RigidActor : public Actor {
public:
	static bool is_kind_of(ConcreteType::Enum t) { return Actor::is_kind_of(t); }

	// Takes the actor out of its scene and destroys it with its shapes.
	void release() override;
	~RigidActor() override;

	Transform get_global_pose() const;
	// A pose that is not valid is reported as an invalid parameter and not applied.
	void set_global_pose(const Transform& pose, bool autowake = true);

	// A new shape of the geometry with its materials (one, or one per material
	// index a mesh or height field uses) at local_pose in the actor's frame; it
	// simulates and answers scene queries. Null, reported as an invalid
	// parameter, for a geometry or pose that is not valid or no material.
	Shape* create_shape(const Geometry& geometry, Material* const* materials, uint16_t material_count,
	                    const Transform& local_pose = Transform());
	Shape* create_shape(const Geometry& geometry, Material& material, const Transform& local_pose = Transform());
	uint32_t get_nb_shapes() const { return _shapes.size(); }
	uint32_t get_shapes(Shape** buffer, uint32_t buffer_size, uint32_t start = 0) const;
	// The constraints (joints) that hold the actor.
	uint32_t get_nb_constraints() const { return _constraints.size(); }
	uint32_t get_constraints(Constraint** buffer, uint32_t buffer_size, uint32_t start = 0) const;

	// Kit-internal.
	btRigidBody& body() const { return *_body; }
	// Where the shape sits in the body's frame.
	btTransform shape_in_body(const Shape& shape) const;
	Shape* shape_at(uint32_t i) const { return _shapes[i]; }
	// The actor's frame relative to the body's (the inverse of the
	// centre-of-mass local pose).
	const Transform& body_to_actor() const { return _body_to_actor; }
	void attach_shape(Shape& shape);
	void detach_shape(Shape& shape);
	// The shape's geometry or local pose changed.
	void refresh_shape(Shape& shape);
	void refresh_bounds();
	bool is_dynamic_body() const;
	bool is_kinematic_body() const;
	detail::KitArray<detail::ActorPair*>& pairs() { return _pairs; }
	detail::KitArray<Constraint*>& constraints() { return _constraints; }
	// The actor entered or left a scene: its constraints follow.
	void refresh_constraints();
	// The collection that made the actor, told when it goes.
	Collection* collection = nullptr;
	// The body responds to contacts when it has a simulation shape.
	void refresh_response();

protected:
	RigidActor(ConcreteType::Enum type, Physics& physics, const Transform& pose, float mass);
	void apply_actor_flags() override;
	void set_body_to_actor(const Transform& body_to_actor);
	// Gives the body its one shape or the compound of its shapes, whichever
	// the shapes and their poses now call for, and its new bounds.
	void refresh_layout();

	btRigidBody* _body = nullptr;
	// Null while the body carries its one shape itself (or, with no shapes,
	// an empty shape shared by every such body).
	btCompoundShape* _compound = nullptr;
	Transform _body_to_actor;
	// Its inverse, the centre-of-mass local pose, and whether both are the
	// identity (the body's frame is the actor's, as for most actors).
	Transform _actor_to_body;
	bool _centred = true;
	detail::KitSmallArray<Shape*, 1> _shapes;
	detail::KitArray<detail::ActorPair*> _pairs;
	detail::KitArray<Constraint*> _constraints;

private:
	friend class Physics;
	friend class Scene;
	friend class detail::SceneWorld;
	uint32_t _physics_index = 0;
	uint32_t _scene_index = 0;
	// The sleep state the event callback last heard of.
	bool _reported_awake = true;
	// The body left the simulation and that was reported; it is reported
	// again only after it simulates once more.
	bool _reported_lost = false;
};

class RigidStatic final : public RigidActor {
public:
	static bool is_kind_of(ConcreteType::Enum t) { return t == ConcreteType::RIGID_STATIC; }
	RigidStatic(Physics& physics, const Transform& pose);
};

namespace shape_ext {
// The shape's pose in the world: its actor's pose times its local pose.
Transform get_global_pose(const Shape& shape);
Bounds3 get_world_bounds(const Shape& shape);
// The ray (world space) against the shape's geometry alone, placed at
// shape_pose or where the shape is: its flags, filter data and scene do not
// matter. Writes the nearest hit to hits[0] (the fields output_flags ask for)
// and answers 1, or answers 0. Rays are met as scene queries meet them
// (scene_query.h).
uint32_t raycast(const Shape& shape, const Vec3& origin, const Vec3& unit_dir, float max_distance,
                 SceneQueryFlags output_flags, uint32_t max_hits, RaycastHit* hits, bool first_hit = false,
                 const Transform* shape_pose = nullptr);
}  // namespace shape_ext

}  // namespace platform::physics
