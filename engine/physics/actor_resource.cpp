/*
 * Carries an actor record from archive bytes to an ActorDesc, and answers how its shapes start
 * out. serialize reads the shapes with their cooked bytes, create_resources turns those bytes into
 * kit objects, and make_actor_desc copies the result, with templates looked up in the global
 * physics properties. release_resources has to run before the record is destroyed, and after it no
 * desc made from the record may still be used, since descs borrow the kit pointers. The
 * initial-state classes at the end derive their answers from shape template flags.
 */
#include "engine/physics/actor_resource.h"

#include "engine/physics/physics_properties.h"
#include "engine/physics/physx/physics_sdk.h"
#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"

#include <cstdint>
#include <cstring>

namespace kelvaron {

namespace actor_resource_internal {

bool has_kit_object(int type)
{
	// For the other kinds the union holds dimensions, so reading its `shape` pointer there would
	// take a radius for an address. Test the type first.
	return type == ActorDesc::MESH_SHAPE || type == ActorDesc::CONVEX_SHAPE || type == ActorDesc::HEIGHT_FIELD_SHAPE;
}

}  // namespace actor_resource_internal

using namespace actor_resource_internal;

ActorResource::Shape::Shape(Allocator& a) : type(ActorDesc::SPHERE_SHAPE), local_tm(matrix4x4_identity()), shape_data(a)
{
	// Clears the whole union through its largest member; the null pointer is what lets
	// release_resources skip objects that were not made.
	memset(static_cast<void*>(&height_field), 0, sizeof(height_field));
}

bool ActorResource::Shape::serialize(InputArchive& a)
{
	unsigned size = 0;
	a & type & material & shape_template & local_tm & size;
	// The size comes from the data, so it is checked before it sizes the array.
	if (!a.check_count(size, 1))
		return false;
	shape_data.resize(size);
	a.read(shape_data.begin(), size);
	a & shape_node;
	switch (type) {
	case ActorDesc::SPHERE_SHAPE:
		a & sphere.radius;
		return true;
	case ActorDesc::BOX_SHAPE:
		a & box.radius;
		return true;
	case ActorDesc::CAPSULE_SHAPE:
		a & capsule.radius & capsule.height;
		return true;
	case ActorDesc::MESH_SHAPE:
	case ActorDesc::CONVEX_SHAPE:
		return true;
	case ActorDesc::HEIGHT_FIELD_SHAPE: {
		ActorDesc::HeightFieldShape& h = height_field;
		a & h.rows & h.columns & h.height_scale & h.row_scale & h.column_scale & h.multiple_materials;
		// The kit reads rows x columns samples of 4 bytes from the cooked data.
		const bool fits = h.rows >= 2 && h.columns >= 2 &&
		                  static_cast<uint64_t>(h.rows) * h.columns * 4 <= static_cast<uint64_t>(size);
		KV_ASSERT_TEXT(fits, "rows >= 2 && columns >= 2 && rows * columns * 4 <= shape_data.size()",
		               "Height field of %u x %u samples in %u bytes of cooked data", h.rows, h.columns, size);
		// 3 rows by 5 columns need 3 * 5 * 4 = 60 bytes, so 59 bytes of cooked data refuse the
		// shape and break the record.
		return fits;
	}
	default:
		// Planes are made at run time only; unit data never holds one.
		KV_ERROR("%s", "");
		// How many bytes of dimensions follow depends on the type, so after an unknown one the
		// next shape could not be found.
		return false;
	}
}

ActorResource::ActorResource(Allocator& a)
    : _allocator(a), _mass(0.0f), _shapes(a), _on_start_touch(0xFFFFFFFFu), _on_stay_touching(0xFFFFFFFFu),
      _on_end_touch(0xFFFFFFFFu), _on_trigger_enter(0xFFFFFFFFu), _on_trigger_leave(0xFFFFFFFFu),
      _on_trigger_stay(0xFFFFFFFFu), _enabled(true), _broken(false)
{
}

ActorResource::~ActorResource()
{
	// Frees the shape records only. Kit objects need the PhysicsSDK to be released, which a
	// destructor does not get.
	for (Shape* s : _shapes)
		_allocator.make_delete(s);
}

const IdString32& ActorResource::shape_template(unsigned shape_index) const
{
	KV_ASSERT_TEXT(shape_index < _shapes.size(), "shape_index < _shapes.size()", "");
	// Static because a reference is returned and has to outlive the call.
	static const IdString32 none;
	return shape_index < _shapes.size() ? _shapes[shape_index]->shape_template : none;
}

const IdString32& ActorResource::shape_node(unsigned shape_index) const
{
	KV_ASSERT_TEXT(shape_index < _shapes.size(), "shape_index < _shapes.size()", "");
	static const IdString32 none;
	return shape_index < _shapes.size() ? _shapes[shape_index]->shape_node : none;
}

bool ActorResource::is_dynamic() const
{
	return physics_properties::global().actor_properties(_actor_template).flag(ActorProperties::DYNAMIC);
}

void ActorResource::serialize(InputArchive& a)
{
	unsigned n = 0;
	a & _name & _actor_template & _node & _mass & n;
	// SHAPE_BYTES is 84: type, material, template, data size and node at 4 bytes each, plus 64 for
	// the pose. Checking first keeps a corrupt count from driving the reserve and the loop.
	if (!a.check_count(n, SHAPE_BYTES)) {
		_broken = true;
		return;
	}
	_shapes.reserve(n);
	for (unsigned i = 0; i < n; ++i) {
		Shape* s = _allocator.make_new<Shape>(_allocator);
		// Listed before it is read, so the destructor also frees a shape whose reading fails.
		_shapes.push_back(s);
		if (!s->serialize(a)) {
			_broken = true;
			// The half-read shape stays in the list and the flow events keep their constructor
			// values. create_resources and make_actor_desc do not look at _broken, so callers
			// check broken() first.
			return;
		}
	}
	a & _on_start_touch & _on_stay_touching & _on_end_touch & _on_trigger_enter & _on_trigger_leave &
	    _on_trigger_stay & _enabled;
}

void ActorResource::create_resources(PhysicsSDK& sdk)
{
	// Meant to run once per record: the cooked bytes are dropped afterwards, and a second pass
	// would overwrite the pointers that release_resources needs.
	for (unsigned i = 0; i < _shapes.size(); ++i) {
		Shape& s = *_shapes[i];
		if (!has_kit_object(s.type))
			continue;
		const unsigned size = s.shape_data.size();
		if (s.type == ActorDesc::MESH_SHAPE)
			s.shape = sdk.create_mesh(s.shape_data.begin(), size);
		else if (s.type == ActorDesc::CONVEX_SHAPE)
			s.shape = sdk.create_convex(s.shape_data.begin(), size);
		else
			s.height_field.height_field =
			    sdk.create_height_field(s.shape_data.begin(), size, s.height_field.rows, s.height_field.columns);
		// A refused object stays null: the kit has reported why, and an actor
		// made from the record later stops at the shape the kit cannot make.
		s.shape_data.reset();
	}
}

void ActorResource::release_resources(PhysicsSDK& sdk)
{
	for (Shape* s : _shapes) {
		// The type test must come first, as the pointer is meaningless for spheres, boxes and
		// capsules. For a height field, `shape` reads the same first word that create_resources
		// set through height_field.height_field.
		if (!has_kit_object(s->type) || s->shape == nullptr)
			continue;
		if (s->type == ActorDesc::MESH_SHAPE)
			sdk.release_mesh(s->shape);
		else if (s->type == ActorDesc::CONVEX_SHAPE)
			sdk.release_convex(s->shape);
		else
			sdk.release_height_field(s->shape);
		s->shape = nullptr;
	}
}

void ActorResource::make_actor_desc(ActorDesc& desc) const
{
	const PhysicsProperties& properties = physics_properties::global();
	// Replaces the whole template, so the record's own mass can only be applied after this.
	desc._actor = properties.actor_properties(_actor_template);
	for (const Shape* r : _shapes) {
		ActorDesc::Shape s;
		s.type = r->type;
		s.material = properties.material_properties(r->material);
		s.shape = properties.shape_properties(r->shape_template);
		s.local_tm = r->local_tm;
		s.shape_node = r->shape_node;
		switch (r->type) {
		case ActorDesc::SPHERE_SHAPE:
			s.sphere = r->sphere;
			break;
		case ActorDesc::BOX_SHAPE:
			s.box = r->box;
			break;
		case ActorDesc::CAPSULE_SHAPE:
			s.capsule = r->capsule;
			break;
		case ActorDesc::MESH_SHAPE:
			s.mesh.mesh = r->shape;
			break;
		case ActorDesc::CONVEX_SHAPE:
			s.convex.mesh = r->shape;
			break;
		case ActorDesc::HEIGHT_FIELD_SHAPE:
			s.height_field = r->height_field;
			break;
		default:
			KV_ERROR("%s", "");
			// Continues the loop over shapes, skipping desc.add. Later shapes then move down: with
			// shape 1 skipped, shape 2 gets index 1 in an empty desc.
			continue;
		}
		desc.add(s);
	}
	desc._on_start_touch = _on_start_touch;
	desc._on_stay_touching = _on_stay_touching;
	desc._on_end_touch = _on_end_touch;
	desc._on_trigger_enter = _on_trigger_enter;
	desc._on_trigger_leave = _on_trigger_leave;
	desc._on_trigger_stay = _on_trigger_stay;
	desc._enabled = _enabled;
	// With a template mass of 10, a record mass of 0 leaves 10 and a record mass of 25 gives 25.
	if (_mass != 0.0f)
		desc._actor.mass = _mass;
}

namespace actor_resource {

const ShapeProperties& InitialShapeState::properties(unsigned shape_index) const
{
	// Looked up on each question through a reference to the record, so the record must outlive
	// this object. An index past the end yields the empty name and trips the assert below.
	const IdString32& template_name = _resource.shape_template(shape_index);
	KV_ASSERT_TEXT(template_name.nonempty(), "template_name.nonempty()", "");
	return physics_properties::global().shape_properties(template_name);
}

bool InitialShapeState::is_trigger_shape(unsigned i) const { return properties(i).flag(ShapeProperties::TRIGGER); }

bool InitialShapeState::is_simulation_shape(unsigned i) const
{
	const ShapeProperties& p = properties(i);
	// A trigger never simulates, whatever its collision flag says. Queries and response are
	// decided by their own flags alone.
	return !p.flag(ShapeProperties::TRIGGER) && !p.flag(ShapeProperties::DISABLE_COLLISION);
}

bool InitialShapeState::is_scene_query_shape(unsigned i) const
{
	return !properties(i).flag(ShapeProperties::DISABLE_SCENE_QUERIES);
}

bool InitialShapeState::is_collision_response_enabled(unsigned i) const
{
	return !properties(i).flag(ShapeProperties::DISABLE_RESPONSE);
}

}  // namespace actor_resource

namespace actor_resource_internal {

// `f` is a bit position, not a mask: with flags 5 (binary 101), position 2 gives 5 >> 2 = 1, true,
// and position 1 gives 2 & 1 = 0, false.
bool flag(unsigned flags, int f) { return (flags >> f & 1u) != 0; }

}  // namespace actor_resource_internal

bool ShapeFlagsInitialShapeState::is_trigger_shape(unsigned) const
{
	return flag(_shape_flags, ShapeProperties::TRIGGER);
}

bool ShapeFlagsInitialShapeState::is_simulation_shape(unsigned) const
{
	// Same rule as InitialShapeState::is_simulation_shape; change both together.
	return !flag(_shape_flags, ShapeProperties::TRIGGER) && !flag(_shape_flags, ShapeProperties::DISABLE_COLLISION);
}

bool ShapeFlagsInitialShapeState::is_scene_query_shape(unsigned) const
{
	return !flag(_shape_flags, ShapeProperties::DISABLE_SCENE_QUERIES);
}

bool ShapeFlagsInitialShapeState::is_collision_response_enabled(unsigned) const
{
	return !flag(_shape_flags, ShapeProperties::DISABLE_RESPONSE);
}

}  // namespace kelvaron
