/*
 * Keeps a render-side light in step with the packages that reach it. A new light record is
 * compared with the stored one, so the culling box is rewritten only when the range or cone
 * differs, and then replaces it. Material handles are stored as received and resolved through the
 * object lookup: at once for a package, by a separate lookup_material call after construction.
 * With a node, the world matrix is read through it at each call.
 */
#include "engine/scene/render_light.h"

#include "engine/culling/cullable_objects.h"
#include "engine/material/material.h"
#include "engine/scene/light.h"

#include <cmath>
#include <cstring>

namespace kelvaron {

namespace render_light_internal {

// Whether a new record changes the box: the range for omni and spot lights,
// the cone for spot lights; a change of type alone does not.
bool update_bounding_box(const LightData& current, const LightData& next)
{
	switch (next.type) {
	case LightData::OMNI:
		return !(current.falloff_end == next.falloff_end);
	case LightData::SPOT:
		return !(current.falloff_end == next.falloff_end) || !(current.spot_angle_end == next.spot_angle_end);
	default:
		return false;
	}
}

}  // namespace render_light_internal

using namespace render_light_internal;

uint32_t RenderLight::TYPE = RenderObject::NOT_INITIALIZED;

RenderLight::RenderLight(Light& light)
    : RenderObject(TYPE), _world(matrix4x4_identity()), _light_data(light.light_data()), _material(nullptr)
{
	const SceneGraphHandle& node = light.node();
	_node = RenderSceneGraph::Handle(node.index(),
	                                 node.valid() ? node.scene_graph().render_handle : RenderStateObject::NOT_INITIALIZED);
	// No lookup is at hand here, so _material stays null until lookup_material runs.
	_material_handle = light.material() ? light.material()->render_handle : RenderStateObject::NOT_INITIALIZED;
}

RenderLight::RenderLight(const LightData& light_data, const Matrix4x4& world)
    : RenderObject(TYPE), _world(world), _light_data(light_data), _material_handle(RenderStateObject::NOT_INITIALIZED),
      _material(nullptr)
{
}

RenderLight::RenderLight()
    : RenderObject(TYPE), _world(matrix4x4_identity()), _material_handle(RenderStateObject::NOT_INITIALIZED),
      _material(nullptr)
{
	init(_light_data);
}

RenderLight& RenderLight::operator=(const RenderLight& o)
{
	// The RenderObject base is not assigned, so the target keeps its own. Handle and pointer are
	// copied as a pair, which spares a new lookup.
	_node = o._node;
	_world = o._world;
	_light_data = o._light_data;
	_material_handle = o._material_handle;
	_material = o._material;
	return *this;
}

const Matrix4x4& RenderLight::world() const { return _node.index() == -1 ? _world : _node.world(); }

void RenderLight::lookup_material(RenderObjectLookup* rol)
{
	_material = _material_handle == RenderStateObject::NOT_INITIALIZED
	                ? nullptr
	                : static_cast<RenderMaterial*>(rol->lookup_object(_material_handle));
}

void RenderLight::update(culling::CullableObjects& lights, unsigned light_index, unsigned message,
                         const RenderStatePackageHeader* package, RenderObjectLookup* rol)
{
	switch (message) {
	case Light::LIGHT_DATA: {
		LightData next;
		memcpy(&next, &reinterpret_cast<const Light::LightDataPackage*>(package)->light_data, sizeof(next));
		// The old record must still be in _light_data here; stored first, the new one would match
		// itself and the box would go stale. Only omni and spot lights pass the test, the same two
		// types for which min and max get written.
		if (update_bounding_box(_light_data, next)) {
			Vector4I min, max;
			bounding_box_from_light_data(&min, &max, next);
			lights.set_bounding_box(light_index, min, max);
		}
		_light_data = next;
		break;
	}
	case Light::UPDATE_MATERIAL: {
		unsigned handle;
		memcpy(&handle, &reinterpret_cast<const Light::MaterialUpdatePackage*>(package)->resource_handle,
		       sizeof(handle));
		_material_handle = handle;
		lookup_material(rol);
		break;
	}
	default:
		break;
	}
}

void RenderLight::bounding_box_from_light_data(Vector4I* min, Vector4I* max, const LightData& ld)
{
	const float e = ld.falloff_end;
	switch (ld.type) {
	case LightData::OMNI:
		*min = vector4i(-e, -e, -e, -e);
		*max = vector4i(e, e, e, e);
		break;
	case LightData::SPOT: {
		// The angle is the full cone in radians. With falloff_end 10 and an angle of pi/3, r is 10
		// * sin(pi/6) = 5: x and z run from -5 to 5, y from 0 to 10.
		const float r = e * std::sin(ld.spot_angle_end / 2.0f);
		*min = vector4i(-r, 0.0f, -r, 0.0f);
		*max = vector4i(r, e, r, 0.0f);
		break;
	}
	default:
		break;
	}
}

}  // namespace kelvaron
