/*
 * Turns configuration items into name ids and lists of names; a wrongly typed item raises an
 * assertion, and the code then carries on with a usable result.
 */
#include "application/rendering/resource_generator/generator_config.h"

#include "foundation/collection/string_functions.h"
#include "foundation/config/const_config.h"
#include "foundation/error/error.h"

namespace kelvaron::resource_generator {

void split_names(const ConstConfigItem& item, Vector<DynamicString>& out)
{
	KV_ASSERT_TEXT(item.is_string(), "is_string()", "");
	if (item.is_string())
		string::split(item.to_string(), " ", out);
}

IdString32 required_name(const ConstConfigItem& item)
{
	KV_ASSERT_TEXT(item.is_string(), "is_string()", "");
	// The || here is the item's own operator: it gives the name the item holds, or the value on
	// its right.
	return item || IdString32();
}

IdString64 required_name64(const ConstConfigItem& item)
{
	KV_ASSERT_TEXT(item.is_string(), "is_string()", "");
	return item || IdString64();
}

IdString32 optional_name(const ConstConfigItem& item) { return item.is_nil() ? IdString32() : required_name(item); }

}  // namespace kelvaron::resource_generator
