#pragma once
// A light on a scene-graph node: colour, intensity, falloff and spot angles,
// whether it shines, and the material that may shape it. The main-thread half;
// what the render side does with it comes with the render world's lights.

#include "engine/renderer/render_object.h"
#include "engine/scene/scene_graph.h"
#include "foundation/collection/id_string.h"
#include "foundation/math/vector3.h"

namespace kelvaron {

class InputArchive;
class Material;

struct LightData {
	enum Type : unsigned { OMNI = 0, SPOT = 1, DIRECTIONAL = 2 };
	enum Flags : unsigned { CAST_SHADOWS = 1, DISABLED = 2 };

	Vector3 color = {1.0f, 1.0f, 1.0f};
	float intensity = 1.0f;
	float falloff_start = 0.0f;
	float falloff_end = 8.0f;
	float falloff_exponent = 1.0f;
	float spot_angle_start = 0.0f;
	float spot_angle_end = 3.1415f;
	unsigned type = OMNI;
	unsigned flags = 0;
	// The material that shapes the light; 0 for none.
	IdString32 material;
};

class Light : public RenderStateObject {
public:
	static constexpr unsigned LIGHT_MARKER = 0x9914A0CEu;
	// Bytes of the light record in unit resources.
	static constexpr unsigned RECORD_BYTES = 56;

	Light();
	// A per-unit copy of a template light with the given material (or none);
	// it has no render-side half yet.
	Light(const Light& mold, Material* material);
	~Light() { _marker = 0; }

	IdString32 name() const { return _name; }
	const LightData& light_data() const { return _data; }
	void set_light_data(const LightData& data) { _data = data; }
	Material* material() const { return _material; }
	void set_material(Material* material) { _material = material; }

	const Vector3& color() const { return _data.color; }
	void set_color(const Vector3& c) { _data.color = c; }
	bool is_enabled() const { return _enabled; }
	void set_enabled(bool enabled) { _enabled = enabled; }
	float intensity() const { return _data.intensity; }
	void set_intensity(float v) { _data.intensity = v; }
	float falloff_start() const { return _data.falloff_start; }
	void set_falloff_start(float v) { _data.falloff_start = v; }
	float falloff_end() const { return _data.falloff_end; }
	void set_falloff_end(float v) { _data.falloff_end = v; }
	float falloff_exponent() const { return _data.falloff_exponent; }
	void set_falloff_exponent(float v) { _data.falloff_exponent = v; }
	float spot_angle_start() const { return _data.spot_angle_start; }
	void set_spot_angle_start(float v) { _data.spot_angle_start = v; }
	float spot_angle_end() const { return _data.spot_angle_end; }
	void set_spot_angle_end(float v) { _data.spot_angle_end = v; }

	SceneGraphHandle& node() { return _node; }
	const SceneGraphHandle& node() const { return _node; }
	void set_scene_graph(SceneGraph& sg) { _node.set_scene_graph(sg); }

	// name, node index, colour, intensity, falloff start/end/exponent, spot
	// angles, type, flags, material name. A light flagged DISABLED starts dark.
	void serialize(InputArchive& a);

	Light(const Light&) = delete;
	Light& operator=(const Light&) = delete;

private:
	IdString32 _name;
	SceneGraphHandle _node;
	LightData _data;
	bool _enabled;
	Material* _material;
};

}  // namespace kelvaron
