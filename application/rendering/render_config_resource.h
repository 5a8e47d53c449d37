#pragma once
// The "render_config" resource: the render configuration as simplified-JSON
// text, parsed and frozen when it loads. Text that does not parse is reported
// and loads as an empty configuration (so does text with an array of mixed
// kinds, which cannot be frozen), which the render set-up then refuses by its
// missing sections.

#include "foundation/collection/id_string.h"

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;
struct ConstConfigRoot;

namespace render_config_resource {

void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& a, RenderResourceContext* rrc);
void destroy(void* user_data, void* data, Allocator& a, RenderResourceContext* rrc);

}  // namespace render_config_resource

}  // namespace kelvaron
