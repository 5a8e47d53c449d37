#pragma once
// Reading the names a modifier's configuration object gives: single names of
// targets, resources and materials, and space-separated lists of them.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

class ConstConfigItem;

namespace resource_generator {

// Appends the names of a space-separated list item to `out`; an item that is
// present but no string is the configuration's "is_string()" assertion.
void split_names(const ConstConfigItem& item, Vector<DynamicString>& out);
// A name the object must give: anything but a string is the "is_string()"
// assertion, and the empty name afterwards.
IdString32 required_name(const ConstConfigItem& item);
IdString64 required_name64(const ConstConfigItem& item);
// The empty name when the item is absent; present, it must be a string.
IdString32 optional_name(const ConstConfigItem& item);

}  // namespace resource_generator

}  // namespace kelvaron
