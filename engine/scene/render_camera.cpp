#include "engine/scene/render_camera.h"

#include "engine/scene/camera.h"
#include "engine/scene/camera_frustum.h"

#include <cmath>
#include <cstring>

namespace kelvaron {

uint32_t RenderCamera::TYPE = RenderObject::NOT_INITIALIZED;

// Before the first update the matrices are the identity, so the first update's
// "last" view and projection are too.
RenderCamera::RenderCamera(Camera& camera)
    : RenderCamera(camera.camera_data(), matrix4x4_identity())
{
	const SceneGraphHandle& node = camera.node();
	_node = RenderSceneGraph::Handle(node.index(),
	                                 node.valid() ? node.scene_graph().render_handle : RenderStateObject::NOT_INITIALIZED);
}

RenderCamera::RenderCamera(const CameraData& camera_data, const Matrix4x4& world)
    : RenderObject(TYPE), _camera_data(camera_data), _view(matrix4x4_identity()), _projection(matrix4x4_identity()), _world(world),
      _last_view(matrix4x4_identity()), _last_projection(matrix4x4_identity()),
      _frustum(create_camera_frustum(matrix4x4_identity())), _aspect(1.0f), _width(0.0f), _height(0.0f),
      _post_projection_transform(matrix4x4_identity())
{
}

void RenderCamera::update(unsigned message, const RenderStatePackageHeader* package)
{
	switch (message) {
	case Camera::CAMERA_DATA:
		memcpy(&_camera_data, &reinterpret_cast<const Camera::CameraDataPackage*>(package)->camera_data,
		       sizeof(_camera_data));
		break;
	case Camera::POST_PROJECTION_TRANSFORM:
		memcpy(&_post_projection_transform,
		       &reinterpret_cast<const Camera::PostProjectionTransformPackage*>(package)->transform,
		       sizeof(_post_projection_transform));
		break;
	default:
		break;
	}
}

void RenderCamera::update(float width, float height, float aspect)
{
	_last_view = _view;
	_last_projection = _projection;
	_width = width;
	_height = height;
	_aspect = aspect == -1.0f ? width / height : aspect;
	if (_node.index() != -1)
		_world = _node.world();
	// The world matrix is taken to be rigid: the inverse is the transposed block.
	_view = orthogonal_translation_inverse(_world);
	if (_camera_data.type == CameraData::PERSPECTIVE_PROJECTION)
		calc_perspective_projection(_aspect);
	else
		calc_orthographic_projection(_aspect);
	_projection = _projection * _post_projection_transform;
	_frustum = create_camera_frustum(_view * _projection);
}

// Clip x = x / (t a), clip y = z / t, clip z = q (y - near), clip w = y.
void RenderCamera::calc_perspective_projection(float aspect_ratio)
{
	const float t = std::tan(_camera_data.vertical_fov / 2.0f);
	const float q = _camera_data.far_range / (_camera_data.far_range - _camera_data.near_range);
	_projection = matrix4x4_zero();
	element(_projection, 0, 0) = (1.0f / t) / aspect_ratio;
	element(_projection, 2, 1) = 1.0f / t;
	element(_projection, 1, 2) = q;
	element(_projection, 1, 3) = 1.0f;
	element(_projection, 3, 2) = -q * _camera_data.near_range;
}

// Visible x from min_x * aspect to max_x * aspect, z from min_z to max_z.
void RenderCamera::calc_orthographic_projection(float aspect)
{
	const CameraData& c = _camera_data;
	_projection = matrix4x4_zero();
	element(_projection, 0, 0) = (2.0f / (c.max_x - c.min_x)) / aspect;
	element(_projection, 2, 1) = 2.0f / (c.max_z - c.min_z);
	element(_projection, 1, 2) = 1.0f / (c.far_range - c.near_range);
	element(_projection, 3, 0) = -(c.max_x + c.min_x) / (c.max_x - c.min_x);
	element(_projection, 3, 1) = -(c.max_z + c.min_z) / (c.max_z - c.min_z);
	element(_projection, 3, 2) = -c.near_range / (c.far_range - c.near_range);
	element(_projection, 3, 3) = 1.0f;
}

}  // namespace kelvaron
