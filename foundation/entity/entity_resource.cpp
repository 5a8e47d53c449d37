/*
 * Reads an entity resource into one block and validates it there, so that it can later be used in
 * place. The check goes through header, parent table and component records in order, each step
 * relying on bounds the earlier ones proved. A refused resource is logged, freed and replaced by a
 * zeroed header, which the refusal test recognises by its entity count.
 */
#include "foundation/entity/entity_resource.h"

#include "foundation/collection/array.h"
#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace kelvaron {

const char ENTITY_IDENTIFIER[ENTITY_IDENTIFIER_SIZE] = {'e', 'n', 't', 'i', 't', 'y', 0, 0, 0, 0, 0, 0};

namespace entity_resource_internal {

const IdString32 TRANSFORM_TYPE("transform");
const IdString32 DEBUG_NAME_TYPE("debug_name");
const IdString32 MESH_TYPE("mesh");
const IdString32 ACTOR_TYPE("actor");

uint32_t read_u32(const char* p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

// A parent chain that comes back to itself would make the transform update
// walk forever; colours: 0 unseen, 1 on the current walk, 2 known to end.
bool parents_end(const uint32_t* parents, uint32_t n, Allocator& temp)
{
	// Parents must already be known to be NO_PARENT or below n, since the walk uses them as
	// indices without a test.
	Array<uint8_t> colour(n, temp);
	memset(colour.begin(), 0, n);
	// With parents {1, 0} the walk from 0 colours 0 and 1, then meets 0 again with colour 1: a
	// loop. With {NO_PARENT, 0} the walk from 1 stops at 0, already coloured 2.
	for (uint32_t i = 0; i < n; ++i) {
		uint32_t j = i;
		while (j != entity_resource::NO_PARENT && colour[j] == 0) {
			colour[j] = 1;
			j = parents[j];
		}
		if (j != entity_resource::NO_PARENT && colour[j] == 1)
			return false;
		// Recolouring the finished walk means that a 1 met later belongs to the current walk, and
		// that each entity is walked only once, so the cost stays linear in n.
		for (j = i; j != entity_resource::NO_PARENT && colour[j] == 1; j = parents[j])
			colour[j] = 2;
	}
	return true;
}

// The component's own data: `bytes` bytes for `k` instances.
const char* check_component_data(IdString32 type, const char* data, uint64_t bytes, uint32_t k)
{
	using namespace entity_resource;
	if (type == TRANSFORM_TYPE)
		return bytes < uint64_t(k) * TRANSFORM_BYTES ? "transform data cut short" : nullptr;
	if (type == DEBUG_NAME_TYPE) {
		if (bytes < uint64_t(k) * DEBUG_NAME_BYTES)
			return "debug name data cut short";
		// The debug name component takes strlen of each name, so a name that filled its field
		// without a zero would be read past its end.
		for (uint32_t i = 0; i < k; ++i)
			if (!memchr(data + size_t(i) * DEBUG_NAME_BYTES, 0, DEBUG_NAME_BYTES))
				return "debug name without its terminator";
		return nullptr;
	}
	if (type == MESH_TYPE) {
		uint64_t at = 0;
		for (uint32_t i = 0; i < k; ++i) {
			if (bytes - at < MESH_RECORD_BYTES)
				return "mesh record cut short";
			// Records vary in length: the u32 at offset 20 counts the materials that follow the
			// fixed part. Since `at` never passes `bytes`, the subtractions cannot wrap.
			uint64_t m = read_u32(data + at + 20);
			if ((bytes - at - MESH_RECORD_BYTES) / MESH_MATERIAL_BYTES < m)
				return "mesh materials cut short";
			at += MESH_RECORD_BYTES + m * MESH_MATERIAL_BYTES;
		}
		return nullptr;
	}
	if (type == ACTOR_TYPE) {
		uint64_t at = 0;
		for (uint32_t i = 0; i < k; ++i) {
			if (bytes - at < ACTOR_RECORD_BYTES)
				return "actor record cut short";
			// Same scheme as for meshes, with the shape count at offset 76. Each shape starts with
			// its type, of which 0 to 4 and 6 are accepted.
			uint64_t s = read_u32(data + at + 76);
			if ((bytes - at - ACTOR_RECORD_BYTES) / ACTOR_SHAPE_BYTES < s)
				return "actor shapes cut short";
			for (uint64_t j = 0; j < s; ++j) {
				uint32_t shape_type = read_u32(data + at + ACTOR_RECORD_BYTES + j * ACTOR_SHAPE_BYTES);
				if (shape_type > 6 || shape_type == 5)
					return "unknown actor shape type";
			}
			at += ACTOR_RECORD_BYTES + s * ACTOR_SHAPE_BYTES;
		}
		return nullptr;
	}
	// Other component types have no layout known here; for them only the record's size and entity
	// indices are checked.
	return nullptr;
}

}  // namespace entity_resource_internal

using namespace entity_resource_internal;

namespace entity_resource {

const char* check(const void* blob, uint64_t size, Allocator& temp)
{
	const char* data = static_cast<const char*>(blob);
	if (size < sizeof(EntityResource))
		return "cut short before the end of its header";
	if (memcmp(data, ENTITY_IDENTIFIER, ENTITY_IDENTIFIER_SIZE) != 0)
		return "wrong identifier";
	if (read_u32(data + 12) != VERSION)
		return "wrong version";
	uint64_t n = read_u32(data + 80);
	uint64_t t = read_u32(data + 84);
	if (n == 0)
		return "no entities";
	// Index 0 is reserved, so the 22 index bits can number at most 2^22 - 1 entities. The division
	// proves that the whole table lies inside the data before it is read.
	if (n >= (1u << 22) || (size - sizeof(EntityResource)) / 4 < n)
		return "parent table cut short";
	const uint32_t* parents = reinterpret_cast<const uint32_t*>(data + sizeof(EntityResource));
	for (uint64_t i = 0; i < n; ++i)
		if (parents[i] != NO_PARENT && parents[i] >= n)
			return "parent index out of range";
	if (!parents_end(parents, static_cast<uint32_t>(n), temp))
		return "parents form a loop";
	uint64_t at = sizeof(EntityResource) + 4 * n;
	for (uint64_t r = 0; r < t; ++r) {
		// `at` starts within the data and advances only by sizes tested against the remainder, so
		// `size - at` cannot wrap.
		if (size - at < sizeof(ComponentTypeResource))
			return "component record cut short";
		const char* c = data + at;
		uint64_t record_size = read_u32(c + 4);
		uint64_t k = read_u32(c + 8);
		if (record_size > size - at)
			return "component record longer than the data";
		// Keeps the next record aligned, as its indices are read in place as u32.
		if (record_size % 4 != 0)
			return "component record size not a multiple of 4";
		// Proves that the index table fits, so the data length passed on below cannot wrap, and
		// that every record moves the walk forward.
		if (record_size < sizeof(ComponentTypeResource) || (record_size - sizeof(ComponentTypeResource)) / 4 < k)
			return "component record too small for its instances";
		const uint32_t* indices = reinterpret_cast<const uint32_t*>(c + sizeof(ComponentTypeResource));
		for (uint64_t i = 0; i < k; ++i)
			if (indices[i] >= n)
				return "entity index out of range";
		uint64_t header = sizeof(ComponentTypeResource) + 4 * k;
		if (const char* why = check_component_data(IdString32(read_u32(c)), c + header, record_size - header,
		                                           static_cast<uint32_t>(k)))
			return why;
		at += record_size;
	}
	return nullptr;
}

bool refused(const EntityResource& r)
{
	// check refuses a count of zero, so a resource that passed never looks refused.
	return r.num_entities == 0;
}

void* load(void*, const IdString64& name, InputArchive& archive, Allocator& a, RenderResourceContext*)
{
	int64_t size = archive.size();
	// One block, aligned for the blob's u32 and f32 fields, read in place later.
	uint64_t bytes = size > 0 ? static_cast<uint64_t>(size) : 0;
	// The read below takes its length as unsigned, so a size that needs more than 32 bits is
	// turned away before anything is allocated.
	const char* why = bytes > 0xFFFFFFFFull ? "too large" : nullptr;
	char* block = nullptr;
	if (!why) {
		// Even an empty archive gets room for a header. check is given the true byte count, so it
		// refuses a short blob without looking at the unread part.
		block = static_cast<char*>(a.allocate(bytes < sizeof(EntityResource) ? sizeof(EntityResource) : bytes, 4));
		if (bytes)
			archive.read(block, static_cast<unsigned>(bytes));
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		why = check(block, bytes, ta);
	}
	if (!why)
		return block;
	KV_ERROR("Entity resource %s refused: %s", name.to_id_hex(), why);
	a.deallocate(block);
	// Callers get a resource even on failure, and destroy frees it in the same way as a loaded
	// one.
	EntityResource* empty = static_cast<EntityResource*>(a.allocate(sizeof(EntityResource), 4));
	memset(empty, 0, sizeof(EntityResource));
	return empty;
}

void destroy(void*, void* resource, Allocator& a, RenderResourceContext*)
{
	a.deallocate(resource);
}

}  // namespace entity_resource

}  // namespace kelvaron
