// Lookups, data-block layout and the configuration hash.

#include "application/network/network_config.h"

#include "foundation/collection/murmur_hash.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"

#include <cstddef>
#include <cstring>

namespace kelvaron {

namespace network_config_lookup_internal {

// Binary search over the half-open range lo to hi, comparing raw unsigned ids. With 5 entries it
// probes index 2 first, then index 1 or 4. An empty table skips the loop and gives null; in an
// unsorted one, an id that is present can be missed.
template <class T>
const T* lookup_by_id(const Vector<T>& entries, IdString32 id)
{
	unsigned lo = 0;
	unsigned hi = entries.size();
	while (lo < hi) {
		const unsigned mid = (lo + hi) / 2;
		if (entries[mid].id.id() < id.id())
			lo = mid + 1;
		else if (id.id() < entries[mid].id.id())
			hi = mid;
		else
			return &entries[mid];
	}
	return nullptr;
}

// Arrays of arrays nest no deeper than the parameters go; a loaded
// configuration has no array that contains itself, this keeps a hand-made one
// from recursing without end.
unsigned field_size_at(const NetworkConfig& config, const Parameter& p, unsigned depth)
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
		// An array takes its u32 count plus room for max_size elements, however many are in use:
		// at most 10 vectors take 4 + 10 * 12 = 124 bytes. A bad element index, or nesting deeper
		// than the number of parameters, falls through to the error report and counts as 0 bytes.
		const ArrayParameter a = array_parameter(p);
		if (a.element < config.parameters.size() && depth < config.parameters.size())
			return 4 + a.max_size * field_size_at(config, config.parameters[a.element], depth + 1);
		break;
	}
	default: break;
	}
	KV_ERROR("Cannot determine field size for parameter %i", static_cast<int>(p.type));
	return 0;
}

// The previous result goes in as the seed, so the order of the calls is part of the final hash.
uint64_t chain_hash(const void* data, size_t bytes, uint64_t seed)
{
	return murmur_hash_64(data, static_cast<int>(bytes), seed);
}

uint64_t chain_hash_u32(uint32_t v, uint64_t seed) { return chain_hash(&v, 4, seed); }

constexpr unsigned PARAMETER_RECORD_BYTES = 24;

// A parameter as the hash reads it: name, threshold, tolerance, type, bits,
// interpolated (0 or 1), padding (0), the two data words; little-endian.
void put_parameter(char* out, const Parameter& p)
{
	// Each member is copied to a fixed offset, the last one ending at 16 + 8 = 24, which has to
	// match PARAMETER_RECORD_BYTES because network_hash steps through its buffer by that size.
	const uint32_t name = p.name.id();
	memcpy(out, &name, 4);
	memcpy(out + 4, &p.interpolation_threshold, 4);
	memcpy(out + 8, &p.tolerance, 4);
	out[12] = static_cast<char>(p.type);
	out[13] = static_cast<char>(p.bits);
	out[14] = p.interpolated ? 1 : 0;
	out[15] = static_cast<char>(p.padding);
	memcpy(out + 16, p.data, 8);
}

}  // namespace network_config_lookup_internal

using namespace network_config_lookup_internal;

const Message* lookup_message(const NetworkConfig* config, IdString32 id) { return lookup_by_id(config->messages, id); }

const GameObjectConfig* lookup_game_object(const NetworkConfig* config, IdString32 id)
{
	return lookup_by_id(config->objects, id);
}

unsigned field_index(const GameObjectConfig& goc, IdString32 field)
{
	// A linear scan in field order, so the first of two equal names wins. The result indexes both
	// fields and field_ids, hence the bound on both.
	for (unsigned i = 0; i < goc.fields.size() && i < goc.field_ids.size(); ++i)
		if (goc.field_ids[i] == field)
			return i;
	return 0xFFFFFFFFu;
}

const char* game_object_id_to_name(const NetworkConfig& config, IdString32 id)
{
	const GameObjectConfig* goc = lookup_game_object(&config, id);
	KV_ASSERT_TEXT(goc, "goc", "Trying to lookup game object name using invalid id 0x%08x", id.id());
	if (!goc)
		return "";
	// The lookup returns a pointer into config.objects, so its distance from the start of the
	// table is the type index.
	return game_object_index_to_name(config, static_cast<unsigned>(goc - config.objects.begin()));
}

const char* game_object_index_to_name(const NetworkConfig& config, unsigned index)
{
	// Names sit in a table apart from the objects, so the index must fit both. The test is
	// repeated after the assertion so that a bad index yields an empty name wherever execution
	// continues.
	const bool in_range = index < config.objects.size() && index < config.object_name_offsets.size();
	KV_ASSERT_TEXT(in_range, "index < config.objects.size()", "Game object index out of range: %u", index);
	if (!in_range)
		return "";
	return config.object_names.begin() + config.object_name_offsets[index];
}

const char* default_data(const NetworkConfig& config, const GameObjectConfig& goc)
{
	// Nothing is checked here: the type must belong to this configuration and its offset must have
	// passed network_config::check.
	return config.default_values.begin() + goc.default_data_offset;
}

unsigned field_size(const NetworkConfig& config, const Parameter& p) { return field_size_at(config, p, 0); }

unsigned field_offset(const NetworkConfig& config, const GameObjectConfig& goc, unsigned field)
{
	// For a bool, a vector and an int, field 2 starts at 4 + 12 = 16. Passing the number of fields
	// gives the size of the whole block.
	unsigned offset = 0;
	for (unsigned i = 0; i < field && i < goc.fields.size(); ++i)
		offset += field_size(config, config.parameters[goc.fields[i]]);
	return offset;
}

uint64_t network_hash(const NetworkConfig& config)
{
	uint64_t h = chain_hash_u32(static_cast<uint32_t>(config.network_type), NETWORK_HASH_SEED);
	if (!config.object_names.empty())
		h = chain_hash(config.object_names.begin(), config.object_names.size(), h);
	if (!config.default_values.empty())
		h = chain_hash(config.default_values.begin(), config.default_values.size(), h);
	if (!config.parameters.empty()) {
		// All records are gathered first and hashed in one call; a call for each record would
		// chain differently and give another hash.
		Array<char> records(memory_globals::default_allocator());
		records.resize(PARAMETER_RECORD_BYTES * config.parameters.size());
		char* at = records.begin();
		for (const Parameter& p : config.parameters) {
			put_parameter(at, p);
			at += PARAMETER_RECORD_BYTES;
		}
		h = chain_hash(records.begin(), records.size(), h);
	}
	for (const GameObjectConfig& o : config.objects) {
		h = chain_hash_u32(o.id.id(), h);
		h = chain_hash_u32(o.data_size, h);
		h = chain_hash_u32(o.default_data_offset, h);
		h = chain_hash(o.fields.begin(), 4 * static_cast<size_t>(o.fields.size()), h);
		h = chain_hash(o.field_ids.begin(), 4 * static_cast<size_t>(o.field_ids.size()), h);
	}
	for (const Message& m : config.messages) {
		h = chain_hash_u32(m.id.id(), h);
		// All 64 bytes count, including those after the terminator, so equal names hash equal only
		// when the rest is zero-filled.
		h = chain_hash(m.name, Message::MAX_NAME_LENGTH, h);
		h = chain_hash(m.parameters.begin(), 4 * static_cast<size_t>(m.parameters.size()), h);
	}
	return h;
}

}  // namespace kelvaron
