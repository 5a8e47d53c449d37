#pragma once
// The render-side half of a light: its description, its node (or a world
// matrix of its own for lights made on the render side, such as those of
// particle effects) and its resolved material. The render world keeps every
// render light as a cullable object whose box follows the light's range and cone.

#include "engine/renderer/render_object.h"
#include "engine/scene/light_data.h"
#include "engine/scene/render_scene_graph.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector4i.h"

namespace kelvaron {

class Light;
class RenderMaterial;

namespace culling {
class CullableObjects;
}

class RenderLight : public RenderObject {
public:
	static uint32_t TYPE;

	// The twin of a main-thread light, following its node.
	explicit RenderLight(Light& light);
	// A light without a node (at `world`) and without a material.
	RenderLight(const LightData& light_data, const Matrix4x4& world);
	// One of the default light data at the origin, for containers that make
	// their elements before they assign them.
	RenderLight();
	~RenderLight() override = default;
	RenderLight& operator=(const RenderLight& o);

	const Matrix4x4& world() const;
	const LightData& light_data() const { return _light_data; }
	RenderSceneGraph::Handle& node() { return _node; }
	// Valid after lookup_material or an UPDATE_MATERIAL package.
	RenderMaterial* material() { return _material; }

	// Turns the material handle received at creation into a pointer.
	void lookup_material(RenderObjectLookup* rol);
	// Applies one of the light's packages; light_index is the light's index in
	// the render world's cullable lights, whose box follows a changed range or cone.
	void update(culling::CullableObjects& lights, unsigned light_index, unsigned message,
	            const RenderStatePackageHeader* package, RenderObjectLookup* rol);

	// The light's box in its own space. Omni: the falloff sphere's cube in all
	// four lanes; spot: the cone opening along +y. Nothing is written for
	// directional lights, which have no bounds.
	static void bounding_box_from_light_data(Vector4I* min, Vector4I* max, const LightData& light_data);

private:
	RenderSceneGraph::Handle _node;
	Matrix4x4 _world;
	LightData _light_data;
	// The handle as received and the pointer it resolves to, kept apart so that
	// a handle not yet looked up is never read as a pointer.
	unsigned _material_handle;
	RenderMaterial* _material;
};

}  // namespace kelvaron
