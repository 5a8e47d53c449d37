/*
 * Creates and destroys audio systems, racks and voices in memory taken from the caller's
 * allocator, and registers each under a handle in one library-wide table. A system owns its racks
 * and a rack its voices, with the voices and their buffers in the rack's own block, so destruction
 * runs from the inside out: voices, rack, then system. The public calls that use the table do so
 * under a CallLock, and creating or destroying racks, or destroying a system, is refused while the
 * system renders.
 */
#include "platform/ngs2/ngs2.h"

#include "platform/ngs2/ngs2_objects.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace platform::ngs2 {

namespace detail {

// Built on first use and never destroyed, so it can still be used while static objects are torn
// down at exit.
Library& library()
{
	static Library* l = new (malloc(sizeof(Library))) Library();
	return *l;
}

}  // namespace detail

using namespace detail;

namespace ngs2_internal {

constexpr uint32_t MAX_SAMPLER_VOICES = 1024;

// Takes size bytes (aligned to 64 inside the block) from the allocator.
void* take_memory(const BufferAllocator& allocator, size_t size, Memory* memory)
{
	memory->allocator = allocator;
	// The 64 extra bytes leave room to move the start up to a boundary.
	memory->info = {nullptr, size + 64, allocator.user_data};
	if (!allocator.alloc_handler || allocator.alloc_handler(&memory->info) != 0 || !memory->info.host_buffer)
		return nullptr;
	uintptr_t p = reinterpret_cast<uintptr_t>(memory->info.host_buffer);
	// A buffer at 0x1010 yields 0x1040, and one already on a boundary is used as it is. The
	// address handed out may thus differ from host_buffer, which is why info is kept for the free
	// handler.
	return reinterpret_cast<void*>((p + 63) & ~uintptr_t(63));
}

void give_memory(Memory* memory)
{
	if (memory->allocator.free_handler)
		memory->allocator.free_handler(&memory->info);
}

// The caller holds the CallLock and has made sure the system is not rendering.
int destroy_rack_locked(Rack* rack)
{
	auto& objects = library().objects;
	System* s = rack->system;
	// Voices of other racks that still send here lose their patch.
	const Voice* first = rack->voices;
	const Voice* last = rack->voices + rack->num_voices;
	// Only racks of the same system are searched. A port left pointing into this rack would refer
	// to freed memory.
	for (uint32_t r = 0; r < s->num_racks; ++r) {
		Rack* other = s->racks[r];
		for (uint32_t j = 0; j < other->num_voices; ++j)
			for (Port& port : other->voices[j].ports)
				if (port.destination >= first && port.destination < last)
					port.destination = nullptr;
	}
	for (uint32_t i = 0; i < rack->num_voices; ++i) {
		objects.erase(handle_of(&rack->voices[i]));
		rack->voices[i].~Voice();
	}
	for (uint32_t r = 0; r < s->num_racks; ++r) {
		if (s->racks[r] == rack) {
			// The last rack fills the gap, so the order of racks can change: removing A from A, B,
			// C leaves C, B.
			s->racks[r] = s->racks[s->num_racks - 1];
			--s->num_racks;
			break;
		}
	}
	objects.erase(handle_of(rack));
	// Copied out first, because the record lies inside the block about to be given back.
	Memory memory = rack->memory;
	rack->~Rack();
	give_memory(&memory);
	return OK;
}

}  // namespace ngs2_internal

using namespace ngs2_internal;

int system_create_with_allocator(const void*, const BufferAllocator* allocator, Handle* out_system)
{
	if (!allocator || !out_system)
		return ERROR_INVALID_ARGUMENT;
	CallLock guard;
	Memory memory;
	// The mix scratch shares the system's block, starting at the next multiple of 64: a System of
	// 100 bytes would put it at 128.
	const size_t scratch_at = (sizeof(System) + 63) & ~size_t(63);
	void* p = take_memory(*allocator, scratch_at + mix_scratch_size(), &memory);
	if (!p)
		return ERROR_ALLOCATION_FAILED;
	System* s = new (p) System();
	s->memory = memory;
	s->scratch = new_mix_scratch(static_cast<uint8_t*>(p) + scratch_at);
	library().objects[handle_of(s)] = {Kind::SYSTEM, s};
	*out_system = handle_of(s);
	return OK;
}

int system_destroy(Handle system, const void*)
{
	CallLock guard;
	System* s = find<System>(system, Kind::SYSTEM);
	if (!s)
		return ERROR_INVALID_HANDLE;
	if (s->rendering)
		return ERROR_INVALID_ARGUMENT;
	// Racks go first, since destroying one reads and updates the system. Each pass takes the last
	// rack and lowers num_racks by one, which ends the loop.
	while (s->num_racks > 0)
		destroy_rack_locked(s->racks[s->num_racks - 1]);
	library().objects.erase(system);
	Memory memory = s->memory;
	s->~System();
	give_memory(&memory);
	return OK;
}

int reverb_rack_reset_option(RackOption* option)
{
	if (!option)
		return ERROR_INVALID_ARGUMENT;
	option->max_voices = 1;
	return OK;
}

int rack_create_with_allocator(Handle system, uint32_t rack_id, const RackOption* option,
                               const BufferAllocator* allocator, Handle* out_rack)
{
	if (!allocator || !out_rack)
		return ERROR_INVALID_ARGUMENT;
	if (rack_id != RACK_SAMPLER && rack_id != RACK_MASTERING && rack_id != RACK_REVERB)
		return ERROR_INVALID_RACK_ID;
	// Without an option a sampler rack gets its default number of voices and the others get one.
	// With an option, max_voices counts for every kind of rack, under the same limit of 1024.
	uint32_t num_voices = rack_id == RACK_SAMPLER ? DEFAULT_SAMPLER_VOICES : 1;
	if (option)
		num_voices = option->max_voices;
	if (num_voices == 0 || num_voices > MAX_SAMPLER_VOICES)
		return ERROR_INVALID_ARGUMENT;

	CallLock guard;
	System* s = find<System>(system, Kind::SYSTEM);
	if (!s)
		return ERROR_INVALID_HANDLE;
	if (s->num_racks == MAX_RACKS_PER_SYSTEM || s->rendering)
		return ERROR_INVALID_ARGUMENT;

	const size_t voices_at = (sizeof(Rack) + 63) & ~size_t(63);
	const size_t voice_size = (sizeof(Voice) + 63) & ~size_t(63);
	size_t extra_per_voice = 0;
	if (rack_id == RACK_MASTERING)
		extra_per_voice = sizeof(float) * GRAIN_VALUES;
	else if (rack_id == RACK_REVERB)
		extra_per_voice = sizeof(float) * GRAIN_VALUES + ((sizeof(ReverbState) + 63) & ~size_t(63));
	// One block holds the rack, then all its voices, then the extra buffers voice by voice.
	// Sampler voices have no extra part, mastering voices an input buffer, reverb voices an input
	// buffer and a ReverbState. The loop below must step through extra by the same sizes.
	const size_t size = voices_at + num_voices * (voice_size + extra_per_voice);

	Memory memory;
	void* p = take_memory(*allocator, size, &memory);
	// Nothing is registered or linked yet, so a failed allocation needs no undoing.
	if (!p)
		return ERROR_ALLOCATION_FAILED;
	uint8_t* bytes = static_cast<uint8_t*>(p);
	Rack* rack = new (bytes) Rack();
	rack->system = s;
	rack->rack_id = rack_id;
	rack->num_voices = num_voices;
	rack->voices = reinterpret_cast<Voice*>(bytes + voices_at);
	rack->memory = memory;
	uint8_t* extra = bytes + voices_at + num_voices * voice_size;
	for (uint32_t i = 0; i < num_voices; ++i) {
		Voice* v = new (bytes + voices_at + i * voice_size) Voice();
		v->rack = rack;
		v->index = i;
		memset(v->num_levels, 0, sizeof(v->num_levels));
		if (rack_id != RACK_SAMPLER) {
			v->input = reinterpret_cast<float*>(extra);
			memset(v->input, 0, sizeof(float) * GRAIN_VALUES);
			extra += sizeof(float) * GRAIN_VALUES;
		}
		if (rack_id == RACK_REVERB) {
			v->reverb = new (extra) ReverbState();
			memset(v->reverb, 0, sizeof(ReverbState));
			extra += (sizeof(ReverbState) + 63) & ~size_t(63);
		}
		// Voices get their handles here, with the rack, and lose them in destroy_rack_locked;
		// rack_get_voice_handle only reports them.
		library().objects[handle_of(v)] = {Kind::VOICE, v};
	}
	// Linked once its voices are complete; the check on num_racks above keeps this index inside
	// the array.
	s->racks[s->num_racks++] = rack;
	library().objects[handle_of(rack)] = {Kind::RACK, rack};
	*out_rack = handle_of(rack);
	return OK;
}

int rack_destroy(Handle rack, const void*)
{
	CallLock guard;
	Rack* r = find<Rack>(rack, Kind::RACK);
	if (!r)
		return ERROR_INVALID_HANDLE;
	if (r->system->rendering)
		return ERROR_INVALID_ARGUMENT;
	return destroy_rack_locked(r);
}

int rack_get_voice_handle(Handle rack, uint32_t voice_index, Handle* out_voice)
{
	if (!out_voice)
		return ERROR_INVALID_ARGUMENT;
	CallLock guard;
	Rack* r = find<Rack>(rack, Kind::RACK);
	if (!r)
		return ERROR_INVALID_HANDLE;
	if (voice_index >= r->num_voices)
		return ERROR_INVALID_VOICE_INDEX;
	*out_voice = handle_of(&r->voices[voice_index]);
	return OK;
}

}  // namespace platform::ngs2
