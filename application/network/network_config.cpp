/*
 * Loads the compiled network configuration and refuses one that is damaged or inconsistent. load
 * has serialize read the tables through a Reader, then has check verify the indices, sizes and
 * offsets that tie the tables together, and only then prepares the field plans. Reader keeps the
 * first problem and from then on yields zeros and empty counts, so the reading code need not test
 * each value. A refused configuration is emptied, but load still returns the object, which destroy
 * later deletes.
 */
#include "application/network/network_config.h"

#include "application/network/field_plan.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/io/assert_resource_version.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"

#include <cstring>

namespace kelvaron {

namespace network_config_internal {

// The version check has reported already.
const char* const WRONG_VERSION = "compiled for another version";

// The fewest bytes a record of each table takes in the resource.
constexpr unsigned PARAMETER_BYTES = 23;
// With both lists empty: five 4-byte values and two 4-byte counts make 28. These sizes must follow
// what serialize reads; one set too large would refuse valid data.
constexpr unsigned OBJECT_BYTES = 28;
// 14 bytes besides the name, which leaves 64 for the name.
constexpr unsigned MESSAGE_BYTES = 78;

// Reads through the archive, but checks every read against the bytes left
// first: a count or a table that runs past the end is a problem, never a read
// past the data.
struct Reader {
	InputArchive& a;
	const char* problem;

	bool need(uint64_t bytes)
	{
		if (problem)
			return false;
		// Signed, so that a position past the end gives a negative rest instead of a huge one.
		const int64_t left = a.size() - a.position();
		if (left < 0 || bytes > static_cast<uint64_t>(left)) {
			problem = "the data ends inside its tables";
			return false;
		}
		return true;
	}
	template <class T>
	T value()
	{
		T v{};
		if (need(sizeof(T)))
			a.read_with_endian(&v, sizeof(T));
		return v;
	}
	bool flag()
	{
		const uint8_t b = value<uint8_t>();
		if (b > 1 && !problem)
			problem = "a bool that is neither 0 nor 1";
		return b == 1;
	}
	// A count whose elements (each at least element_size bytes) still fit.
	unsigned count(unsigned element_size)
	{
		// The product is taken in 64 bits: 0x40000000 elements of 4 bytes would wrap to 0 in 32
		// bits and pass. A count that does not fit becomes 0, so the resize that follows stays
		// bounded by the size of the data.
		const uint32_t n = value<uint32_t>();
		return need(static_cast<uint64_t>(n) * element_size) ? n : 0;
	}
	void bytes(void* destination, unsigned n)
	{
		if (n && need(n))
			a.read(destination, n);
	}
};

// Sizes of parameters while checking, with markers for the walk.
constexpr uint64_t UNVISITED = ~0ull;
// The markers lie at the top of the 64-bit range, while finished sizes are capped at UINT32_MAX,
// so the two cannot be confused.
constexpr uint64_t VISITING = ~0ull - 1;
// A string, or an array of them: no size in a data block.
constexpr uint64_t UNSIZED = ~0ull - 2;

uint64_t scalar_size(uint8_t type)
{
	switch (type) {
	case Parameter::BOOL_TYPE:
	case Parameter::INT_TYPE:
	case Parameter::FLOAT_TYPE: return 4;
	case Parameter::VECTOR3_TYPE: return 12;
	case Parameter::QUATERNION_TYPE: return 16;
	case Parameter::RESOURCE_ID_TYPE:
	case Parameter::UINT_64_TYPE: return 8;
	default: return UNSIZED;
	}
}

// Every parameter's size into sizes; a problem when an array names no
// parameter, contains itself or grows past what 32 bits count.
const char* parameter_sizes(const NetworkConfig& c, Array<uint64_t>& sizes)
{
	const unsigned n = c.parameters.size();
	sizes.resize(n);
	for (uint64_t& s : sizes)
		s = UNVISITED;
	Array<unsigned> chain(memory_globals::default_allocator());
	for (unsigned i = 0; i < n; ++i) {
		if (sizes[i] != UNVISITED)
			continue;
		chain.resize(0);
		unsigned j = i;
		// Follows the element links from array to array until it meets a scalar or a parameter
		// already sized, noting the arrays passed. The loop keeps long chains off the call stack.
		while (sizes[j] == UNVISITED && c.parameters[j].type == Parameter::ARRAY_TYPE) {
			sizes[j] = VISITING;
			chain.push_back(j);
			j = c.parameters[j].data[0];
			// Must come before the loop condition is tested again, which would index both tables
			// with j.
			if (j >= n)
				return "an array parameter names no parameter";
		}
		// Finished chains have their marks overwritten with sizes, so VISITING can only be found
		// on the chain being walked, which means a loop.
		if (sizes[j] == VISITING)
			return "an array parameter contains itself";
		if (sizes[j] == UNVISITED)
			sizes[j] = scalar_size(c.parameters[j].type);
		uint64_t element = sizes[j];
		// Sizes the arrays from the innermost outwards. An array of 3 ints takes 4 + 3 * 4 = 16,
		// and an array of 2 of those 4 + 2 * 16 = 36. UNSIZED passes outwards unchanged.
		for (unsigned k = chain.size(); k-- > 0;) {
			const unsigned a = chain[k];
			if (element != UNSIZED) {
				// Both factors fit in 32 bits, so the 64-bit result cannot wrap before it is
				// compared with the limit.
				element = 4 + static_cast<uint64_t>(c.parameters[a].data[1]) * element;
				if (element > UINT32_MAX)
					return "an array parameter larger than 32 bits count";
			}
			sizes[a] = element;
		}
	}
	return nullptr;
}

}  // namespace network_config_internal

using namespace network_config_internal;

GameObjectConfig::GameObjectConfig(Allocator& a)
    : data_size(0), default_data_offset(0), priority(0.0f), update_rate(0.0f), fields(a), field_ids(a), plan(a),
      max_packed_bytes(0), max_field_bits(0), plan_has_arrays(false), program(a)
{
}

Message::Message(Allocator& a) : reliable(false), session_bound(false), priority(0.0f), parameters(a), plan(a)
{
	memset(name, 0, sizeof(name));
}

NetworkConfig::NetworkConfig(Allocator& a)
    : network_type(PEER_TO_PEER), reliable_send_buffer_size(0), reliable_receive_buffer_size(0), parameters(a),
      object_name_offsets(a), object_names(a), default_values(a), objects(a), messages(a)
{
}

void NetworkConfig::clear()
{
	network_type = PEER_TO_PEER;
	reliable_send_buffer_size = 0;
	reliable_receive_buffer_size = 0;
	parameters.reset();
	object_name_offsets.reset();
	object_names.reset();
	default_values.reset();
	objects.reset();
	messages.reset();
}

const char* NetworkConfig::serialize(InputArchive& a)
{
	clear();
	Reader r{a, nullptr};
	// The version is read by AssertResourceVersion, not through the Reader, so its bytes are
	// checked for here.
	if (!r.need(4))
		return "the data ends before its version";
	AssertResourceVersion version(VERSION);
	version.serialize(a);
	if (version._actual_version != VERSION)
		return WRONG_VERSION;

	// Any number is let through at this point; check refuses a value that is neither of the two
	// types.
	network_type = static_cast<NetworkType>(r.value<uint32_t>());
	reliable_send_buffer_size = r.value<uint32_t>();
	reliable_receive_buffer_size = r.value<uint32_t>();

	parameters.resize(r.count(PARAMETER_BYTES));
	for (Parameter& p : parameters) {
		p.type = r.value<uint8_t>();
		p.bits = r.value<uint8_t>();
		p.interpolated = r.flag();
		p.interpolation_threshold = r.value<float>();
		p.name = IdString32(r.value<uint32_t>());
		p.tolerance = r.value<float>();
		p.data[0] = r.value<uint32_t>();
		p.data[1] = r.value<uint32_t>();
	}

	object_name_offsets.resize(r.count(2));
	for (uint16_t& offset : object_name_offsets)
		offset = r.value<uint16_t>();
	object_names.resize(r.count(1));
	r.bytes(object_names.begin(), object_names.size());
	default_values.resize(r.count(1));
	r.bytes(default_values.begin(), default_values.size());

	objects.resize(r.count(OBJECT_BYTES));
	for (GameObjectConfig& o : objects) {
		o.id = IdString32(r.value<uint32_t>());
		o.data_size = r.value<uint32_t>();
		o.default_data_offset = r.value<uint32_t>();
		o.priority = r.value<float>();
		o.update_rate = r.value<float>();
		o.fields.resize(r.count(4));
		for (uint32_t& f : o.fields)
			f = r.value<uint32_t>();
		o.field_ids.resize(r.count(4));
		for (IdString32& f : o.field_ids)
			f = IdString32(r.value<uint32_t>());
		// The remaining objects would only be filled with zeros.
		if (r.problem)
			break;
	}

	messages.resize(r.count(MESSAGE_BYTES));
	for (Message& m : messages) {
		m.id = IdString32(r.value<uint32_t>());
		m.reliable = r.flag();
		m.priority = r.value<float>();
		m.session_bound = r.flag();
		r.bytes(m.name, Message::MAX_NAME_LENGTH);
		m.parameters.resize(r.count(4));
		for (uint32_t& p : m.parameters)
			p = r.value<uint32_t>();
		if (r.problem)
			break;
	}

	// No half-read table is left behind. The problem text is a string literal and stays valid
	// after the clearing.
	if (r.problem)
		clear();
	return r.problem;
}

namespace network_config {

const char* check(const NetworkConfig& c)
{
	if (c.network_type != PEER_TO_PEER && c.network_type != CLIENT_SERVER)
		return "an unknown network type";
	if (c.objects.size() > NetworkConfig::MAX_OBJECTS)
		return "more than 255 object types";
	if (c.messages.size() > NetworkConfig::MAX_MESSAGES)
		return "more than 255 messages";
	for (const Parameter& p : c.parameters)
		if (p.type > Parameter::ARRAY_TYPE)
			return "a parameter of an unknown type";
	// Sizes are settled before the objects are looked at, because the field checks below index
	// them by parameter.
	Array<uint64_t> sizes(memory_globals::default_allocator());
	if (const char* problem = parameter_sizes(c, sizes))
		return problem;

	const unsigned num_parameters = c.parameters.size();
	if (c.object_name_offsets.size() != c.objects.size())
		return "the object name offsets do not match the object types";
	// With a final 0 in place, a name starting at any offset inside the table ends inside it too.
	if (!c.objects.empty() && (c.object_names.empty() || c.object_names.back() != 0))
		return "the object names do not end with a terminator";
	for (uint16_t offset : c.object_name_offsets)
		if (offset >= c.object_names.size())
			return "an object name offset past the names";

	for (const GameObjectConfig& o : c.objects) {
		if (o.fields.size() != o.field_ids.size())
			return "an object type whose field names do not match its fields";
		if (o.fields.size() > GameObjectConfig::MAX_FIELDS)
			return "an object type with more than 32 fields";
		uint64_t total = 0;
		for (uint32_t f : o.fields) {
			if (f >= num_parameters)
				return "a field names no parameter";
			if (sizes[f] == UNSIZED)
				return "a field of a type without a size";
			// At most 32 fields of at most UINT32_MAX bytes each, so the sum cannot wrap in 64
			// bits.
			total += sizes[f];
		}
		if (total != o.data_size)
			return "an object type whose data size is not the sum of its fields";
		// Added in 64 bits: an offset of 0xFFFFFFF0 and a size of 32 would wrap to 16 in 32 bits
		// and seem to fit.
		if (static_cast<uint64_t>(o.default_data_offset) + o.data_size > c.default_values.size())
			return "an object type whose defaults lie past the default values";
		// A CREATE or MIGRATE of it could not be sent, nor an UPDATE of every
		// field, which would hold back every object behind it.
		if (most_migrate_bytes(c, o) > MAX_MIGRATE_MESSAGE_BYTES)
			return "an object type whose whole data does not fit a reliable message of 1142 bytes";
	}

	for (const Message& m : c.messages) {
		// The terminator has to lie within the fixed array, or reading the name as a C string
		// would run on into other data.
		if (!memchr(m.name, 0, Message::MAX_NAME_LENGTH))
			return "a message name without its terminator";
		for (uint32_t p : m.parameters)
			if (p >= num_parameters)
				return "a message parameter names no parameter";
	}
	return nullptr;
}

}  // namespace network_config

namespace game_session_config {

void* load(void*, const IdString64& name, InputArchive& archive, Allocator& allocator, RenderResourceContext*)
{
	ErrorContext ec("When loading network config:", name);
	NetworkConfig* config = allocator.make_new<NetworkConfig>(allocator);
	const char* problem = config->serialize(archive);
	if (!problem)
		problem = network_config::check(*config);
	if (problem) {
		// Comparing pointers is enough, since serialize returns this very constant.
		if (problem != WRONG_VERSION)
			KV_ERROR("Network configuration refused: %s", problem);
		// Needed when check refuses: serialize empties the configuration for its own problems, but
		// check cannot change it.
		config->clear();
	}
	// Also runs on an emptied configuration, which has no objects to plan for.
	prepare_field_plans(*config);
	return config;
}

void destroy(void*, void* resource, Allocator& allocator, RenderResourceContext*)
{
	allocator.make_delete(static_cast<NetworkConfig*>(resource));
}

}  // namespace game_session_config

}  // namespace kelvaron
