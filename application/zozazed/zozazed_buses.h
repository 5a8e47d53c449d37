#pragma once
// The run-time bus table: each bus's own (local) volume, pitch, reverb volume
// and per-channel volumes, and the effective (world) values the tree gives
// them, in decibels and cents so that the tree combines by addition.

#include "application/zozazed/zozazed_resources.h"
#include "foundation/collection/sort_set.h"

namespace kelvaron {

class Allocator;

namespace zozazed {

constexpr unsigned NUM_BUS_CHANNELS = 13;

struct BusRuntime {
	float local_volume;
	float world_volume;
	float local_pitch;
	float world_pitch;
	float local_reverb_volume;
	float world_reverb_volume;
	float local_channel_volumes[NUM_BUS_CHANNELS];
	float world_channel_volumes[NUM_BUS_CHANNELS];
};

struct BusesRuntime {
	uint32_t num_buses;
	BusRuntime buses[1];
};

BusesRuntime* make_runtime(const BusesResource* resource, Allocator& a);
void destroy_runtime(BusesRuntime* runtime, Allocator& a);

void set_local_volume(BusesRuntime* runtime, uint32_t i, float volume);
void set_local_pitch(BusesRuntime* runtime, uint32_t i, float pitch);
void set_local_reverb_volume(BusesRuntime* runtime, uint32_t i, float reverb_volume);
// A channel of 13 or more is an assertion and changes nothing.
void set_local_channel_volume(BusesRuntime* runtime, uint32_t bus, uint32_t channel, float volume);
float get_local_volume(const BusesRuntime* runtime, uint32_t i);

// Recomputes every world value in index order: a parent stored before its
// child gives this transform's values, one stored after it the previous
// transform's. A parent index that names no bus marks a root.
void transform(const BusesResource* resource, BusesRuntime* runtime);

float world_volume(const BusesRuntime* runtime, uint32_t i);
float world_pitch(const BusesRuntime* runtime, uint32_t i);
float world_reverb_volume(const BusesRuntime* runtime, uint32_t i);
const float* world_channel_volumes(const BusesRuntime* runtime, uint32_t bus);

// Whether search_bus_id or one of its ancestors is in the set. The walk takes
// at most num_buses steps, so a parent cycle in data ends it.
bool is_child_of_bus(const BusesResource* resource, SortSet<uint32_t> buses, uint32_t search_bus_id);

float volume_to_amplitude(float db);
float pitch_to_frequency_multiplier(float cents);

}  // namespace zozazed
}  // namespace kelvaron
