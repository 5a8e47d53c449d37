#pragma once
// The shader a generator step draws or dispatches with: its template's entry
// for the render context's shader context, with the object variables bound
// for a step at the origin, seen through the run's camera or through none.

#include "engine/renderer/resources/shader_template.h"

namespace kelvaron {

class RenderCamera;
class RenderContext;
class RenderMaterial;
struct ResourceGeneratorIO;

namespace generator_shader {

// The bound entry, or null after the lookup assertion when the template has
// no shader in the context. World, view and projection are identity unless a
// camera is given, whose view and projection are bound instead.
const ShaderTemplate::Context* bind(RenderContext* rc, ShaderTemplate& t, RenderMaterial* material,
                                    ResourceGeneratorIO& io, const RenderCamera* camera = nullptr);

}  // namespace generator_shader

}  // namespace kelvaron
