// The wire form of configured values: the primitives of the bit stream applied
// per parameter type, with the checks a reader of outside input needs.
//
// Every object update goes through here. Values go through the bit codec
// (bit_codec.h); an object type's fields run from the plan its
// configuration made when it loaded (field_plan.h), and when the stream has
// room for the most the type can take they run without a bounds test per
// value and, where every field is a scalar, from the type's program, which
// reads nothing but its own steps.

#include "application/network/field_codec.h"

#include "application/network/field_values.h"
#include "application/network/game_object_interpolation.h"
#include "foundation/network/network_bit_stream.h"

namespace kelvaron {

namespace field_codec_internal {

using namespace field_values;

// The assertions of a value put_scalar refused, in the order the checks
// stand in the encoding.
[[gnu::cold, gnu::noinline]] void report_unpackable(const FieldStep& s, const char* value, IdString32 object_id,
                                                    IdString32 field_id)
{
	switch (s.kind) {
	case FieldStep::INT: {
		const int v = read_value<int>(value);
		KV_ASSERT_TEXT(can_pack_int(v, s.int_min, s.bits), "can_pack_int(v, actual_parameter.min, actual_parameter.bits)",
		               "Game object field out of bounds #ID[%08x]:#ID[%08x] = %i", object_id.id(), field_id.id(), v);
		KV_ASSERT(int_bits_ok(s.bits), "");
		break;
	}
	case FieldStep::FLOAT: {
		const float v = read_value<float>(value);
		KV_ASSERT_TEXT(in_range(v, s.coding), "can_pack_float(v, actual_parameter.min, actual_parameter.max)",
		               "Game object field out of bounds #ID[%08x]:#ID[%08x] = %f", object_id.id(), field_id.id(),
		               static_cast<double>(v));
		const unsigned bits = s.bits;
		KV_ASSERT(s.coding.form != FloatCoding::NO_FORM || bits > 1, "");
		break;
	}
	case FieldStep::VECTOR3: {
		const Vector3 v = read_vector3(value);
		KV_ASSERT_TEXT(in_range(v.x, s.coding), "can_pack_float(v.x, actual_parameter.min, actual_parameter.max)",
		               "Game object field out of bounds #ID[%08x]:#ID[%08x] = %f", object_id.id(), field_id.id(),
		               static_cast<double>(v.x));
		KV_ASSERT_TEXT(in_range(v.y, s.coding), "can_pack_float(v.y, actual_parameter.min, actual_parameter.max)",
		               "Game object field out of bounds #ID[%08x]:#ID[%08x] = %f", object_id.id(), field_id.id(),
		               static_cast<double>(v.y));
		KV_ASSERT_TEXT(in_range(v.z, s.coding), "can_pack_float(v.z, actual_parameter.min, actual_parameter.max)",
		               "Game object field out of bounds #ID[%08x]:#ID[%08x] = %f", object_id.id(), field_id.id(),
		               static_cast<double>(v.z));
		const unsigned bits = s.bits;
		KV_ASSERT(s.coding.form != FloatCoding::NO_FORM || bits > 1, "");
		break;
	}
	case FieldStep::QUATERNION: {
		const SmallestThree q(value);
		for (unsigned k = 0; k < 3; ++k) {
			const float v = q.other(k);
			KV_ASSERT_TEXT(in_range(v, s.coding), "can_pack_float(v,min,max)", "");
			const unsigned bits = s.bits;
			KV_ASSERT(s.coding.form != FloatCoding::NO_FORM || bits > 1, "");
		}
		break;
	}
	case FieldStep::BOOL:
	case FieldStep::U64: break;
	default: KV_ERROR("Unknown parameter type"); break;
	}
}

template <class W>
void put_value(const NetworkConfig& nc, const FieldStep& s, const char* value, IdString32 object_id,
               IdString32 field_id, W& w)
{
	if (s.kind != FieldStep::ARRAY) {
		if (!put_scalar(s, value, w, half_globals::_half_lookup))
			report_unpackable(s, value, object_id, field_id);
		return;
	}
	const unsigned n = read_value<unsigned>(value);
	KV_ASSERT_TEXT(n <= s.max_size, "n <= max_size", "Array of %u elements exceeds its max size %u", n, s.max_size);
	w.put(n, s.bits);
	const FieldStep e = field_step(nc, nc.parameters[s.element], 0);
	for (unsigned i = 0; i < n && i < s.max_size; ++i)
		put_value(nc, e, value + 4 + e.size * i, object_id, field_id, w);
}

// Where field `field` of an object is read from: its slot in the data block,
// or the interpolation's target for an interpolated field of an object that
// has one.
inline const char* field_value(const GameObjectConfig& config, unsigned field, const char* data,
                               const GameObjectInterpolation* interpolation)
{
	const FieldStep& s = config.plan[field];
	if (s.interpolated && interpolation) {
		if (const char* target = interpolation->target_value(field))
			return target;
	}
	return data + s.offset;
}

template <class W>
void put_field(const NetworkConfig& nc, const GameObjectConfig& config, unsigned field, const char* value, W& w)
{
	put_value(nc, config.plan[field], value, config.id, config.field_ids[field], w);
}

template <class R>
void get_value(char* dest, const NetworkConfig& nc, const FieldStep& s, R& r);


template <class R>
void get_value(char* dest, const NetworkConfig& nc, const FieldStep& s, R& r)
{
	if (r.failed)
		return;
	if (s.kind != FieldStep::ARRAY) {
		get_scalar(dest, s, r);
		return;
	}
	const unsigned n = r.get(s.bits);
	// The field has max_size slots: a larger count is no writer's.
	if (r.failed || n > s.max_size) {
		r.failed = true;
		return;
	}
	write_value<unsigned>(dest, n);
	const FieldStep e = field_step(nc, nc.parameters[s.element], 0);
	for (unsigned i = 0; i < n && !r.failed; ++i)
		get_value(dest + 4 + e.size * i, nc, e, r);
}

template <class R>
void skip_value(const NetworkConfig& nc, const FieldStep& s, R& r)
{
	if (r.failed)
		return;
	switch (s.kind) {
	case FieldStep::STRING: {
		const unsigned length = r.get(11);
		r.pad();
		r.skip_bytes(length);
		break;
	}
	case FieldStep::ARRAY: {
		const unsigned n = r.get(s.bits);
		if (r.failed || n > s.max_size) {
			r.failed = true;
			return;
		}
		const FieldStep e = field_step(nc, nc.parameters[s.element], 0);
		for (unsigned i = 0; i < n && !r.failed; ++i)
			skip_value(nc, e, r);
		break;
	}
	case FieldStep::UNKNOWN:
		r.failed = true;
		break;
	default: {
		// The largest in-memory value of the others is a quaternion.
		alignas(8) char scratch[16];
		get_scalar(scratch, s, r);
		break;
	}
	}
}

// One field read into its place at dest.
template <class R>
[[gnu::always_inline]] inline void get_field(char* dest, const NetworkConfig& nc, const FieldStep& s, R& r)
{
	if (s.kind != FieldStep::ARRAY) {
		get_scalar(dest, s, r);
		return;
	}
	// Through a copy: a reader whose address is never taken stays in registers.
	R in = r;
	get_value(dest, nc, s, in);
	r = in;
}

const FieldStep& step_of(const GameObjectConfig& config, unsigned field)
{
	KV_ASSERT(config.plan.size() == config.fields.size(), "The type's field plan was not made when it loaded");
	return config.plan[field];
}

// Room to write the most the type can take and the eight bytes a register moves.
bool roomy(const NetworkBitStream& s, const GameObjectConfig& config)
{
	KV_ASSERT(config.plan.size() == config.fields.size(), "The type's field plan was not made when it loaded");
	return s.error == 0 && static_cast<uint64_t>(capacity_left(s)) >= static_cast<uint64_t>(config.max_packed_bytes) + 8;
}

// Bits enough, from the unread ones of the byte in progress on, for the most
// the type's fields can take and `more` bits beyond, and eight bytes in all: an
// object that ends the data is read as fast as one with data after it.
bool roomy_to_read(const NetworkBitStream& s, const GameObjectConfig& config, unsigned more = 0)
{
	KV_ASSERT(config.plan.size() == config.fields.size(), "The type's field plan was not made when it loaded");
	const uint64_t bits = 8 * static_cast<uint64_t>(capacity_left(s)) + s.bits_in_byte;
	return s.error == 0 && s.capacity >= 8 && config.max_field_bits <= bits && bits - config.max_field_bits >= more;
}

// An object's whole data in one writer. Where every field is a scalar read
// from the data block, the loop makes no call: the values put_scalar refused
// are reported once it is done.
template <class W>
[[gnu::noinline]] void pack_fields_one_by_one(const NetworkConfig& nc, const GameObjectConfig& config,
                                              const char* data, const GameObjectInterpolation* interpolation,
                                              NetworkBitStream& nbs)
{
	W w(nbs);
	for (unsigned i = 0; i < config.plan.size(); ++i)
		put_field(nc, config, i, field_value(config, i, data, interpolation), w);
	w.pad();
	w.commit(nbs);
}


template <class W>
[[gnu::always_inline]] inline void pack_fields(const NetworkConfig& nc, const GameObjectConfig& config,
                                               const char* data, const GameObjectInterpolation* interpolation,
                                               NetworkBitStream& nbs)
{
	const unsigned n = config.plan.size();
	if (interpolation || config.program.empty()) {
		pack_fields_one_by_one<W>(nc, config, data, interpolation, nbs);
		return;
	}
	// A writer whose address is never taken stays in registers.
	W w(nbs);
	// One flag for the whole object, without a branch a field: which value
	// was refused is worked out again only when one was.
	bool sound = true;
	const FieldStep* const plan = config.plan.begin();
	// Loaded once: the writer's stores could otherwise be the table's.
	const half* const table = half_globals::_half_lookup;
	for (unsigned i = 0; i < n; ++i) {
		const FieldStep& s = plan[i];
		sound &= put_scalar(s, data + s.offset, w, table);
	}
	w.pad();
	w.commit(nbs);
	if (!sound)
		report_refused(config, data);
}


template <class R>
[[gnu::always_inline]] inline void unpack_fields(const NetworkConfig& nc, const GameObjectConfig& config, char* data,
                                                 NetworkBitStream& ns)
{
	R r(ns);
	const unsigned n = config.plan.size();
	const FieldStep* const plan = config.plan.begin();
	if (config.plan_has_arrays) {
		for (unsigned i = 0; i < n && !r.failed; ++i) {
			const FieldStep& s = plan[i];
			get_field(data + s.offset, nc, s, r);
		}
	} else {
		for (unsigned i = 0; i < n && !r.failed; ++i) {
			const FieldStep& s = plan[i];
			get_scalar(data + s.offset, s, r);
		}
	}
	r.pad();
	r.commit(ns);
}

template <class R>
void skip_fields(const NetworkConfig& nc, const GameObjectConfig& config, bool masked, NetworkBitStream& ns)
{
	R r(ns);
	const unsigned n = config.plan.size();
	uint32_t mask = ~0u;
	if (masked) {
		// A checked configuration has at most 32 fields a type, so the mask is one read.
		if (n > GameObjectConfig::MAX_FIELDS)
			r.failed = true;
		mask = r.get(n <= GameObjectConfig::MAX_FIELDS ? n : 0);
	}
	for (unsigned i = 0; i < n && !r.failed; ++i)
		if (mask & (1u << i))
			skip_value(nc, config.plan[i], r);
	r.pad();
	r.commit(ns);
}

// Every object the program does not pack: kept out of the program's caller so
// that the caller saves no registers for it.
[[gnu::noinline]] void pack_object_otherwise(const NetworkConfig& nc, const GameObjectConfig& config,
                                             const char* data, const GameObjectInterpolation* interpolation,
                                             NetworkBitStream& nbs)
{
	// With room, only the types and objects the program does not take come here.
	if (roomy(nbs, config))
		pack_fields_one_by_one<RoomyBitWriter>(nc, config, data, interpolation, nbs);
	else
		pack_fields<BitWriter>(nc, config, data, interpolation, nbs);
}

// Every object the program does not read, kept out of the program's caller
// for the same reason.
[[gnu::noinline]] void unpack_object_otherwise(const NetworkConfig& nc, const GameObjectConfig& config, char* data,
                                               NetworkBitStream& ns)
{
	if (roomy_to_read(ns, config))
		unpack_fields<RoomyBitReader>(nc, config, data, ns);
	else
		unpack_fields<BitReader>(nc, config, data, ns);
}

}  // namespace field_codec_internal

namespace field_values {

[[gnu::cold]] void report_refused(const GameObjectConfig& config, const char* data)
{
	for (unsigned i = 0; i < config.plan.size(); ++i) {
		const FieldStep& s = config.plan[i];
		char scratch[64];
		NetworkBitStream sink(scratch, sizeof(scratch));
		BitWriter w(sink);
		if (!put_scalar(s, data + s.offset, w, half_globals::_half_lookup))
			field_codec_internal::report_unpackable(s, data + s.offset, config.id, config.field_ids[i]);
	}
}

}  // namespace field_values

using namespace field_codec_internal;

void pack_parameter(const NetworkConfig& nc, const Parameter& p, const char* value, IdString32 object_id,
                    IdString32 field_id, NetworkBitStream& nbs)
{
	BitWriter w(nbs);
	put_value(nc, field_step(nc, p, 0), value, object_id, field_id, w);
	w.commit(nbs);
}

void pack_game_object_field(const NetworkConfig& nc, const GameObjectConfig& config, unsigned field, const char* data,
                            const GameObjectInterpolation* interpolation, NetworkBitStream& nbs)
{
	const char* value = field_value(config, field, data, interpolation);
	if (roomy(nbs, config)) {
		RoomyBitWriter w(nbs);
		put_field(nc, config, field, value, w);
		w.commit(nbs);
	} else {
		BitWriter w(nbs);
		put_field(nc, config, field, value, w);
		w.commit(nbs);
	}
}

void pack_game_object_data(const NetworkConfig& nc, const GameObjectConfig& config, const char* data,
                           const GameObjectInterpolation* interpolation, NetworkBitStream& nbs)
{
	// A type with a program has its plan: roomy's test of that is left to the
	// other paths, so that this one saves no registers.
	if (interpolation || config.program.empty() || nbs.error != 0 ||
	    static_cast<uint64_t>(capacity_left(nbs)) < static_cast<uint64_t>(config.max_packed_bytes) + 8) {
		pack_object_otherwise(nc, config, data, interpolation, nbs);
		return;
	}
	pack_by_program(config, data, nbs);
}

bool pack_string_parameter(NetworkBitStream& nbs, const char* s, unsigned length)
{
	if (length > MAX_STRING_PARAMETER_LENGTH)
		return false;
	pack_bits(nbs, length, 11);
	pack_complete_byte(nbs);
	pack_bytes(nbs, s, length);
	return true;
}

void unpack_parameter(char* dest, const NetworkConfig& nc, const Parameter& p, NetworkBitStream& ns)
{
	BitReader r(ns);
	get_value(dest, nc, field_step(nc, p, 0), r);
	r.commit(ns);
}

void unpack_game_object_field(char* dest, const NetworkConfig& nc, const GameObjectConfig& config, unsigned field,
                              NetworkBitStream& ns)
{
	const FieldStep& s = step_of(config, field);
	if (roomy_to_read(ns, config)) {
		RoomyBitReader r(ns);
		get_value(dest, nc, s, r);
		r.commit(ns);
	} else {
		BitReader r(ns);
		get_value(dest, nc, s, r);
		r.commit(ns);
	}
}

void unpack_game_object_data(const NetworkConfig& nc, const GameObjectConfig& config, char* data,
                             NetworkBitStream& ns)
{
	// A type with a program has its plan: roomy_to_read's test of that is left
	// to the other paths, so that this one saves no registers.
	const uint64_t bits = 8 * static_cast<uint64_t>(capacity_left(ns)) + ns.bits_in_byte;
	if (config.program.empty() || ns.error != 0 || ns.capacity < 8 || config.max_field_bits > bits) {
		unpack_object_otherwise(nc, config, data, ns);
		return;
	}
	unpack_by_program(config, data, ns);
}

void skip_parameter(const NetworkConfig& nc, const Parameter& p, NetworkBitStream& ns)
{
	BitReader r(ns);
	skip_value(nc, field_step(nc, p, 0), r);
	r.commit(ns);
}

void skip_game_object_field(const NetworkConfig& nc, const GameObjectConfig& config, unsigned field,
                            NetworkBitStream& ns)
{
	BitReader r(ns);
	skip_value(nc, step_of(config, field), r);
	r.commit(ns);
}

void skip_game_object_data(const NetworkConfig& nc, const GameObjectConfig& config, NetworkBitStream& ns)
{
	if (roomy_to_read(ns, config))
		skip_fields<RoomyBitReader>(nc, config, false, ns);
	else
		skip_fields<BitReader>(nc, config, false, ns);
}

void skip_game_object_fields(const NetworkConfig& nc, const GameObjectConfig& config, NetworkBitStream& ns)
{
	// The mask is at most 32 bits more than the whole data.
	if (roomy_to_read(ns, config, 32))
		skip_fields<RoomyBitReader>(nc, config, true, ns);
	else
		skip_fields<BitReader>(nc, config, true, ns);
}

void skip_rpc_parameters(const Message& m, const NetworkConfig& nc, NetworkBitStream& ns)
{
	BitReader r(ns);
	for (unsigned i = 0; i < m.parameters.size(); ++i)
		skip_value(nc, field_step(nc, nc.parameters[m.parameters[i]], 0), r);
	r.pad();
	r.commit(ns);
}

void skip_rpc(const NetworkConfig& nc, NetworkBitStream& ns)
{
	unsigned char index = 0;
	unpack<unsigned char>(ns, index);
	if (ns.error)
		return;
	if (index >= nc.messages.size()) {
		ns.error = 1;
		return;
	}
	const Message& m = nc.messages[index];
	if (m.session_bound)
		unpack_bits(ns, 16);
	skip_rpc_parameters(m, nc, ns);
}

bool any_interpolation(const NetworkConfig& nc, const GameObjectConfig& config)
{
	for (unsigned i = 0; i < config.fields.size(); ++i)
		if (field_parameter(nc, config, i).interpolated)
			return true;
	return false;
}

}  // namespace kelvaron
