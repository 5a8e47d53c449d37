#pragma once
// "compute_kernel": dispatches a compute shader (or a material's) with named
// input textures; each axis's thread count is a number or the size of a
// render target, divided by the axis's divider and rounded up, taken afresh on
// every run so that it follows resolution changes.

#include "application/rendering/resource_generator/modifier_base.h"
#include "application/rendering/resource_generator/resource_generator_io.h"
#include "engine/renderer/device/render_job.h"
#include "engine/renderer/resources/shader_template.h"
#include "foundation/config/const_config.h"

namespace kelvaron {

class RenderContext;
class ShaderManager;

namespace resource_generator {

class ComputeKernel : public ModifierBase {
public:
	explicit ComputeKernel(Allocator& a);
	~ComputeKernel() override;

	// Dividers must be at least 1 (an assertion otherwise; 1 is used).
	void load(const ConstConfigItem& cci, ShaderManager& sm);
	void render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io);

	const RenderJob& job() const { return _job; }
	const unsigned* thread_count_divider() const { return _thread_count_divider; }

private:
	// The count of one axis from its item; `previous` for an item of another kind.
	unsigned axis_count(unsigned axis, ResourceGeneratorIO& io, unsigned previous);

	Vector<IdString32> _inputs;
	IdString32 _material;
	ConstConfigItem _thread_count[3];
	unsigned _thread_count_divider[3];
	ShaderTemplate _shader;
	RenderJob _job;
	bool _missing_inputs_reported;
};

}  // namespace resource_generator

}  // namespace kelvaron
