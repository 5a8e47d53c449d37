#pragma once
// A camera on a scene-graph node: the main-thread half that holds the
// projection's description and sends it to its render-side half (RenderCamera)
// as state packages.

#include "engine/renderer/render_object.h"
#include "engine/scene/camera_data.h"
#include "engine/scene/scene_graph.h"
#include "foundation/collection/dynamic_data.h"
#include "foundation/collection/id_string.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class InputArchive;

class Camera : public RenderStateObject {
public:
	// Held while the camera lives, so that code given an untyped pointer can check it.
	static constexpr unsigned CAMERA_MARKER = 0x967D35E4u;

	// State packages: the package type is the kind.
	enum PackageKind : unsigned { CAMERA_DATA = 0, POST_PROJECTION_TRANSFORM = 1 };
	struct CameraDataPackage {
		RenderStatePackageHeader header;
		CameraData camera_data;
	};
	struct PostProjectionTransformPackage {
		RenderStatePackageHeader header;
		Matrix4x4 transform;
	};

	// Bytes of the camera record in unit resources.
	static constexpr unsigned RECORD_BYTES = 24;

	explicit Camera(Allocator& a);
	// A per-unit copy of a template camera; it has no render-side half yet.
	Camera(Allocator& a, const Camera& mold);
	~Camera();

	const CameraData& camera_data() const { return _camera_data; }
	void set_camera_data(const CameraData& cd);
	float near_range() const { return _camera_data.near_range; }
	void set_near_range(float near_range);
	float far_range() const { return _camera_data.far_range; }
	void set_far_range(float far_range);
	float vertical_fov() const { return _camera_data.vertical_fov; }
	void set_vertical_fov(float fov);
	CameraData::ProjectionType projection_type() const { return _camera_data.type; }
	void set_projection_type(CameraData::ProjectionType type);
	void orthographic_view(float& min_x, float& max_x, float& min_z, float& max_z);
	void set_orthographic_view(float min_x, float max_x, float min_z, float max_z);
	// Sent only: the main-thread camera does not keep the matrix.
	void set_post_projection_transform(const Matrix4x4& transform);

	const Matrix4x4& world() { return _node.world(); }
	SceneGraphHandle& node() { return _node; }
	const SceneGraphHandle& node() const { return _node; }
	void set_scene_graph(SceneGraph& sg) { _node.set_scene_graph(sg); }
	IdString32 name() const { return _name; }
	DynamicData& dynamic_data() { return _dynamic_data; }

	// Sends the description to the render-side half.
	void dispatch_reflection();
	// Reads name, node index, near and far ranges, field of view and projection type.
	void serialize(InputArchive& a);

	Camera(const Camera&) = delete;
	Camera& operator=(const Camera&) = delete;

private:
	TraceAllocator _allocator;
	SceneGraphHandle _node;
	CameraData _camera_data;
	IdString32 _name;
	DynamicData _dynamic_data;
};

}  // namespace kelvaron
