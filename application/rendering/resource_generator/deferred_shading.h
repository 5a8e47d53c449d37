#pragma once
// "deferred_shading": adds the world's visible omni and spot lights to the
// targets it is given, one light at a time: a proxy mesh of the light's type
// (from a unit resource) drawn with that type's shader after the light's
// constants are set. A light that casts shadows first gets its shadow map: a
// cube map for an omni light, a map of its own for a spot light, or the spot
// light's rectangle of a shadow atlas found in the run's registry.

#include "application/rendering/resource_generator/generator_targets.h"
#include "application/rendering/resource_generator/light_key_counter.h"
#include "application/rendering/resource_generator/modifier_base.h"
#include "application/rendering/resource_generator/resource_generator_io.h"
#include "engine/culling/culling_object.h"
#include "engine/renderer/device/render_job.h"
#include "engine/renderer/resources/shader_helper.h"
#include "engine/renderer/resources/shader_template.h"
#include "foundation/collection/array.h"
#include "foundation/math/matrix4x4.h"

#include <cstdint>

namespace kelvaron {

class ConstConfigItem;
class RenderContext;
class RenderLight;
class RenderResourceContext;
class ResourceManager;
class ShaderManager;
class UnitResource;
struct LightData;

namespace resource_generator {

class DeferredShading : public ModifierBase {
public:
	// One shader of a light type and where the light's constants go in its
	// data block (looked up again every run).
	struct Shader {
		explicit Shader(Allocator& a) : shader(a) {}

		ShaderTemplate shader;
		shader_helper::ConstantHandle light_position_handle;
		shader_helper::ConstantHandle light_color_handle;
		shader_helper::ConstantHandle light_falloff;
		shader_helper::ConstantHandle light_proxy_scale;
		shader_helper::ConstantHandle light_spot_falloff;
		shader_helper::ConstantHandle world_to_shadow_map;
		shader_helper::ConstantHandle light_vector_to_shadow_map;
	};
	enum ShaderIndex : unsigned { PLAIN = 0, SHADOW_MAPPING = 1, N_SHADERS = 2 };

	// The draw of one light type: its proxy mesh and its two shaders.
	struct LightType {
		explicit LightType(Allocator& a) : job(a), shaders{Shader(a), Shader(a)} {}

		RenderJob job;
		IdString32 proxy_mesh;
		IdString32 shadow_atlas_modifier;
		Shader shaders[N_SHADERS];
		// A "light_types" entry filled it; lights of a type without one are
		// not drawn.
		bool configured = false;
	};
	// Omni and spot: the types a light type can serve.
	static constexpr unsigned N_LIGHT_TYPES = 2;

	explicit DeferredShading(Allocator& allocator);
	~DeferredShading() override;

	// Without a resource manager the proxy unit cannot be fetched: nothing is
	// drawn then.
	void load(const ConstConfigItem& config, ShaderManager& shader_manager, RenderResourceContext* rrc,
	          ResourceManager* resource_manager);
	// The world's visible lights.
	void render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io);
	// These lights in place of the world's visible lights.
	void render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io, const Array<RenderLight*>& lights);
	void unload(RenderResourceContext* rrc, ResourceManager* resource_manager) {}
	void reload_resource(IdString64 type, IdString64 name, void* old_resource, void* new_resource) override;

	const LightType& light_type(unsigned type) const { return _light_types[type]; }
	IdString32 output(unsigned slot) const { return _dest_rt[slot]; }
	IdString32 depth_stencil_target() const { return _depth_stencil_target; }
	IdString64 proxy_geometry() const { return _proxy_geometry_resource; }

	// The constants a light gives its shader, as the proxy draw reads them.
	static Vector3 proxy_scale(const LightData& ld);
	static Vector3 falloff(const LightData& ld);
	static Vector3 spot_falloff(const LightData& ld);
	// Takes an omni light's cube-map depth back to the distance the shader
	// compares with.
	static Vector3 vector_to_shadow_map(const LightData& ld);

private:
	// Rebuilds the types' draws from the unit; a type whose mesh the unit
	// lacks draws nothing afterwards.
	void build(const UnitResource* ur);
	void bind_targets(RenderContext* rc, uint64_t key, ResourceGeneratorIO& io);
	// Lights of an unconfigured type (and directional lights) are skipped,
	// said once per type.
	bool has_type(const LightData& ld);

	Allocator& _allocator;
	IdString32 _dest_rt[generator_targets::MAX_RENDER_TARGETS];
	IdString32 _depth_stencil_target;
	LightType _light_types[N_LIGHT_TYPES];
	IdString64 _proxy_geometry_resource;
	Array<culling::Object> _scratch_pad;
	bool _missing_view_reported;
	bool _missing_type_reported[3];
};

}  // namespace resource_generator

}  // namespace kelvaron
