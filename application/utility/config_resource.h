#pragma once
// The "config" resource: a frozen configuration blob read in place. Its
// offsets, counts and strings are checked when it loads; a blob that does not
// hold is refused through the error report and, when the report returns,
// loads as an empty object, so no reader ever follows it out of its bytes.

#include "foundation/collection/id_string.h"

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;

namespace config_resource {

void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& a, RenderResourceContext* rrc);
void destroy(void* user_data, void* data, Allocator& a, RenderResourceContext* rrc);

}  // namespace config_resource

}  // namespace kelvaron
