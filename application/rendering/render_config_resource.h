#pragma once
// The "render_config" resource: the render configuration as a frozen
// configuration blob, read in place. A blob whose offsets, counts or strings
// do not hold, or whose root is no object, is reported and loads as an empty
// configuration, which the render set-up then refuses by its missing
// sections.

#include "foundation/collection/id_string.h"

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;

namespace render_config_resource {

void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& a, RenderResourceContext* rrc);
void destroy(void* user_data, void* data, Allocator& a, RenderResourceContext* rrc);

}  // namespace render_config_resource

}  // namespace kelvaron
