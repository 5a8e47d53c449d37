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

// The rest of the archive as a blob whose root is an object, on `a`; null,
// with `problem` telling why, when it is none.
void* read_object(InputArchive& archive, Allocator& a, char* problem, unsigned problem_size);
// The blob of an empty root object, on `a`.
void* empty_object(Allocator& a);

}  // namespace config_resource

}  // namespace kelvaron
