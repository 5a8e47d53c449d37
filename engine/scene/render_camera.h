#pragma once
// The render-side half of a camera: each time a view is rendered it takes the
// node's world matrix, derives the view matrix, builds the projection (with an
// optional post-projection transform) and the frustum planes that culling uses.
// Shadow and capture code build render cameras without a node.

#include "engine/renderer/render_object.h"
#include "engine/scene/camera_data.h"
#include "engine/scene/render_scene_graph.h"
#include "foundation/math/matrix4x4.h"

namespace kelvaron {

class Camera;

class RenderCamera : public RenderObject {
public:
	static uint32_t TYPE;

	// The twin of a main-thread camera, following its node.
	explicit RenderCamera(Camera& camera);
	// A camera without a node, at `world`.
	RenderCamera(const CameraData& camera_data, const Matrix4x4& world);
	~RenderCamera() override = default;

	// Applies a camera's state package; other kinds are ignored.
	void update(unsigned message, const RenderStatePackageHeader* package) override;

	// Recomputes view, projection and frustum for a target of the given size;
	// an aspect of -1 means width / height.
	void update(float width, float height, float aspect);

	void set_world(const Matrix4x4& m) { _world = m; }
	const Matrix4x4& world() const { return _world; }
	const CameraData& camera_data() const { return _camera_data; }
	const Matrix4x4& view() const { return _view; }
	const Matrix4x4& projection() const { return _projection; }
	const Matrix4x4& last_view() const { return _last_view; }
	const Matrix4x4& last_projection() const { return _last_projection; }
	const CameraFrustum& frustum() const { return _frustum; }
	float aspect() const { return _aspect; }
	float width() const { return _width; }
	float height() const { return _height; }
	RenderSceneGraph::Handle& node() { return _node; }
	void set_post_projection_transform(const Matrix4x4& m) { _post_projection_transform = m; }

	void calc_perspective_projection(float aspect_ratio);
	void calc_orthographic_projection(float aspect);

protected:
	RenderSceneGraph::Handle _node;
	CameraData _camera_data;
	Matrix4x4 _view;
	Matrix4x4 _projection;
	Matrix4x4 _world;
	Matrix4x4 _last_view;
	Matrix4x4 _last_projection;
	CameraFrustum _frustum;
	float _aspect;
	float _width;
	float _height;
	Matrix4x4 _post_projection_transform;
};

}  // namespace kelvaron
