#pragma once
// A light on a scene-graph node: the main-thread half that holds the light's
// description and material and sends both to its render-side half (RenderLight)
// as state packages.

#include "engine/renderer/render_object.h"
#include "engine/scene/light_data.h"
#include "engine/scene/scene_graph.h"

namespace kelvaron {

class InputArchive;
class LineObject;
class Material;

class Light : public RenderStateObject {
public:
	// Held while the light lives, so that code given an untyped pointer can check it.
	static constexpr unsigned LIGHT_MARKER = 0x9914A0CEu;
	// Bytes of the light record in unit resources.
	static constexpr unsigned RECORD_BYTES = 56;

	// State packages: the package type is the kind.
	enum PackageKind : unsigned { LIGHT_DATA = 0, UPDATE_MATERIAL = 1 };
	struct LightDataPackage {
		RenderStatePackageHeader header;
		LightData light_data;
	};
	static_assert(sizeof(LightDataPackage) == 56);
	struct MaterialUpdatePackage {
		RenderStatePackageHeader header;
		unsigned resource_handle;  // the material's render handle; 0xFFFFFFFF for none
	};
	static_assert(sizeof(MaterialUpdatePackage) == 12);

	Light();
	explicit Light(Allocator& a);
	explicit Light(SceneGraphHandle& node);
	// The per-unit copy of a template light, with the unit's own material.
	Light(const Light& o, Material* material);
	~Light();

	const LightData& light_data() const { return _light_data; }
	void set_light_data(const LightData& ld);

	const Vector3& color() const { return _light_data.color; }
	void set_color(const Vector3& c);
	float intensity() const { return _light_data.intensity; }
	void set_intensity(float f);
	float falloff_start() const { return _light_data.falloff_start; }
	void set_falloff_start(float f);
	float falloff_end() const { return _light_data.falloff_end; }
	void set_falloff_end(float f);
	float falloff_exponent() const { return _light_data.falloff_exponent; }
	void set_falloff_exponent(float f);
	float spot_angle_start() const { return _light_data.spot_angle_start; }
	void set_spot_angle_start(float f);
	float spot_angle_end() const { return _light_data.spot_angle_end; }
	void set_spot_angle_end(float f);
	// Only DISABLED changes; the other flags stay.
	void set_enabled(bool enabled);
	bool enabled() const { return (_light_data.flags & LightData::DISABLED) == 0; }

	// The material is the unit's; the light does not own it.
	void set_material(Material* material);
	Material* material() { return _material; }
	const Material* material() const { return _material; }

	const Matrix4x4& world() const { return _node.world(); }
	SceneGraphHandle& node() { return _node; }
	const SceneGraphHandle& node() const { return _node; }
	void set_scene_graph(SceneGraph& sg) { _node.set_scene_graph(sg); }
	IdString32 name() const { return _name; }

	// Axes of the node, then the falloff sphere (omni) or cone (spot).
	void debug_draw(LineObject& lo) const;
	// Sends the description to the render-side half.
	void dispatch_reflection();
	// Reads the record of a unit resource (type before flags there).
	void serialize(InputArchive& a);

	Light& operator=(const Light&) = delete;

private:
	void set_field(float LightData::*field, float value);

	SceneGraphHandle _node;
	LightData _light_data;
	IdString32 _name;
	Material* _material;
};

namespace light {

// The colour a light's debug lines are drawn in: its colour scaled so that the
// brightest channel is just below 255, fully opaque.
unsigned debug_color(const Vector3& color);

}  // namespace light

}  // namespace kelvaron
