/*
 * Keeps a light's description and material on the main thread and mirrors them to the render side
 * in two kinds of package. Property setters store their value and send the whole description
 * through dispatch_reflection, while set_material sends just a render handle. With a null sri the
 * values are stored and nothing is sent. serialize reads the description without sending it, and
 * debug_draw works from the stored data and the node's world matrix.
 */
#include "engine/scene/light.h"

#include "engine/material/material.h"
#include "engine/scene/line_object.h"
#include "engine/scene/line_object_shapes.h"
#include "engine/scene/render_light.h"
#include "foundation/io/input_archive.h"
#include "foundation/math/color_bytes.h"
#include "foundation/utility/script_type_markers.h"

#include <algorithm>

namespace kelvaron {

namespace light_internal {

// Returns a package inside the render stream, which the caller still has to fill in, header
// included.
template <class Package>
Package* alloc_light_package(StateReflectionInterface* sri, unsigned kind)
{
	Package* p;
	sri->srs->render_package_stream(0).alloc_message(kind, &p, 0, 4);
	return p;
}

}  // namespace light_internal

using namespace light_internal;

void init(LightData& ld)
{
	ld.color = {1.0f, 1.0f, 1.0f};
	ld.intensity = 1.0f;
	ld.falloff_start = 0.0f;
	ld.falloff_end = 8.0f;
	ld.falloff_exponent = 1.0f;
	ld.spot_angle_start = 0.0f;
	// The full opening angle in radians, close to a half turn; debug_draw halves it for its cone.
	ld.spot_angle_end = 3.1415f;
	ld.flags = 0;
	ld.type = LightData::OMNI;
	ld.material = IdString32();
}

Light::Light() : _material(nullptr)
{
	_marker = LIGHT_MARKER;
	init(_light_data);
}

// A light holds nothing it would allocate.
Light::Light(Allocator&) : Light() {}

Light::Light(SceneGraphHandle& node) : _node(node), _material(nullptr)
{
	_marker = LIGHT_MARKER;
	init(_light_data);
}

// The base is built afresh, so the copy does not take over the template's render handle. The
// template's material is not used either: the caller passes the one this light refers to.
Light::Light(const Light& o, Material* material)
    : RenderStateObject(), _node(o._node), _light_data(o._light_data), _name(o._name), _material(material)
{
	_marker = LIGHT_MARKER;
}

Light::~Light() { script_type_markers::clear(_marker); }

void Light::set_light_data(const LightData& ld)
{
	_light_data = ld;
	dispatch_reflection();
}

void Light::set_color(const Vector3& c)
{
	_light_data.color = c;
	dispatch_reflection();
}

// The float setters share this, so none of them can store a value without sending it.
void Light::set_field(float LightData::*field, float value)
{
	_light_data.*field = value;
	dispatch_reflection();
}

void Light::set_intensity(float f) { set_field(&LightData::intensity, f); }

void Light::set_falloff_start(float f) { set_field(&LightData::falloff_start, f); }

void Light::set_falloff_end(float f) { set_field(&LightData::falloff_end, f); }

void Light::set_falloff_exponent(float f) { set_field(&LightData::falloff_exponent, f); }

void Light::set_spot_angle_start(float f) { set_field(&LightData::spot_angle_start, f); }

void Light::set_spot_angle_end(float f) { set_field(&LightData::spot_angle_end, f); }

void Light::set_enabled(bool enabled)
{
	// The bit is cleared first and set again only for a disabled light, so the result does not
	// depend on its earlier state. A call that changes nothing still sends a package.
	_light_data.flags = (_light_data.flags & ~uint32_t(LightData::DISABLED)) | (enabled ? 0u : uint32_t(LightData::DISABLED));
	dispatch_reflection();
}

void Light::set_material(Material* material)
{
	// Stored before the check for a render side, so material() gives the right answer in a world
	// that does not render.
	_material = material;
	// A light of a world that does not render has no render-side half to tell.
	if (!sri)
		return;
	MaterialUpdatePackage* p = alloc_light_package<MaterialUpdatePackage>(sri, UPDATE_MATERIAL);
	p->header = RenderStatePackageHeader{RenderLight::TYPE, render_handle};
	// Without a material the handle is NOT_INITIALIZED, which tells the render side that there is
	// none.
	p->resource_handle = material ? material->render_handle : RenderStateObject::NOT_INITIALIZED;
}

// Carries the description with the material's name, but not the handle that set_material sends.
void Light::dispatch_reflection()
{
	if (!sri)
		return;
	LightDataPackage* p = alloc_light_package<LightDataPackage>(sri, LIGHT_DATA);
	p->header = RenderStatePackageHeader{RenderLight::TYPE, render_handle};
	RenderPackageStream::copy_into(p->light_data, _light_data);
}

void Light::serialize(InputArchive& a)
{
	a & _name;
	_node.serialize(a);
	// The reads add up to the 56 of RECORD_BYTES: name and node index 8, colour 12, intensity 4,
	// falloff 12, spot angles 8, then type, flags and material name 12. The material read here is
	// only a name; _material stays as it was.
	uint32_t type = 0;
	a & _light_data.color.x & _light_data.color.y & _light_data.color.z & _light_data.intensity &
	    _light_data.falloff_start & _light_data.falloff_end & _light_data.falloff_exponent &
	    _light_data.spot_angle_start & _light_data.spot_angle_end & type & _light_data.flags & _light_data.material;
	_light_data.type = static_cast<LightData::Type>(type);
}

void Light::debug_draw(LineObject& lo) const
{
	const unsigned color = light::debug_color(_light_data.color);
	const Matrix4x4& w = world();
	const Vector3 p = translation(w);
	// The three axes are drawn for every type, so a light that is neither omni nor spot still
	// shows its position and orientation.
	line_object::line(lo, color, p, p + x_axis(w) * 0.15f);
	line_object::line(lo, color, p, p + y_axis(w) * 0.15f);
	line_object::line(lo, color, p, p + z_axis(w) * 0.15f);
	switch (_light_data.type) {
	case LightData::OMNI:
		line_object::sphere(lo, color, p, _light_data.falloff_end, 60, 2);
		break;
	case LightData::SPOT:
		// The cone opens along the node's y axis and reaches as far as the falloff. It takes the
		// angle from its axis, hence half of spot_angle_end.
		line_object::spherical_cone(lo, color, p, p + y_axis(w) * _light_data.falloff_end, _light_data.falloff_end,
		                            _light_data.spot_angle_end * 0.5f, 4, 10);
		break;
	default:
		break;
	}
}

namespace light {

unsigned debug_color(const Vector3& c)
{
	const float m = std::max(c.x, std::max(c.y, c.z));
	// The small addend keeps black from dividing by zero: its scale is huge, but 0 times it stays
	// 0. For (2, 1, 0) the scale is about 0.5, so red comes out just below 255, green at about
	// half of that and blue at 0.
	const float s = 1.0f / (m + 0.000001f);
	// Channels outside the integers (infinite, NaN, huge) draw as 0.
	return math::pack_argb(255.0f, s * c.x * 255.0f, s * c.y * 255.0f, s * c.z * 255.0f);
}

}  // namespace light

}  // namespace kelvaron
