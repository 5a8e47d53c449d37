#pragma once
// Entity: the 32-bit handle of a light-weight game object, an index in bits 0
// to 21 and a generation in bits 22 to 29; id 0 is the nil entity.

namespace kelvaron {

constexpr unsigned ENTITY_INDEX_BITS = 22;

struct Entity {
	unsigned id;

	unsigned index() const { return id & ((1u << ENTITY_INDEX_BITS) - 1u); }
	unsigned generation() const { return (id >> ENTITY_INDEX_BITS) & 0xFFu; }
	bool is_nil() const { return id == 0; }
};

// index below 2^22, generation below 256.
inline Entity make_entity(unsigned index, unsigned generation) { return Entity{index + (generation << ENTITY_INDEX_BITS)}; }
inline Entity make_entity(unsigned id) { return Entity{id}; }
inline Entity nil_entity() { return Entity{0}; }
inline bool operator==(Entity a, Entity b) { return a.id == b.id; }
inline bool operator!=(Entity a, Entity b) { return a.id != b.id; }

}  // namespace kelvaron
