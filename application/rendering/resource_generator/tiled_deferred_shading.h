#pragma once
// "tiled_deferred_shading": lights a frame with one compute dispatch instead
// of one draw per light. The world's visible lights go to the compute shader
// as arrays of its constant buffer "Lights" (count, positions, screen-space
// bounding circles, colours), and one thread group runs per 16 x 16-pixel tile
// of the output target. No shadows, no light types, no targets bound here: the
// shader's resources come from the run's resource set.

#include "application/rendering/resource_generator/modifier_base.h"
#include "application/rendering/resource_generator/resource_generator_io.h"
#include "engine/renderer/device/render_job.h"
#include "engine/renderer/resources/shader_template.h"
#include "foundation/collection/array.h"

namespace kelvaron {

class ConstConfigItem;
class RenderContext;
class RenderLight;
class ShaderManager;

namespace resource_generator {

class CSTiledDeferredShading : public ModifierBase {
public:
	explicit CSTiledDeferredShading(Allocator& allocator);
	~CSTiledDeferredShading() override;

	void load(const ConstConfigItem& config, ShaderManager& shader_manager);
	// The world's visible lights.
	void render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io);
	// These lights in place of the world's visible lights.
	void render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io, const Array<RenderLight*>& lights);

	const RenderJob& job() const { return _job; }
	IdString32 output() const { return _dest_rt; }

private:
	ShaderTemplate _shader;
	RenderJob _job;
	IdString32 _dest_rt;
	bool _missing_view_reported;
	bool _too_many_lights_reported;
};

}  // namespace resource_generator

}  // namespace kelvaron
