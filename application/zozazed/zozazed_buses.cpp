/*
 * Holds the live bus values and combines them down the bus tree. make_runtime copies the starting
 * values from the resource, the setters change local values, and transform derives the world
 * values that the getters return, so those lag behind a setter until the next transform. The tree
 * itself stays in the resource, which must be the one the runtime was made from. Apart from the
 * channel check, callers must pass indices below num_buses.
 */
#include "application/zozazed/zozazed_buses.h"

#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"

#include <cmath>
#include <cstring>

namespace kelvaron::zozazed {

BusesRuntime* make_runtime(const BusesResource* resource, Allocator& a)
{
	const uint32_t n = resource->num_buses;
	// BusesRuntime already contains one bus, so the size is counted from the start of the array.
	// With 128-byte buses, three need 4 + 384 = 388 bytes; none would need 4, which is raised to
	// the full struct size. The zero fill leaves channel volumes at 0 dB, meaning unchanged.
	const size_t size = offsetof(BusesRuntime, buses) + sizeof(BusRuntime) * n;
	auto* r = static_cast<BusesRuntime*>(a.allocate(size < sizeof(BusesRuntime) ? sizeof(BusesRuntime) : size, 4));
	memset(r, 0, size < sizeof(BusesRuntime) ? sizeof(BusesRuntime) : size);
	r->num_buses = n;
	for (uint32_t i = 0; i < n; ++i) {
		r->buses[i].local_volume = resource->buses[i].local_volume;
		r->buses[i].local_pitch = resource->buses[i].local_pitch;
		r->buses[i].local_reverb_volume = resource->buses[i].local_reverb_volume;
	}
	return r;
}

void destroy_runtime(BusesRuntime* runtime, Allocator& a) { a.deallocate(runtime); }

void set_local_volume(BusesRuntime* r, uint32_t i, float volume) { r->buses[i].local_volume = volume; }
void set_local_pitch(BusesRuntime* r, uint32_t i, float pitch) { r->buses[i].local_pitch = pitch; }
void set_local_reverb_volume(BusesRuntime* r, uint32_t i, float v) { r->buses[i].local_reverb_volume = v; }

void set_local_channel_volume(BusesRuntime* r, uint32_t bus, uint32_t channel, float volume)
{
	KV_ASSERT_TEXT(channel < NUM_BUS_CHANNELS, "channel < Speakers::NUM_CHANNELS", "");
	if (channel >= NUM_BUS_CHANNELS)
		return;
	r->buses[bus].local_channel_volumes[channel] = volume;
}

float get_local_volume(const BusesRuntime* r, uint32_t i) { return r->buses[i].local_volume; }

void transform(const BusesResource* resource, BusesRuntime* r)
{
	const uint32_t n = r->num_buses;
	for (uint32_t i = 0; i < n; ++i) {
		BusRuntime& b = r->buses[i];
		b.world_volume = b.local_volume;
		b.world_pitch = b.local_pitch;
		b.world_reverb_volume = b.local_reverb_volume;
		const uint32_t parent = resource->buses[i].parent;
		// The parent's world values already include its own ancestors, so one addition per bus is
		// enough: a root at -3 dB stored before its child at -6 dB gives the child -9 dB.
		const BusRuntime* p = parent < n ? &r->buses[parent] : nullptr;
		if (p) {
			b.world_volume += p->world_volume;
			b.world_pitch += p->world_pitch;
			b.world_reverb_volume += p->world_reverb_volume;
		}
		for (unsigned c = 0; c < NUM_BUS_CHANNELS; ++c)
			b.world_channel_volumes[c] = b.local_channel_volumes[c] + (p ? p->world_channel_volumes[c] : 0.0f);
	}
}

float world_volume(const BusesRuntime* r, uint32_t i) { return r->buses[i].world_volume; }
float world_pitch(const BusesRuntime* r, uint32_t i) { return r->buses[i].world_pitch; }
float world_reverb_volume(const BusesRuntime* r, uint32_t i) { return r->buses[i].world_reverb_volume; }
const float* world_channel_volumes(const BusesRuntime* r, uint32_t bus) { return r->buses[bus].world_channel_volumes; }

bool is_child_of_bus(const BusesResource* resource, SortSet<uint32_t> buses, uint32_t search_bus_id)
{
	const uint32_t n = resource->num_buses;
	uint32_t b = search_bus_id;
	for (uint32_t steps = 0; b < n && steps <= n; ++steps) {
		if (buses.has(b))
			return true;
		b = resource->buses[b].parent;
	}
	return false;
}

// Twenty decibels are a factor of ten, so -20 dB gives 0.1 and 0 dB gives 1.
float volume_to_amplitude(float db) { return std::pow(10.0f, db / 20.0f); }
float pitch_to_frequency_multiplier(float cents) { return std::pow(2.0f, cents / 1200.0f); }

}  // namespace kelvaron::zozazed
