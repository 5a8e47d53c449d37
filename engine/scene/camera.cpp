/*
 * Keeps a camera's projection description on the main thread and mirrors it to the render side.
 * Setters change the stored data and then call dispatch_reflection, which writes the whole
 * description into the render package stream. While sri is null nothing is sent, but the stored
 * data still changes. The post-projection transform takes the same route without being stored, and
 * serialize fills the description without sending it.
 */
#include "engine/scene/camera.h"

#include "engine/scene/render_camera.h"
#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"
#include "foundation/utility/script_type_markers.h"

namespace kelvaron {

namespace camera_internal {

// A description to start from: the record of a unit resource carries no
// orthographic bounds, and a camera made in code has not been set yet.
CameraData default_camera_data()
{
	CameraData cd;
	cd.near_range = 0.1f;
	cd.far_range = 1000.0f;
	// In radians, about 45 degrees.
	cd.vertical_fov = 0.785398f;
	cd.min_x = -1.0f;
	cd.max_x = 1.0f;
	cd.min_z = -1.0f;
	cd.max_z = 1.0f;
	cd.type = CameraData::PERSPECTIVE_PROJECTION;
	return cd;
}

template <class Package>
Package* alloc_package(StateReflectionInterface* sri, unsigned kind)
{
	Package* p;
	sri->srs->render_package_stream(0).alloc_message(kind, &p, 0, 4);
	return p;
}

}  // namespace camera_internal

using namespace camera_internal;

// The dynamic data lives on the camera's own allocator, so _allocator has to stay declared before
// _dynamic_data in the class.
Camera::Camera(Allocator& a)
    : _allocator("Camera", a, true), _camera_data(default_camera_data()), _dynamic_data(_allocator)
{
	_marker = CAMERA_MARKER;
}

Camera::Camera(Allocator& a, const Camera& mold)
    : _allocator("Camera", a, true), _node(mold._node), _camera_data(mold._camera_data), _name(mold._name),
      _dynamic_data(_allocator)
{
	_marker = CAMERA_MARKER;
	// Assigned after being constructed on this camera's allocator, so the copy does not start out
	// on the mold's allocator.
	_dynamic_data = mold._dynamic_data;
}

// A stale pointer to this memory then no longer passes the marker check.
Camera::~Camera() { script_type_markers::clear(_marker); }

void Camera::set_camera_data(const CameraData& cd)
{
	_camera_data = cd;
	dispatch_reflection();
}

void Camera::set_near_range(float near_range)
{
	// Near and far are not compared with each other, so a caller may change the two in either
	// order.
	KV_ASSERT_TEXT(near_range != 0.f, "near_range != 0.f", "");
	_camera_data.near_range = near_range;
	dispatch_reflection();
}

void Camera::set_far_range(float far_range)
{
	KV_ASSERT_TEXT(far_range != 0.f, "far_range != 0.f", "");
	_camera_data.far_range = far_range;
	dispatch_reflection();
}

void Camera::set_vertical_fov(float fov)
{
	KV_ASSERT_TEXT(fov != 0.f, "fov != 0.f", "");
	_camera_data.vertical_fov = fov;
	dispatch_reflection();
}

void Camera::set_projection_type(CameraData::ProjectionType type)
{
	_camera_data.type = type;
	dispatch_reflection();
}

// Gives the bounds as stored, before any scaling by the aspect ratio.
void Camera::orthographic_view(float& min_x, float& max_x, float& min_z, float& max_z)
{
	min_x = _camera_data.min_x;
	max_x = _camera_data.max_x;
	min_z = _camera_data.min_z;
	max_z = _camera_data.max_z;
}

void Camera::set_orthographic_view(float min_x, float max_x, float min_z, float max_z)
{
	// Equal bounds are refused too, as a volume without width or height cannot be projected.
	KV_ASSERT(max_x > min_x, "");
	KV_ASSERT(max_z > min_z, "");
	_camera_data.min_x = min_x;
	_camera_data.max_x = max_x;
	_camera_data.min_z = min_z;
	_camera_data.max_z = max_z;
	dispatch_reflection();
}

void Camera::set_post_projection_transform(const Matrix4x4& transform)
{
	// A camera whose world does not render has no render-side half to tell.
	if (!sri)
		return;
	// Each call sends one package. dispatch_reflection does not repeat the transform, so a caller
	// that needs it again has to send it again.
	PostProjectionTransformPackage* p = alloc_package<PostProjectionTransformPackage>(sri, POST_PROJECTION_TRANSFORM);
	p->header = RenderStatePackageHeader{RenderCamera::TYPE, render_handle};
	RenderPackageStream::copy_into(p->transform, transform);
}

// Every setter sends all 32 bytes of the description. To change several values at once,
// set_camera_data needs only one package.
void Camera::dispatch_reflection()
{
	if (!sri)
		return;
	CameraDataPackage* p = alloc_package<CameraDataPackage>(sri, CAMERA_DATA);
	p->header = RenderStatePackageHeader{RenderCamera::TYPE, render_handle};
	RenderPackageStream::copy_into(p->camera_data, _camera_data);
}

void Camera::serialize(InputArchive& a)
{
	a & _name;
	_node.serialize(a);
	// The type is read through a plain integer and then converted. Name, node index, three floats
	// and type, at 4 bytes each, make up the 24 of RECORD_BYTES, so the order and number of reads
	// must match the record. The orthographic bounds keep their earlier values.
	unsigned type = 0;
	a & _camera_data.near_range & _camera_data.far_range & _camera_data.vertical_fov & type;
	_camera_data.type = static_cast<CameraData::ProjectionType>(type);
}

}  // namespace kelvaron
