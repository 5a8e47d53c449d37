#pragma once
// The values scripts hold for engine objects: one for each object while it
// lives, naming a slot of a table and the generation the slot had, so that a
// value kept past its object names nothing, however soon another object takes
// the same address. An object that goes tells the table (its marker's clear),
// which moves the slot to its next generation.
//
// The table belongs to the thread of the script environments that use it: the
// objects scripts reach are made and destroyed there. One that goes on another
// thread is not seen; its kind's live test still refuses it.

#include "foundation/utility/script_type_markers.h"

#include <cstdint>

namespace kelvaron::script_handles {

// The low two bits of a handle: unit references have 01, entities 11 and
// pointers 00.
constexpr uintptr_t TAG = 2u;
inline bool is_handle(const void* v) { return (reinterpret_cast<uintptr_t>(v) & 3u) == TAG; }

// Slots a table can hold at once: past this many live handles a new object
// gets none.
constexpr unsigned MAX_SLOTS = 1u << 24;

// Makes the calling thread's table on the first call; every call counts a
// user, every release drops one, and the last frees the table.
void acquire();
void release();

// Whether the marker names a kind of object scripts hold as a handle.
bool is_kind(unsigned marker);
// Whether the calling thread has a table.
bool has_table();

// The handle of the object at p, whose kind the marker names: the one it was
// given, else a new one. Null when the marker names no kind of object, when
// the thread has no table, or when the table holds MAX_SLOTS handles.
void* handle(const void* p, unsigned marker);

// The kinds a handle tells apart, numbered from 1 (0 is none).
constexpr unsigned MAX_KINDS = 32;
// The kind of the marker, 0 for a marker that names no kind scripts hold.
unsigned kind_of(unsigned marker);

// What a value names. `marker` is 0 (and `kind` 0) for what no table made
// (not a handle, a slot never used); `object` is null once the object has gone.
struct Target {
	void* object;
	unsigned marker;
	unsigned kind;
};
inline Target target(const void* h);

// The object of the marker's kind at p goes: its handle names nothing from now
// on. Nothing for an object without one.
void gone(const void* p, unsigned marker);

// Live handles of the calling thread's table.
unsigned live_handles();

namespace script_handles_internal {

// The kinds of object scripts hold, by the number a handle carries (0 is none).
inline constexpr unsigned KINDS[] = {
    0u,
    script_type_markers::ACTOR_MARKER,
    script_type_markers::VEHICLE_MARKER,
    script_type_markers::MOVER_MARKER,
    script_type_markers::CAMERA_MARKER,
    script_type_markers::GUI_MARKER,
    script_type_markers::LINEOBJECT_MARKER,
    script_type_markers::VIEWPORT_MARKER,
    script_type_markers::LIGHT_MARKER,
    script_type_markers::MESH_OBJECT_MARKER,
    script_type_markers::LEVEL_MARKER,
    script_type_markers::MATERIAL_MARKER,
    script_type_markers::SHADING_ENVIRONMENT_MARKER,
    script_type_markers::ANIMATION_CURVES_RESOURCE_MARKER,
    script_type_markers::VECTOR_FIELD_MARKER,
    script_type_markers::MESH_BUILDER_MARKER,
    script_type_markers::NAVIGATION_MESH_MARKER,
    script_type_markers::LOCALIZER_RESOURCE_MARKER,
    script_type_markers::TERRAIN_OBJECT_MARKER,
    script_type_markers::LOD_OBJECT_MARKER,
    script_type_markers::BOUNDING_VOLUME_MARKER,
};
inline constexpr unsigned NUM_KINDS = sizeof(KINDS) / sizeof(KINDS[0]);

// A handle: the tag in bits 0-1, the kind in 2-6, the generation in 7-20 and
// the slot from bit 21. Up to MAX_SLOTS slots keep every value below 2^47, the
// most a light userdata holds, and the first 2^18 below 2^39, the part of the
// address space the Lua library keeps its small values in.
inline constexpr unsigned KIND_SHIFT = 2;
inline constexpr unsigned KIND_BITS = 5;
inline constexpr unsigned GENERATION_SHIFT = KIND_SHIFT + KIND_BITS;
inline constexpr unsigned GENERATION_BITS = 14;
inline constexpr unsigned SLOT_SHIFT = GENERATION_SHIFT + GENERATION_BITS;
inline constexpr uint32_t GENERATIONS = 1u << GENERATION_BITS;
static_assert(NUM_KINDS <= (1u << KIND_BITS) && NUM_KINDS <= MAX_KINDS);
static_assert(SLOT_SHIFT + 24 < 47);

struct Slot {
	const void* object;
	uint32_t next_free;
	uint16_t generation;
	uint8_t kind;
	uint8_t live;
};

// Slots in the order they were first used, a list of the free ones (a slot
// whose generations ran out is never free again, so no value is ever made
// twice), and an open-addressed index from an object and its kind to its slot
// (entries are slot + 1, 0 is empty; linear probing, at most half full).
struct Table {
	unsigned users = 0;
	Slot* slots = nullptr;
	unsigned num_slots = 0;
	unsigned slot_capacity = 0;
	uint32_t free_head = 0xFFFFFFFFu;
	uint32_t* index = nullptr;
	unsigned index_capacity = 0;
	unsigned live = 0;
};

// Read inline by target(): every check of a script's value starts with it.
extern constinit thread_local Table* _table;

}  // namespace script_handles_internal

inline Target target(const void* h)
{
	using namespace script_handles_internal;
	const uintptr_t v = reinterpret_cast<uintptr_t>(h);
	const Table* t = _table;
	if ((v & 3u) != TAG || !t)
		return Target{nullptr, 0, 0};
	const uintptr_t slot = v >> SLOT_SHIFT;
	const unsigned kind = static_cast<unsigned>(v >> KIND_SHIFT) & ((1u << KIND_BITS) - 1u);
	if (slot >= t->num_slots || kind == 0 || kind >= NUM_KINDS)
		return Target{nullptr, 0, 0};
	const Slot& s = t->slots[slot];
	const unsigned generation = static_cast<unsigned>(v >> GENERATION_SHIFT) & (GENERATIONS - 1u);
	if (s.live && s.kind == kind && s.generation == generation)
		return Target{const_cast<void*>(s.object), KINDS[kind], kind};
	return Target{nullptr, KINDS[kind], kind};
}

}  // namespace kelvaron::script_handles
