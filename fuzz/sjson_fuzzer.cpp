// Simplified JSON from files and the network: parsed; whatever parses is
// written in every format and must parse back to the same tree, and is frozen
// into a ConstConfig blob when its arrays allow it.

#include "foundation/collection/string_stream.h"
#include "foundation/config/const_config.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_json.h"
#include "foundation/config/make_const_config.h"
#include "foundation/config/sjson.h"
#include "fuzz/fuzz_support.h"

#include "foundation/memory/memory_globals.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace kelvaron;

namespace {

// Written floats holding a 32-bit integer value read back as integers.
bool same(const DynamicConfigValue& a, const DynamicConfigValue& b)
{
	if (a.is_float() && b.is_integer())
		return a.to_float_unsafe() == static_cast<float>(b.to_integer_unsafe());
	if (a.type() != b.type())
		return false;
	switch (a.type()) {
	case DynamicConfigValue::BOOL:
		return a.is_true() == b.is_true();
	case DynamicConfigValue::INTEGER:
		return a.to_integer_unsafe() == b.to_integer_unsafe();
	case DynamicConfigValue::FLOAT:
		return a.to_float_unsafe() == b.to_float_unsafe();
	case DynamicConfigValue::STRING:
		return strcmp(a.to_string_unsafe(), b.to_string_unsafe()) == 0;
	case DynamicConfigValue::ARRAY:
		if (a.size() != b.size())
			return false;
		for (unsigned i = 0; i < a.size(); ++i)
			if (!same(a[i], b[i]))
				return false;
		return true;
	case DynamicConfigValue::OBJECT: {
		if (a.num_keys() != b.num_keys())
			return false;
		for (auto it = a.begin(); it != a.end(); ++it)
			if (!b.has(it.key()) || !same(it.value(), b[it.key()]))
				return false;
		return true;
	}
	default:
		return true;
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_once();
	if (size > 1 << 16)
		return 0;
	Allocator& a = memory_globals::default_allocator();
	DynamicConfigValue v(a);
	if (sjson::parse(Buffer(reinterpret_cast<const char*>(data), static_cast<unsigned>(size)), v))
		return 0;
	for (auto format : {generate_json::PRETTY, generate_json::PRETTY_CRLF, generate_json::SINGLE_LINE}) {
		StringStream out(a);
		generate_json::generate_json(v, out, format);
		DynamicConfigValue back(a);
		const char* error = sjson::parse(Buffer(out.c_str(), out.size()), back);
		// A root that is no object (an untouched nil) writes as null, which is no settings text.
		if (!v.is_object())
			continue;
		if (error || !same(v, back))
			__builtin_trap();
	}
	if (make_const_config::freezable(v)) {
		Buffer blob = make_const_config::make_const_config(a, v, false);
		if (const_config::check_blob(blob.p, blob.len))
			__builtin_trap();
		a.deallocate(blob.p);
	}
	return 0;
}
