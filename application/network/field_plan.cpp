// Each object type's fields turned into the steps the codec runs, once, when
// the configuration loads: a field's kind, its float form, its range with
// what the arithmetic divides by, its top code, the bounds a reader accepts
// and its place in the data block; and the most bytes the type can take.

#include "application/network/field_plan.h"

#include "application/network/network_config.h"
#include "foundation/math/half.h"
#include "foundation/network/network_bit_stream.h"

namespace kelvaron {

namespace field_plan_internal {

constexpr float QUATERNION_BOUND = 0.72f;

// The conversion table, also before the application has made its own.
const half* half_table()
{
	if (half_globals::_half_lookup)
		return half_globals::_half_lookup;
	struct Table {
		half entries[512];
		Table() { half_globals::setup_half_lookup(entries); }
	};
	static const Table table;
	return table.entries;
}

uint8_t float_form(int bits)
{
	if (bits == 16)
		return FieldStep::HALF;
	if (bits == 32)
		return FieldStep::RAW;
	return bits >= 2 && bits < 32 ? FieldStep::CODE : FieldStep::NO_FORM;
}

// Bytes of a value in memory; 0 for what has none (strings, and arrays of
// them, which only remote procedure messages carry).
uint64_t memory_size(const NetworkConfig& nc, const Parameter& p, unsigned depth)
{
	switch (p.type) {
	case Parameter::BOOL_TYPE:
	case Parameter::INT_TYPE:
	case Parameter::FLOAT_TYPE: return 4;
	case Parameter::VECTOR3_TYPE: return 12;
	case Parameter::QUATERNION_TYPE: return 16;
	case Parameter::RESOURCE_ID_TYPE:
	case Parameter::UINT_64_TYPE: return 8;
	case Parameter::ARRAY_TYPE: {
		const ArrayParameter a = array_parameter(p);
		if (a.element >= nc.parameters.size() || depth >= nc.parameters.size())
			return 0;
		const uint64_t element = memory_size(nc, nc.parameters[a.element], depth + 1);
		return element ? 4 + a.max_size * element : 0;
	}
	default: return 0;
	}
}

// The most bits a value can take on the wire, a pad before a u64 included;
// UINT64_MAX when it cannot be bounded.
uint64_t most_bits(const NetworkConfig& nc, const Parameter& p, unsigned depth)
{
	auto float_bits_of = [](int bits) -> uint64_t {
		switch (float_form(bits)) {
		case FieldStep::HALF: return 16;
		case FieldStep::RAW: return 32;
		case FieldStep::CODE: return static_cast<uint64_t>(bits);
		default: return 0;
		}
	};
	switch (p.type) {
	case Parameter::BOOL_TYPE: return 1;
	case Parameter::INT_TYPE: return p.bits;
	case Parameter::FLOAT_TYPE: return float_bits_of(p.bits);
	case Parameter::VECTOR3_TYPE: return 3 * float_bits_of(p.bits);
	case Parameter::QUATERNION_TYPE: return 2 + 3 * float_bits_of((static_cast<int>(p.bits) - 2) / 3);
	case Parameter::RESOURCE_ID_TYPE:
	case Parameter::UINT_64_TYPE: return 7 + 64;
	case Parameter::ARRAY_TYPE: {
		const ArrayParameter a = array_parameter(p);
		if (a.element >= nc.parameters.size() || depth >= nc.parameters.size())
			return UINT64_MAX;
		const uint64_t element = most_bits(nc, nc.parameters[a.element], depth + 1);
		if (element == UINT64_MAX || (element && a.max_size > (UINT64_MAX / 2) / element))
			return UINT64_MAX;
		return bits_to_store_unsigned(a.max_size) + a.max_size * element;
	}
	default: return UINT64_MAX;
	}
}

FieldStep step(const NetworkConfig& nc, const Parameter& p, unsigned offset, const half* table)
{
	FieldStep s{};
	s.bits = p.bits;
	s.interpolated = p.interpolated;
	s.offset = offset;
	s.size = static_cast<uint32_t>(memory_size(nc, p, 0));
	s.form = FieldStep::NO_FORM;
	int float_bits = p.bits;
	switch (p.type) {
	case Parameter::BOOL_TYPE: s.kind = FieldStep::BOOL; break;
	case Parameter::INT_TYPE:
		s.kind = FieldStep::INT;
		s.int_min = int_parameter(p).min;
		break;
	case Parameter::FLOAT_TYPE:
	case Parameter::VECTOR3_TYPE: {
		s.kind = p.type == Parameter::FLOAT_TYPE ? FieldStep::FLOAT : FieldStep::VECTOR3;
		const FloatParameter f = float_parameter(p);
		s.min = f.min;
		s.max = f.max;
		break;
	}
	case Parameter::QUATERNION_TYPE:
		s.kind = FieldStep::QUATERNION;
		float_bits = (static_cast<int>(p.bits) - 2) / 3;
		s.bits = static_cast<uint8_t>(float_bits);
		s.min = -QUATERNION_BOUND;
		s.max = QUATERNION_BOUND;
		break;
	case Parameter::RESOURCE_ID_TYPE:
	case Parameter::UINT_64_TYPE: s.kind = FieldStep::U64; break;
	case Parameter::ARRAY_TYPE: {
		s.kind = FieldStep::ARRAY;
		const ArrayParameter a = array_parameter(p);
		s.element = a.element;
		s.max_size = a.max_size;
		s.bits = bits_to_store_unsigned(a.max_size);
		break;
	}
	case Parameter::STRING_TYPE: s.kind = FieldStep::STRING; break;
	default: s.kind = FieldStep::UNKNOWN; break;
	}
	if (s.kind == FieldStep::FLOAT || s.kind == FieldStep::VECTOR3 || s.kind == FieldStep::QUATERNION) {
		s.form = float_form(float_bits);
		s.range = s.max - s.min;
		s.low = s.min;
		s.high = s.max;
		if (s.form == FieldStep::CODE) {
			s.top_code = (1u << float_bits) - 2;
			s.top = static_cast<float>(s.top_code);
		} else if (s.form == FieldStep::HALF) {
			// Half rounding is monotonic, so a written half lies between the
			// rounded bounds.
			s.low = half_to_float(float_to_half(s.min, table));
			s.high = half_to_float(float_to_half(s.max, table));
		}
	}
	return s;
}

}  // namespace field_plan_internal

using namespace field_plan_internal;

FieldStep field_step(const NetworkConfig& nc, const Parameter& p, unsigned offset)
{
	return step(nc, p, offset, half_table());
}

uint64_t most_packed_bytes(const NetworkConfig& nc, const GameObjectConfig& config)
{
	// Whatever waits of a byte when the data starts, the fields, and the pad.
	uint64_t bits = 7 + 7;
	for (uint32_t f : config.fields) {
		if (f >= nc.parameters.size())
			return UINT64_MAX;
		const uint64_t most = most_bits(nc, nc.parameters[f], 0);
		if (most == UINT64_MAX || bits > UINT64_MAX - most)
			return UINT64_MAX;
		bits += most;
	}
	return bits / 8;
}

void prepare_field_plans(NetworkConfig& nc)
{
	const half* table = half_table();
	for (GameObjectConfig& config : nc.objects) {
		const unsigned n = config.fields.size();
		config.plan.resize(n);
		unsigned offset = 0;
		for (unsigned i = 0; i < n; ++i) {
			config.plan[i] = step(nc, nc.parameters[config.fields[i]], offset, table);
			offset += config.plan[i].size;
		}
		const uint64_t bytes = most_packed_bytes(nc, config);
		config.max_packed_bytes = bytes >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
		config.plan_has_arrays = false;
		for (const FieldStep& step : config.plan)
			config.plan_has_arrays |= step.kind == FieldStep::ARRAY;
	}
}

uint64_t most_migrate_bytes(const NetworkConfig& nc, const GameObjectConfig& config)
{
	const unsigned types = nc.objects.size();
	const unsigned type_bits = types > 0 ? bits_to_store_unsigned(types - 1) : 0;
	// The type byte with the id and the flag of completeness, padded; the new
	// owner; the counter; the type index, padded; the version.
	const uint64_t header = 4 + 8 + 2 + (type_bits + 7) / 8 + 4;
	const uint64_t data = most_packed_bytes(nc, config);
	return data == UINT64_MAX ? UINT64_MAX : header + data;
}

}  // namespace kelvaron
