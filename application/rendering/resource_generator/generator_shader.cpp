/*
 * Finds the shader a template holds for the render context's current shader context and fills in
 * its object variables, so that the caller can draw or dispatch with the entry it gets back. The
 * shader context must be set before, since the lookup goes by it.
 */
#include "application/rendering/resource_generator/generator_shader.h"

#include "application/rendering/resource_generator/resource_generator_io.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/resources/object_variable_binder.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_helper.h"
#include "engine/scene/render_camera.h"
#include "foundation/error/error.h"
#include "foundation/math/matrix4x4.h"

namespace kelvaron {

namespace generator_shader {

const ShaderTemplate::Context* bind(RenderContext* rc, ShaderTemplate& t, RenderMaterial* material,
                                    ResourceGeneratorIO& io, const RenderCamera* camera)
{
	const unsigned context = rc->shader_context();
	// The entry is read only after has_context has confirmed it; an entry can exist and still
	// carry no shader.
	const bool has_shader = t.has_context(context) && t.context_entry(context).shader;
	KV_ASSERT(has_shader, "Failed looking up shader: %s in context: %i", t.name().to_id_hex(), int(context));
	if (!has_shader)
		return nullptr;
	const ShaderTemplate::Context& sc = t.context_entry(context);

	shader_helper::ObjectVariableBinder::Context c;
	c.device = io.device;
	c.resources = sc.resources;
	c.material = material;
	c.resource_set = io.resource_set;
	c.external_constants = io.external_shader_constants;
	// The last world matrix equals the current one, so the step counts as not having moved.
	c.world = c.view = c.proj = c.last_world = matrix4x4_identity();
	if (camera) {
		c.view = camera->view();
		c.proj = camera->projection();
	}
	sc.shader->object_variable_binder().update(c);
	return &sc;
}

}  // namespace generator_shader

}  // namespace kelvaron
