#pragma once
// One physics actor of a unit resource as the data compiler stores it: its
// name, actor template, the node it follows, its shapes with their templates,
// materials, poses and cooked collision data, the flow events its contacts
// raise and whether it is made with the unit. The cooked kit objects of its
// shapes live between create_resources and release_resources.

#include "engine/physics/actor_desc.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"

namespace kelvaron {

class InputArchive;
class PhysicsSDK;

class ActorResource {
public:
	// Bytes of the smallest record (no shapes) and of the smallest shape (a
	// mesh without cooked data), for checking counts before reading.
	static constexpr unsigned RECORD_BYTES = 45;
	static constexpr unsigned SHAPE_BYTES = 84;

	struct Shape {
		explicit Shape(Allocator& a);

		int type;
		// Mesh, convex and height-field shapes keep their kit object in the
		// union's first word: null until created and after release.
		union {
			void* shape;
			ActorDesc::SphereShape sphere;
			ActorDesc::BoxShape box;
			ActorDesc::CapsuleShape capsule;
			ActorDesc::HeightFieldShape height_field;
		};
		IdString32 material;
		IdString32 shape_template;
		Matrix4x4 local_tm;
		// Cooked kit data; emptied once the kit object exists.
		Array<char> shape_data;
		IdString32 shape_node;

		// False (after the report) for a shape the data cannot hold.
		bool serialize(InputArchive& a);
	};

	explicit ActorResource(Allocator& a);
	~ActorResource();

	IdString32 name() const { return _name; }
	IdString32 node() const { return _node; }
	IdString32 actor_template() const { return _actor_template; }
	float mass() const { return _mass; }
	bool is_enabled() const { return _enabled; }
	unsigned num_shapes() const { return _shapes.size(); }
	const Shape& shape(unsigned i) const { return *_shapes[i]; }
	const IdString32& shape_template(unsigned shape_index) const;
	const IdString32& shape_node(unsigned shape_index) const;
	// Whether the actor template in the global physics properties is dynamic.
	bool is_dynamic() const;

	// A record whose shapes could not be read (after the report).
	bool broken() const { return _broken; }

	// Makes the cooked kit objects of mesh, convex and height-field shapes and
	// drops their cooked bytes; an object the kit refuses stays null.
	void create_resources(PhysicsSDK& sdk);
	// Releases the kit objects made; a second call does nothing.
	void release_resources(PhysicsSDK& sdk);

	// Appends the record's shapes to `desc` and sets its actor template, flow
	// events and enabled flag; a record mass other than 0 replaces the template's.
	void make_actor_desc(ActorDesc& desc) const;

	void serialize(InputArchive& a);

	ActorResource(const ActorResource&) = delete;
	ActorResource& operator=(const ActorResource&) = delete;

private:
	Allocator& _allocator;
	IdString32 _name;
	IdString32 _actor_template;
	IdString32 _node;
	float _mass;
	// Each shape holds an array of its own: kept by pointer so that the list
	// can grow without copying them.
	Vector<Shape*> _shapes;
	unsigned _on_start_touch;
	unsigned _on_stay_touching;
	unsigned _on_end_touch;
	unsigned _on_trigger_enter;
	unsigned _on_trigger_leave;
	unsigned _on_trigger_stay;
	bool _enabled;
	bool _broken;
};

// Whether each new shape of an actor starts as a trigger, a simulation shape or
// a scene-query shape and whether it responds to collisions. The actor made
// with one owns it and asks again when collision or queries come back on.
class IInitialShapeState {
public:
	virtual ~IInitialShapeState() {}
	virtual bool is_trigger_shape(unsigned shape_index) const = 0;
	virtual bool is_simulation_shape(unsigned shape_index) const = 0;
	virtual bool is_scene_query_shape(unsigned shape_index) const = 0;
	virtual bool is_collision_response_enabled(unsigned shape_index) const = 0;
};

namespace actor_resource {

// Answers from the shape templates the actor record names, looked up in the
// global physics properties.
class InitialShapeState : public IInitialShapeState {
public:
	explicit InitialShapeState(const ActorResource& resource) : _resource(resource) {}
	bool is_trigger_shape(unsigned shape_index) const override;
	bool is_simulation_shape(unsigned shape_index) const override;
	bool is_scene_query_shape(unsigned shape_index) const override;
	bool is_collision_response_enabled(unsigned shape_index) const override;

private:
	const ShapeProperties& properties(unsigned shape_index) const;
	const ActorResource& _resource;
};

}  // namespace actor_resource

// The same answer for every shape, from one shape template's flag word.
class ShapeFlagsInitialShapeState : public IInitialShapeState {
public:
	explicit ShapeFlagsInitialShapeState(unsigned shape_flags) : _shape_flags(shape_flags) {}
	bool is_trigger_shape(unsigned) const override;
	bool is_simulation_shape(unsigned) const override;
	bool is_scene_query_shape(unsigned) const override;
	bool is_collision_response_enabled(unsigned) const override;

private:
	unsigned _shape_flags;
};

// Every shape simulates, responds and answers queries.
class DefaultInitialShapeState : public IInitialShapeState {
public:
	bool is_trigger_shape(unsigned) const override { return false; }
	bool is_simulation_shape(unsigned) const override { return true; }
	bool is_scene_query_shape(unsigned) const override { return true; }
	bool is_collision_response_enabled(unsigned) const override { return true; }
};

}  // namespace kelvaron
