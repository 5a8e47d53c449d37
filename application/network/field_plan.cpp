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
		switch (bit_codec::float_form(bits)) {
		case bit_codec::FloatCoding::HALF: return 16;
		case bit_codec::FloatCoding::RAW: return 32;
		case bit_codec::FloatCoding::CODE: return static_cast<uint64_t>(bits);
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

uint8_t op_of(const FieldStep& s)
{
	using bit_codec::FloatCoding;
	switch (s.kind) {
	case FieldStep::BOOL: return FieldStep::OP_BOOL;
	// Wider ints are no writer's: the other path refuses them.
	case FieldStep::INT: return s.bits <= 32 ? FieldStep::OP_INT : FieldStep::OP_OTHER;
	case FieldStep::FLOAT:
		return s.coding.form == FloatCoding::HALF   ? FieldStep::OP_FLOAT_HALF
		       : s.coding.form == FloatCoding::CODE ? FieldStep::OP_FLOAT_CODE
		                                            : FieldStep::OP_OTHER;
	case FieldStep::VECTOR3:
		return s.coding.form == FloatCoding::HALF   ? FieldStep::OP_VECTOR3_HALF
		       : s.coding.form == FloatCoding::CODE ? FieldStep::OP_VECTOR3_CODE
		                                            : FieldStep::OP_OTHER;
	case FieldStep::QUATERNION:
		return s.coding.form == FloatCoding::CODE ? FieldStep::OP_QUATERNION_CODE : FieldStep::OP_OTHER;
	case FieldStep::U64: return FieldStep::OP_U64;
	default: return FieldStep::OP_OTHER;
	}
}

FieldStep step(const NetworkConfig& nc, const Parameter& p, unsigned offset, const half* table)
{
	FieldStep s{};
	s.bits = p.bits;
	s.interpolated = p.interpolated;
	s.type = p.type;
	s.offset = offset;
	s.size = static_cast<uint32_t>(memory_size(nc, p, 0));
	s.coding.form = bit_codec::FloatCoding::NO_FORM;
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
		s.coding = bit_codec::float_coding(f.min, f.max, p.bits, table);
		break;
	}
	case Parameter::QUATERNION_TYPE:
		s.kind = FieldStep::QUATERNION;
		s.coding = bit_codec::quaternion_coding(p.bits, table);
		s.bits = s.coding.bits;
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
	if (s.kind == FieldStep::INT)
		s.int_top = s.bits >= 32 ? 0xFFFFFFFFu : (1u << s.bits) - 1;
	s.op = op_of(s);
	return s;
}

// The fields alone; UINT64_MAX when unbounded.
uint64_t most_field_bits(const NetworkConfig& nc, const GameObjectConfig& config)
{
	uint64_t bits = 0;
	for (uint32_t f : config.fields) {
		if (f >= nc.parameters.size())
			return UINT64_MAX;
		const uint64_t most = most_bits(nc, nc.parameters[f], 0);
		if (most == UINT64_MAX || bits > UINT64_MAX - 14 - most)
			return UINT64_MAX;
		bits += most;
	}
	return bits;
}

// A float range, the same in each lane.
void set_lanes(FieldOp& o, const bit_codec::FloatCoding& c)
{
	for (unsigned k = 0; k < 4; ++k) {
		o.min[k] = c.min;
		o.max[k] = c.max;
		o.low[k] = c.low;
		o.high[k] = c.high;
		o.range[k] = c.range;
		o.top[k] = c.top;
		o.top_code[k] = c.top_code;
	}
}

// Ints go in one step while they are next to each other, alike and fit one
// put together.
bool joins(const FieldOp& o, const FieldStep& s)
{
	return o.op == FieldOp::INTS && s.op == FieldStep::OP_INT && s.bits == o.bits && s.int_min == o.int_min &&
	       s.offset == o.offset + 4u * o.count && o.count < FieldOp::MOST_INTS &&
	       (o.count + 1u) * o.bits <= FieldOp::MOST_PUT_BITS;
}

// The op of a run of `count` ints, and the lanes the narrow ones need.
void finish_ints(FieldOp& o)
{
	const bool narrow = o.count * o.bits <= 32;
	for (unsigned k = 0; k < 4; ++k) {
		o.int_mins[k] = o.int_min;
		o.int_tops[k] = k < o.count ? o.int_top : 0xFFFFFFFFu;
		o.int_scales[k] = narrow && k < o.count ? 1u << (k * o.bits) : 0u;
	}
	o.op = static_cast<uint8_t>((narrow ? FieldOp::NARROW_INTS : FieldOp::INTS) + o.count - 1);
}

void make_program(GameObjectConfig& config)
{
	config.program.clear();
	if (config.plan_has_arrays || config.plan.size() > GameObjectConfig::MAX_FIELDS)
		return;
	for (unsigned i = 0; i < config.plan.size(); ++i) {
		const FieldStep& s = config.plan[i];
		if (!config.program.empty() && joins(config.program.back(), s)) {
			++config.program.back().count;
			continue;
		}
		FieldOp o{};
		o.bits = s.bits;
		o.count = 1;
		o.field = static_cast<uint8_t>(i);
		o.offset = s.offset;
		o.int_min = s.int_min;
		o.int_top = s.int_top;
		o.coding = s.coding;
		set_lanes(o, s.coding);
		// Codes wider than one put go the plan step's way.
		const unsigned code_bits = s.coding.bits;
		switch (s.op) {
		case FieldStep::OP_BOOL: o.op = FieldOp::BOOL; break;
		case FieldStep::OP_INT: o.op = FieldOp::INTS; break;
		case FieldStep::OP_FLOAT_HALF: o.op = FieldOp::FLOAT_HALF; break;
		case FieldStep::OP_FLOAT_CODE: o.op = FieldOp::FLOAT_CODE; break;
		case FieldStep::OP_VECTOR3_HALF: o.op = FieldOp::VECTOR3_HALF; break;
		case FieldStep::OP_VECTOR3_CODE:
			o.op = 3 * code_bits <= FieldOp::MOST_PUT_BITS ? FieldOp::VECTOR3_CODE : FieldOp::STEP;
			break;
		case FieldStep::OP_QUATERNION_CODE:
			if (2 + 3 * code_bits <= 32) {
				o.op = FieldOp::NARROW_QUATERNION_CODE;
				for (unsigned k = 0; k < 3; ++k)
					o.int_scales[k] = 1u << (2 + k * code_bits);
			} else {
				o.op = 2 + 3 * code_bits <= FieldOp::MOST_PUT_BITS ? FieldOp::QUATERNION_CODE : FieldOp::STEP;
			}
			break;
		default: o.op = FieldOp::STEP; break;
		}
		config.program.push_back(o);
	}
	for (FieldOp& o : config.program)
		if (o.op == FieldOp::INTS)
			finish_ints(o);
	FieldOp end{};
	end.op = FieldOp::END;
	config.program.push_back(end);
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
	const uint64_t fields = most_field_bits(nc, config);
	return fields == UINT64_MAX ? UINT64_MAX : (7 + 7 + fields) / 8;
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
		config.max_field_bits = most_field_bits(nc, config);
		config.plan_has_arrays = false;
		for (const FieldStep& step : config.plan)
			config.plan_has_arrays |= step.kind == FieldStep::ARRAY;
		make_program(config);
	}
	for (Message& m : nc.messages) {
		m.plan.resize(m.parameters.size());
		for (unsigned i = 0; i < m.parameters.size(); ++i)
			m.plan[i] = step(nc, nc.parameters[m.parameters[i]], 0, table);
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
