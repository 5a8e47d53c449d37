/*
 * Walks a config value recursively and returns it as one line of text, with a type mark on
 * integers, floats and data so that 1 and 1.0 differ. Arrays and objects join the text of their
 * children.
 */
#pragma once
// A compact text of a DynamicConfigValue tree, for comparing trees in tables.

#include "foundation/config/dynamic_config_value.h"

#include <cstdio>
#include <string>

namespace config_test {

// null, true, false, i:5, f:2.5, "text", d:"bytes", [a,b], {key:value,...}
inline std::string tree(const kelvaron::DynamicConfigValue& v)
{
	using kelvaron::DynamicConfigValue;
	char number[64];
	switch (v.type()) {
	case DynamicConfigValue::NIL:
		return "null";
	case DynamicConfigValue::BOOL:
		return v.is_true() ? "true" : "false";
	case DynamicConfigValue::INTEGER:
		return "i:" + std::to_string(v.to_integer_unsafe());
	case DynamicConfigValue::FLOAT:
		// Nine significant digits are enough to tell any two different 32-bit floats apart.
		snprintf(number, sizeof number, "f:%.9g", static_cast<double>(v.to_float_unsafe()));
		return number;
	case DynamicConfigValue::STRING:
		return "\"" + std::string(v.to_string_unsafe()) + "\"";
	case DynamicConfigValue::DATA:
		// Built from pointer and size, so zero bytes in the data are kept.
		return "d:\"" + std::string(v.to_data_unsafe().begin(), v.to_data_unsafe().size()) + "\"";
	case DynamicConfigValue::ARRAY: {
		std::string out = "[";
		for (unsigned i = 0; i < v.size(); ++i)
			out += (i ? "," : "") + tree(v[i]);
		return out + "]";
	}
	case DynamicConfigValue::OBJECT: {
		std::string out = "{";
		bool first = true;
		// Keys appear in iteration order, so expected texts must list them in that order.
		for (auto it = v.begin(); it != v.end(); ++it) {
			out += (first ? "" : ",") + std::string(it.key()) + ":" + tree(it.value());
			first = false;
		}
		return out + "}";
	}
	}
	return "?";
}

}  // namespace config_test
