// Zozazed masters and banks from outside: the input edits a well-formed master
// and bank from our writer (or is taken as it is). Whatever the checks accept
// is then read the way zozazed reads it: every lookup, every sound's pick,
// every curve chain and attenuation, the bus tree, every bank item's sound.

#include "application/sound/sound_resource.h"
#include "application/zozazed/zozazed_buses.h"
#include "application/zozazed/zozazed_resources.h"
#include "application/zozazed/zozazed_selection.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/sound_resource_writer.h"
#include "tools/datagen/zozazed_writer.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace kelvaron;
using namespace kelvaron::zozazed;

namespace {

// Holds one sound for each branch of read_master plus a loop sound, so that edits start from data
// which already reaches each kind of read there. Both curves and the clause of the switch's second
// alternative carry 5, the parameter read_master gives a value to; the first alternative has no
// clause at all.
std::vector<uint8_t> sample_master()
{
	datagen::ZzMaster m;
	m.buses = {{1, -6.0f, 0, 0, datagen::ZZ_NONE, 0}, {2, 2.0f, 100.0f, 0, 0, 1}};
	m.attenuations = {{{0.0f, 1.0f}, {0.5f, 0.7f}, {1.0f, 0.0f}}};
	datagen::ZzSound w;
	w.id = 10;
	w.curve_chain = 0;
	w.bus = 1;
	datagen::ZzSound r;
	r.type = datagen::ZZ_RANDOMIZER;
	r.id = 11;
	r.mode = 1;
	r.random_alternatives = {{0, 1.0f}, {0, 2.0f}};
	datagen::ZzSound s;
	s.type = datagen::ZZ_SWITCH;
	s.id = 12;
	s.switch_alternatives = {{0, std::nullopt}, {1, datagen::ZzOrClause{{{5, 2, false, 0x40000000u}}}}};
	datagen::ZzSound l;
	l.type = datagen::ZZ_LOOP;
	l.id = 13;
	m.sounds = {w, r, s, l};
	m.events = {{7, 1, 0, 10.0f, {{0, 0.0f, 0}, {3, 0.0f, 1, 0, 0, 1.0f}}}};
	m.environments = {{9, datagen::sound_environment_blob({})}};
	m.curves = {{1, 5, datagen::id32("volume"), 2.0f, {{0, 0}, {0.5f, 3}, {1, -2}}, true},
	            {datagen::ZZ_NONE, 5, datagen::id32("pitch"), 0.0f, {{0, 100}}, false}};
	return datagen::zozazed_master(m);
}

// Two items carry the same short blob under ids 1 and 2, so the loop in read_bank meets more than
// one entry.
std::vector<uint8_t> sample_bank()
{
	datagen::SoundRecord r;
	r.data = datagen::sine_pcm16(440.0f, 0.5f, 48000, 1, 0.002f);
	return datagen::zozazed_bank({{1, datagen::sound_blob(r), 0, 100}, {2, datagen::sound_blob(r), 100, 0}});
}

// The blob is writable because pick_random takes a non-const randomizer. Everything after
// validate_master follows counts and indexes stored in the blob without testing them again, so
// that check alone decides what may be read. Results of the lookups are dropped: making the reads
// is the point.
void read_master(char* blob, size_t size)
{
	char error[256];
	if (!validate_master(blob, size, error, sizeof(error)))
		return;
	const MasterResource* m = reinterpret_cast<const MasterResource*>(blob);
	check_version(m);
	const SoundsResource* sounds = sounds_resource(m);
	// The value 0.75 falls between the first sample curve's points at 0.5 and 1, and 6 is passed
	// but left unset, so both states of a parameter are met.
	const Parameter parameters[2] = {{IdString32(5u), 0.75f}, {IdString32(6u), UNSET_VALUE}};
	// Seeded from the blob's size, so the same input makes the same picks when it is run again.
	Random random(size);
	for (uint32_t i = 0; i < sounds->num_sounds; ++i) {
		// The qualifier is needed: kelvaron::sound_resource is a namespace, and using directives
		// open both kelvaron and zozazed here.
		const zozazed::SoundResource* s = zozazed::sound_resource(sounds, i);
		sound_resource_index(sounds, s->id);
		if (s->sound_type == RANDOMIZER_SOUND) {
			pick_random(random, reinterpret_cast<RandomizerSoundResource*>(const_cast<zozazed::SoundResource*>(s)));
		} else if (s->sound_type == SWITCH_SOUND) {
			pick_switch(random, reinterpret_cast<const SwitchSoundResource*>(s), parameters, 2);
		} else if (s->sound_type == WAV_SOUND) {
			const auto* w = reinterpret_cast<const WavSoundResource*>(s);
			evaluate(curves_resource(m), w->curve_chain, parameters, 2);
			uses_distance(curves_resource(m), w->curve_chain);
			evaluate(attenuations_resource(m), w->attenuation.index, 3.0f, w->attenuation.range);
			random_amplitude(random, w);
			bus_type(buses_resource(m), w->bus);
		}
	}
	const EventsResource* events = events_resource(m);
	for (uint32_t i = 0; i < events->num_events; ++i)
		event_resource(events, events->items[i].name);
	const EnvironmentsResource* environments = environments_resource(m);
	for (uint32_t i = 0; i < environments->num_environments; ++i) {
		// The name is taken from the header being visited, so the lookup has an entry to find and
		// its result is copied without a null test.
		const void* block = zozazed::sound_environment_resource(environments, environments->headers[i].name);
		SoundEnvironmentResource e;
		memcpy(&e, block, sizeof(e));
		char why[160];
		if (!kelvaron::sound_environment_resource::validate(e, why, sizeof(why)))
			abort();  // the master check let through an environment the reverb refuses
	}
	// The runtime must go back to the allocator that made it, which is why both calls name the
	// default one.
	BusesRuntime* runtime = make_runtime(buses_resource(m), memory_globals::default_allocator());
	transform(buses_resource(m), runtime);
	SortSet<uint32_t> set(memory_globals::default_allocator());
	set.insert(0);
	for (uint32_t i = 0; i < runtime->num_buses; ++i)
		is_child_of_bus(buses_resource(m), set, i);
	destroy_runtime(runtime, memory_globals::default_allocator());
}

// Two checks must agree here: each resident part of an accepted bank has to pass the sound check
// as well. A rule added to the sound check but not to validate_bank ends in the abort below.
void read_bank(const char* blob, size_t size)
{
	char error[256];
	if (!validate_bank(blob, size, error, sizeof(error)))
		return;
	const BankResource* bank = reinterpret_cast<const BankResource*>(blob);
	resource_size(bank);
	for (uint32_t i = 0; i < num_sounds(bank); ++i) {
		const BankItem item = bank_item(bank, i);
		if (!kelvaron::sound_resource::validate(item.resident, item.resident_size, error, sizeof(error)))
			abort();  // the bank check let through a part the sound check refuses
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_once();
	// Both samples are built once and stay const; each run edits its own copy, so no change
	// carries over to the next input.
	static const std::vector<uint8_t> master = sample_master();
	static const std::vector<uint8_t> bank = sample_bank();
	// The top bit of the last byte picks the bank, and inputs of zero or one byte go to the
	// master. The byte is not stripped, so edited_or_raw sees it too.
	const bool as_bank = size > 1 && (data[size - 1] & 0x80) != 0;
	std::vector<uint8_t> bytes = fuzz::edited_or_raw(data, size, as_bank ? bank : master);
	// 16-aligned and writable, as the resource manager keeps blobs.
	std::vector<uint64_t> aligned(bytes.size() / 8 + 2);
	// The buffer has size / 8 + 2 words: 20 bytes get 4 words, so 12 zero bytes follow the data.
	// An empty input still gets a non-null blob, and the readers are given the true size, not the
	// padded one.
	if (!bytes.empty())
		memcpy(aligned.data(), bytes.data(), bytes.size());
	char* blob = reinterpret_cast<char*>(aligned.data());
	if (as_bank)
		read_bank(blob, bytes.size());
	else
		read_master(blob, bytes.size());
	return 0;
}
