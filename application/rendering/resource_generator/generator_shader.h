#pragma once
// The shader a generator step draws or dispatches with: its template's entry
// for the render context's shader context, with the object variables bound
// for a step that has no world, view or projection of its own.

#include "engine/renderer/resources/shader_template.h"

namespace kelvaron {

class RenderContext;
class RenderMaterial;
struct ResourceGeneratorIO;

namespace generator_shader {

// The bound entry, or null after the lookup assertion when the template has
// no shader in the context.
const ShaderTemplate::Context* bind(RenderContext* rc, ShaderTemplate& t, RenderMaterial* material,
                                    ResourceGeneratorIO& io);

}  // namespace generator_shader

}  // namespace kelvaron
