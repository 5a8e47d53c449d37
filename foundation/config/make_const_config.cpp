#include "foundation/config/make_const_config.h"

#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/map.h"
#include "foundation/config/const_config.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace kelvaron {

namespace make_const_config_internal {

class ConstConfigBuilder {
public:
	ConstConfigBuilder(Allocator& a, bool endian_swap) : _data(a), _string_cache(a), _endian_swap(endian_swap) {}

	void build(DynamicConfigValue const& v)
	{
		write_word(grow(4), const_type(v));
		unsigned value_slot = grow(4);
		write_word(unsigned(value_slot), 0);
		patch_value(value_slot, v, false);
	}

	Buffer to_buffer(Allocator& a)
	{
		char* p = static_cast<char*>(a.allocate(_data.size(), 4));
		if (!p)
			return Buffer();
		memcpy(p, _data.begin(), _data.size());
		return Buffer(p, _data.size());
	}

private:
	unsigned grow(unsigned n)
	{
		unsigned at = _data.size();
		_data.resize(at + n);
		return at;
	}

	// Stores one word at slot and moves slot on to the next word.
	void write_word(unsigned& slot, unsigned w)
	{
		if (_endian_swap)
			w = __builtin_bswap32(w);
		memcpy(_data.begin() + slot, &w, 4);
		slot += 4;
	}

	void write_word(unsigned&& slot, unsigned w)
	{
		unsigned s = slot;
		write_word(s, w);
	}

	static unsigned float_bits(float f)
	{
		unsigned w;
		memcpy(&w, &f, 4);
		return w;
	}

	unsigned const_type(DynamicConfigValue const& v)
	{
		switch (v.type()) {
		case DynamicConfigValue::NIL:
			return const_config::NIL;
		case DynamicConfigValue::BOOL:
			return const_config::BOOL;
		case DynamicConfigValue::INTEGER:
			return const_config::INTEGER;
		case DynamicConfigValue::FLOAT:
			return const_config::FLOAT;
		case DynamicConfigValue::STRING:
			return const_config::STRING;
		case DynamicConfigValue::ARRAY:
			return const_config::ARRAY;
		case DynamicConfigValue::OBJECT:
			return const_config::OBJECT;
		default:
			KV_ERROR("unknown type");
			return const_config::NIL;
		}
	}

	void patch_value(unsigned slot, DynamicConfigValue const& v, bool promote_to_float)
	{
		switch (v.type()) {
		case DynamicConfigValue::BOOL:
			write_word(slot, v.is_true() ? 1u : 0u);
			break;
		case DynamicConfigValue::INTEGER:
			if (promote_to_float)
				write_word(slot, float_bits(static_cast<float>(v.to_integer_unsafe())));
			else
				write_word(slot, static_cast<unsigned>(v.to_integer_unsafe()));
			break;
		case DynamicConfigValue::FLOAT:
			write_word(slot, float_bits(v.to_float_unsafe()));
			break;
		case DynamicConfigValue::STRING:
			patch_string(slot, v.to_string_unsafe());
			break;
		case DynamicConfigValue::ARRAY:
			patch_array(slot, v);
			break;
		case DynamicConfigValue::OBJECT:
			patch_object(slot, v);
			break;
		default:
			write_word(slot, 0);
			break;
		}
		KV_ASSERT(_data.size() % 4 == 0, "");
	}

	void patch_string(unsigned slot, const char* s)
	{
		unsigned& offset = _string_cache[IdString64(s)];
		if (offset == 0) {
			unsigned at = _data.size();
			offset = at;
			unsigned n = static_cast<unsigned>(strlen(s)) + 1;
			unsigned padded = (n + 3) & ~3u;
			grow(padded);
			memcpy(_data.begin() + at, s, n);
			memset(_data.begin() + at + n, 0, padded - n);
		}
		write_word(slot, offset);
	}

	void patch_array(unsigned slot, DynamicConfigValue const& v)
	{
		KV_ASSERT(v.is_array(), "");
		unsigned n = v.size();
		bool promote_to_float = false;
		for (unsigned i = 0; i < n; ++i)
			if (v[i].is_float())
				promote_to_float = true;
		unsigned type = n ? const_type(v[0u]) : 0;
		if (promote_to_float)
			type = const_config::FLOAT;
		unsigned block = grow(8 + 4 * n);
		write_word(slot, block);
		write_word(block, type);
		write_word(block, n);
		for (unsigned i = 0; i < n; ++i) {
			unsigned typei = i == 0 && !promote_to_float ? type : const_type(v[i]);
			bool fits = type == typei ||
			            (promote_to_float && (typei == const_config::INTEGER || typei == const_config::FLOAT));
			KV_ASSERT_TEXT(fits,
			               "type == typei || promote_to_float && (typei == const_config::INTEGER || typei == "
			               "const_config::FLOAT)",
			               "");
			if (fits)
				patch_value(block + 4 * i, v[i], promote_to_float);
			else
				write_word(block + 4 * i, 0);
		}
	}

	void patch_object(unsigned slot, DynamicConfigValue const& v)
	{
		KV_ASSERT(v.is_object(), "");
		unsigned n = v.num_keys();
		unsigned block = grow(4 + 12 * n);
		write_word(slot, block);
		write_word(block, n);
		for (auto it = v.begin(); it != v.end(); ++it) {
			unsigned entry = block;
			patch_string(entry, it.key());
			write_word(entry + 4, const_type(it.value()));
			patch_value(entry + 8, it.value(), false);
			block += 12;
		}
	}

	Array<char> _data;
	Map<IdString64, unsigned, less> _string_cache;
	bool _endian_swap;
};

}  // namespace make_const_config_internal

namespace make_const_config {

bool freezable(const DynamicConfigValue& v)
{
	if (v.is_array()) {
		bool any_float = false;
		for (unsigned i = 0; i < v.size(); ++i)
			any_float |= v[i].is_float();
		for (unsigned i = 0; i < v.size(); ++i) {
			const bool fits = any_float ? v[i].is_number() : v[i].type() == v[0u].type();
			if (!fits || !freezable(v[i]))
				return false;
		}
	}
	if (v.is_object())
		for (auto it = v.begin(); it != v.end(); ++it)
			if (!freezable(it.value()))
				return false;
	return true;
}

Buffer make_const_config(Allocator& a, DynamicConfigValue const& v, bool endian_swap)
{
	TempAllocatorWithStackBuffer<256> temp(memory_globals::thread_pool());
	make_const_config_internal::ConstConfigBuilder builder(temp, endian_swap);
	builder.build(v);
	return builder.to_buffer(a);
}

}  // namespace make_const_config

}  // namespace kelvaron
