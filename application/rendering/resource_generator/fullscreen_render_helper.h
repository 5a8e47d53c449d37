#pragma once
// Draws one primitive over the whole target (an oversized triangle, a quad of
// two triangles, or a quad over a destination rectangle) with a shader or a
// material into up to eight named targets and a depth-stencil target, binding
// named inputs with their sizes. Texture coordinates follow the run's viewport
// in whole pixels of the first bound target and are uploaded only when the
// viewport changes.

#include "application/rendering/resource_generator/generator_targets.h"
#include "application/rendering/resource_generator/resource_generator_io.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_job.h"
#include "engine/renderer/resources/shader_template.h"
#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/math/vector2.h"
#include "foundation/math/vector3.h"

namespace kelvaron {

class ConstConfigItem;
class RenderMaterial;
class RenderResourceContext;
class ShaderManager;
struct VertexDeclaration;
struct VertexStream;

namespace resource_generator {

// One vertex of the primitive: clip-space position and texture coordinate.
struct FullscreenVertex {
	Vector3 p;
	Vector2 t;
};
static_assert(sizeof(FullscreenVertex) == 20);

class FullscreenRenderHelper {
public:
	static constexpr unsigned MAX_RENDER_TARGETS = generator_targets::MAX_RENDER_TARGETS;

	explicit FullscreenRenderHelper(Allocator& a);
	~FullscreenRenderHelper();

	// Every key but "output" and "input"; builds the geometry and allocates
	// its stream and declaration in the resource context.
	void load(const ConstConfigItem& cci, ShaderManager& sm, RenderResourceContext* rrc);
	void set_input(const IdString32& input);
	void set_output(const IdString32& output);
	void set_inputs(const Vector<DynamicString>& inputs);
	// Slots 0 to n - 1; fewer than eight names (an assertion otherwise).
	void set_outputs(const Vector<DynamicString>& outputs);
	void unload(RenderResourceContext* rrc);
	void render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io, unsigned mip_level);

	// What the tests and the mip modifier read back.
	const Array<char>& vertex_data() const { return _vertex_data; }
	const RenderJob& job() const { return _job; }
	const VertexStream* vertices() const { return _vertices; }
	const VertexDeclaration* vertex_declaration() const { return _vertex_decl; }
	IdString32 output(unsigned slot) const { return _dest_rt[slot]; }
	const Vector<IdString32>& inputs() const { return _inputs; }
	unsigned clear_flags() const { return _clear_flags; }
	bool draw_as_quad() const { return _draw_as_quad; }
	bool respect_dest_viewport() const { return _respect_dest_viewport; }

	FullscreenRenderHelper(const FullscreenRenderHelper&) = delete;
	FullscreenRenderHelper& operator=(const FullscreenRenderHelper&) = delete;

private:
	void setup_geometry(bool draw_as_quad);
	// The material of the run, null when there is none; `skip` when the run
	// cannot supply the one the pass names.
	RenderMaterial* lookup_material(ResourceGeneratorIO& io, bool& skip);
	void bind_inputs(ResourceGeneratorIO& io, ShaderResources* resources, unsigned mip_level);
	void update_texture_coordinates(RenderContext* rc, const ResourceGeneratorViewport& vp, unsigned width,
	                                unsigned height);
	// The instance count of this run; 0 draws nothing.
	unsigned instances(ResourceGeneratorIO& io);

	Allocator& _allocator;
	VertexStream* _vertices;
	VertexDeclaration* _vertex_decl;
	Array<char> _vertex_data;
	IdString32 _dest_rt[MAX_RENDER_TARGETS];
	IdString32 _depth_stencil_target;
	unsigned _clear_flags;
	Vector<IdString32> _inputs;
	IdString32 _material;
	unsigned _instances;
	bool _instances_named;
	ShaderTemplate _shader;
	RenderJob _job;
	ResourceGeneratorViewport _viewport;
	bool _has_viewport;
	bool _respect_src_viewport, _respect_dest_viewport, _draw_as_quad, _has_dest_rect;
	struct {
		float x, y, w, h;
	} _dest_rect;
	bool _missing_inputs_reported;
};

}  // namespace resource_generator

}  // namespace kelvaron
