#pragma once
// The kit-independent recipe of one rigid actor: its actor template, its shapes
// (dimensions, material, shape template, pose in the actor's frame) and the
// flow events its contacts and triggers raise. A short-lived value: filled,
// handed to the world's create_actor, then destroyed.

#include "engine/physics/physics_properties.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector3.h"

namespace kelvaron {

class ActorComponent;
class ActorResource;

class ActorDesc {
public:
	enum ShapeType {
		SPHERE_SHAPE = 0,
		BOX_SHAPE = 1,
		CAPSULE_SHAPE = 2,
		MESH_SHAPE = 3,
		CONVEX_SHAPE = 4,
		HEIGHT_FIELD_SHAPE = 5,
		PLANE_SHAPE = 6
	};

	// Lengths in metres, before the actor's scale.
	struct SphereShape {
		float radius;
	};
	// Half extents along the shape's x, y and z: half the box's size.
	struct BoxShape {
		Vector3 radius;
	};
	// `height` is the cylinder between the two cap centres, along local x.
	struct CapsuleShape {
		float radius;
		float height;
	};
	// Kit objects are borrowed from the resource the shape comes from.
	struct MeshShape {
		void* mesh;
	};
	struct ConvexShape {
		void* mesh;
	};
	struct HeightFieldShape {
		void* height_field;
		unsigned columns;
		unsigned rows;
		float height_scale;
		float row_scale;
		float column_scale;
		bool multiple_materials;
	};
	// A unit normal in the shape's frame; the plane passes through its origin.
	struct PlaneShape {
		Vector3 normal;
	};

	struct Shape {
		Shape();

		int type;
		union {
			SphereShape sphere;
			BoxShape box;
			CapsuleShape capsule;
			MeshShape mesh;
			ConvexShape convex;
			HeightFieldShape height_field;
			PlaneShape plane;
		};
		MaterialProperties material;
		ShapeProperties shape;
		Matrix4x4 local_tm;
		IdString32 shape_node;
	};

	explicit ActorDesc(Allocator& a);

	ActorProperties& actor() { return _actor; }
	const ActorProperties& actor() const { return _actor; }

	// Each appends a shape at the actor's origin and returns its index.
	int add_sphere(float radius, const MaterialProperties& material, const ShapeProperties& shape);
	int add_box(const Vector3& radius, const MaterialProperties& material, const ShapeProperties& shape);
	int add_capsule(float radius, float height, const MaterialProperties& material, const ShapeProperties& shape);
	int add_plane(const Vector3& normal, const MaterialProperties& material, const ShapeProperties& shape);

	unsigned num_shapes() const { return _shapes.size(); }
	const Shape& shape(unsigned i) const { return _shapes[i]; }
	// To place or adjust a shape after adding it.
	Shape& shape(unsigned i) { return _shapes[i]; }

	bool _enabled;
	unsigned _on_start_touch;
	unsigned _on_stay_touching;
	unsigned _on_end_touch;
	unsigned _on_trigger_enter;
	unsigned _on_trigger_leave;
	unsigned _on_trigger_stay;

	ActorDesc(const ActorDesc&) = delete;
	ActorDesc& operator=(const ActorDesc&) = delete;

private:
	// Record readers fill the shape list and the template themselves.
	friend class ActorResource;
	friend class ActorComponent;

	int add(const Shape& s);

	Vector<Shape> _shapes;
	ActorProperties _actor;
};

}  // namespace kelvaron
