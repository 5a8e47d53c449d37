// The zozazed master and bank read in place: lookups, the version check and
// the checks that refuse broken data before anything reads it; the bus tree;
// sound selection, conditions and curves.

#include "application/zozazed/zozazed_buses.h"
#include "application/zozazed/zozazed_resources.h"
#include "application/zozazed/zozazed_selection.h"

#include "application/sound/sound_resource.h"

#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "tests/support/error_context_stack.h"
#include "tools/datagen/sound_resource_writer.h"
#include "tools/datagen/zozazed_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace kelvaron {
namespace zozazed_data_test_internal {

using namespace zozazed;
using datagen::id32;

// A blob kept 16-aligned and writable, as the resource manager keeps one.
struct Blob {
	// The byte count is rounded up to whole words plus one: 20 bytes give (20 + 7) / 8 + 1 = 4
	// words, 32 bytes. Even an empty blob therefore has storage behind words.data(), and the bytes
	// past the content are zero.
	std::vector<uint64_t> words;
	// The exact byte count before rounding. The validators get this one, so a blob cut short is
	// seen as short although the vector holds more.
	size_t size;
	explicit Blob(const datagen::Bytes& b) : words((b.size() + 7) / 8 + 1), size(b.size())
	{
		memcpy(words.data(), b.data(), b.size());
	}
	// The record is not copied: the pointer aims into words and is good only while this Blob
	// lives. It is non-const because some tests change records in place.
	MasterResource* master() { return reinterpret_cast<MasterResource*>(words.data()); }
	const BankResource* bank() const { return reinterpret_cast<const BankResource*>(words.data()); }
	char* bytes() { return reinterpret_cast<char*>(words.data()); }
};

// Switch conditions keep their right side as 32 raw bits, so a number has to go in by its bit
// pattern. memcpy does that without breaking the aliasing rules.
uint32_t bits(float f)
{
	uint32_t u;
	memcpy(&u, &f, 4);
	return u;
}

datagen::ZzSound wav(uint32_t id, uint32_t bus = 0)
{
	datagen::ZzSound s;
	s.id = id;
	s.bus = bus;
	s.wav_file = datagen::id64("waves/one");
	return s;
}

// Buses, two waves (the same name twice), a randomizer, a switch, events
// given out of order, two environments and a two-curve chain.
datagen::ZzMaster sample_master()
{
	datagen::ZzMaster m;
	// Fields: name, volume in dB, pitch in cents, reverb volume, parent index, type. Each parent
	// stands before its child here, so a single transform carries the values from master through
	// music to drums.
	m.buses = {{id32("master"), -6.0f, 0.0f, 0.0f, datagen::ZZ_NONE, 0},
	           {id32("music"), 2.0f, 100.0f, -3.0f, 0, 1},
	           {id32("drums"), 0.0f, 0.0f, 0.0f, 1, 1}};
	m.attenuations = {{{0.0f, 1.0f}, {1.0f, 0.0f}}};
	// Sounds 0 and 1 share a name but play on buses 0 and 1, so a test can tell which of the two
	// it got. Sound 2 plays on bus 2, and the randomizer added below becomes sound 3.
	m.sounds = {wav(id32("hit")), wav(id32("hit"), 1), wav(id32("other"), 2)};
	datagen::ZzSound r;
	r.type = datagen::ZZ_RANDOMIZER;
	r.id = id32("random");
	// Pairs of sound index and weight. The weights total 4, so alternatives 0 and 1 come up a
	// quarter of the time each and alternative 2 half of the time.
	r.random_alternatives = {{0, 1.0f}, {1, 1.0f}, {2, 2.0f}};
	m.sounds.push_back(r);
	m.sounds[2].curve_chain = 0;
	datagen::ZzEvent late, early;
	// The names are plain numbers so that their order is known beforehand. This one has the top
	// bit set: it sorts last as an unsigned number but would sort first as a signed one.
	late.name = 0xF0000000u;
	late.actions = {{0, 0.0f, 3}};
	early.name = 0x10000000u;
	early.actions = {{1, 0.5f, 0}, {3, 0.0f, 1, 0, 0, 2.0f}};
	m.events = {late, early};
	datagen::SoundEnvironmentRecord hall, cave;
	hall.wet = 0.5f;
	cave.wet = 0.25f;
	cave.decay_time = 4.0f;
	// Also given out of order: in the written blob cave, named 0x10, comes before hall, named
	// 0x20, and so becomes environment 0.
	m.environments = {{0x20u, datagen::sound_environment_blob(hall)}, {0x10u, datagen::sound_environment_blob(cave)}};
	// Curve 0 names curve 1 as its next, and curve 1 ends the chain. The 10 divides the parameter
	// before the lookup: a speed of 10 reads the points at x = 1.
	m.curves = {{1, id32("speed"), id32("volume"), 10.0f, {{0.0f, -6.0f}, {1.0f, 0.0f}}, true},
	            {datagen::ZZ_NONE, id32("speed"), id32("pitch"), 10.0f, {{0.0f, 0.0f}, {1.0f, 1200.0f}}, false}};
	return m;
}

}  // namespace zozazed_data_test_internal

// In the file's own namespace: its `using namespace zozazed` must not reach
// the files compiled after it.
namespace zozazed_data_test_internal {

TEST(ZozazedResources, RecordsAreFoundByNameAndIndexInPlace)
{
	Blob b(datagen::zozazed_master(sample_master()));
	char error[256];
	ASSERT_TRUE(validate_master(b.words.data(), b.size, error, sizeof(error))) << error;
	MasterResource* m = b.master();
	// The size worked out from the header must equal the bytes the writer produced; a cut blob is
	// recognized by that number being too large.
	EXPECT_EQ(b.size, resource_size(m));

	const BusesResource* buses = buses_resource(m);
	EXPECT_EQ(3u, num_buses(buses));
	EXPECT_EQ(1u, bus_index(buses, IdString32(id32("music"))));
	// A bus name that is not found gives num_buses, here 3, whereas an unknown sound name gives
	// NO_INDEX. Callers must not test both the same way.
	EXPECT_EQ(3u, bus_index(buses, IdString32(id32("none"))));
	EXPECT_EQ(1u, bus_type(buses, 2));
	EXPECT_EQ(0u, bus_type(buses, 3)) << "an index equal to num_buses: the main output";

	const SoundsResource* sounds = sounds_resource(m);
	EXPECT_EQ(0u, sound_resource_index(sounds, IdString32(id32("hit")))) << "the lower of two";
	EXPECT_EQ(3u, sound_resource_index(sounds, IdString32(id32("random"))));
	EXPECT_EQ(NO_INDEX, sound_resource_index(sounds, IdString32(id32("none"))));
	const auto* w = reinterpret_cast<const WavSoundResource*>(zozazed::sound_resource(sounds, 1));
	EXPECT_EQ(1u, w->bus);
	EXPECT_EQ(IdString64(datagen::id64("waves/one")), w->wav_file.get());

	const EventsResource* events = events_resource(m);
	// This event was handed to the writer second and is still found, as the writer sorts the event
	// index by name.
	const EventResource* e = event_resource(events, IdString32(0x10000000u));
	ASSERT_NE(nullptr, e);
	EXPECT_EQ(2u, e->num_actions);
	// The entries of action are byte offsets from the start of the event record, not pointers, so
	// the whole blob can be moved or loaded without fixing anything up.
	const auto* pause = reinterpret_cast<const ActionResource*>(reinterpret_cast<const char*>(e) + e->action[1]);
	EXPECT_EQ(uint32_t(PAUSE_ACTION), pause->type);
	EXPECT_NE(nullptr, event_resource(events, IdString32(0xF0000000u)));
	EXPECT_EQ(nullptr, event_resource(events, IdString32(0x50000000u)));

	const auto* env = static_cast<const SoundEnvironmentResource*>(
	    zozazed::sound_environment_resource(environments_resource(m), IdString32(0x10u)));
	ASSERT_NE(nullptr, env);
	EXPECT_EQ(0.25f, env->parameters.wet);
	EXPECT_EQ(4.0f, env->parameters.decayTime);
	EXPECT_EQ(nullptr, zozazed::sound_environment_resource(environments_resource(m), IdString32(0x30u)));

	EXPECT_TRUE(uses_distance(curves_resource(m), 0));
	EXPECT_FALSE(uses_distance(curves_resource(m), 1));
	EXPECT_FALSE(uses_distance(nullptr, NO_INDEX)) << "without touching the section";

	// A master with no sections filled in is valid, and a lookup in its event index must return
	// null instead of reading an entry that is not there.
	datagen::ZzMaster empty;
	Blob nothing(datagen::zozazed_master(empty));
	ASSERT_TRUE(validate_master(nothing.words.data(), nothing.size, error, sizeof(error))) << error;
	EXPECT_EQ(nullptr, event_resource(events_resource(nothing.master()), IdString32(1u)));
}

// check_version stops the program by itself, without validate_master. EXPECT_DEATH runs the
// statement in a child process, so the test process survives the assertion.
TEST(ZozazedResourcesDeathTest, AMasterOfAnotherVersionIsFatal)
{
	datagen::ZzMaster m = sample_master();
	m.version = 4;
	Blob b(datagen::zozazed_master(m));
	EXPECT_DEATH(check_version(b.master()),
	             "Assertion failed: master->resource_version == MASTER_RESOURCE_VERSION\n\nzozazed_master version "
	             "number mismatch, found 4, wanted 5");
}

TEST(ZozazedResources, BrokenMastersAreRefusedWithWhatIsWrong)
{
	struct Case {
		const char* what;
		// The lambdas in the table capture nothing, which is what lets them convert to a plain
		// function pointer. Each one spoils a single thing in a good master.
		void (*spoil)(datagen::ZzMaster&);
		size_t cut;  // bytes cut from the end
		const char* message;
	} cases[] = {
	    {"version", [](datagen::ZzMaster& m) { m.version = 6; }, 0, "version is 6, not 5"},
	    {"cut short", [](datagen::ZzMaster&) {}, 40, "more than the blob"},
	    {"randomizer past the sounds", [](datagen::ZzMaster& m) { m.sounds[3].random_alternatives[2].first = 9; }, 0,
	     "names sound 9"},
	    {"bus past the buses", [](datagen::ZzMaster& m) { m.sounds[0].bus = 3; }, 0, "names bus 3"},
	    {"attenuation past the attenuations", [](datagen::ZzMaster& m) { m.sounds[0].attenuation = 1; }, 0,
	     "names attenuation 1"},
	    {"a curve cycle", [](datagen::ZzMaster& m) { m.curves[1].next_in_chain = 0; }, 0, "never ends"},
	    {"action past the sounds", [](datagen::ZzMaster& m) { m.events[0].actions[0].sound_index = 4; }, 0,
	     "names sound 4"},
	    {"unknown sound type", [](datagen::ZzMaster& m) { m.sounds[0].type = 7; }, 0, "unknown type 7"},
	    {"a randomizer that plays itself", [](datagen::ZzMaster& m) { m.sounds[3].random_alternatives[1].first = 3; },
	     0, "Sound 3 plays itself"},
	    {"a loop through a randomizer and back",
	     [](datagen::ZzMaster& m) {
		     // The added sound gets index 4. Sound 3 may then pick sound 4, and sound 4 plays
		     // sound 3, so the circle spans two records and a check for direct self-reference
		     // would miss it.
		     datagen::ZzSound loop;
		     loop.type = datagen::ZZ_LOOP;
		     loop.loop_sounds[1] = 3;  // the randomizer, which may pick the loop
		     m.sounds.push_back(loop);
		     m.sounds[3].random_alternatives[2].first = 4;
	     },
	     0, "plays itself"},
	    {"an environment the reverb refuses",
	     [](datagen::ZzMaster& m) {
		     // This spoils the second environment given, yet the expected message says Environment
		     // 0: sorting by name puts 0x10 before 0x20.
		     datagen::SoundEnvironmentRecord e;
		     e.decay_time = 50.0f;
		     m.environments[1].block = datagen::sound_environment_blob(e);
	     },
	     0, "Environment 0: decayTime is 50"},
	    {"unknown operator",
	     [](datagen::ZzMaster& m) {
		     // The operators run from 0 to 5, so 6 is the first number past them. The alternative
		     // itself names sound 0, which exists, leaving the operator as the only thing to
		     // refuse.
		     datagen::ZzSound s;
		     s.type = datagen::ZZ_SWITCH;
		     s.switch_alternatives = {{0, datagen::ZzOrClause{{{id32("p"), 6, false, 0}}}}};
		     m.sounds.push_back(s);
	     },
	     0, "unknown operator 6"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// Each case starts from a fresh sample, so the damage of one case cannot cause the refusal
		// expected in the next.
		datagen::ZzMaster m = sample_master();
		c.spoil(m);
		datagen::Bytes bytes = datagen::zozazed_master(m);
		bytes.resize(bytes.size() - c.cut);
		Blob b(bytes);
		// Starting with an empty string keeps the strstr below on terminated text even if the
		// validator wrote no message.
		char error[256] = "";
		EXPECT_FALSE(validate_master(b.words.data(), b.size, error, sizeof(error)));
		EXPECT_NE(nullptr, strstr(error, c.message)) << error;
	}
	// The writer sorts the event index: swap two names by hand.
	Blob unsorted(datagen::zozazed_master(sample_master()));
	// The first event name lies 4 bytes into the section and the next one 8 bytes after it. Only
	// the names are exchanged, so 0xF0000000 now stands before 0x10000000 while the data between
	// them stays put.
	char* events = unsorted.bytes() + unsorted.master()->events_resource;
	uint32_t first, second;
	memcpy(&first, events + 4, 4);
	memcpy(&second, events + 12, 4);
	memcpy(events + 4, &second, 4);
	memcpy(events + 12, &first, 4);
	char error[256];
	EXPECT_FALSE(validate_master(unsorted.words.data(), unsorted.size, error, sizeof(error)));
	EXPECT_NE(nullptr, strstr(error, "not sorted")) << error;
	// Records lie on 4-byte boundaries: a wave sound on a 2-byte one is refused.
	Blob shifted(datagen::zozazed_master(sample_master()));
	// The table of record offsets starts 4 bytes into the sounds section, and its offsets count
	// from the start of that section. The first entry belongs to sound 0.
	char* table = shifted.bytes() + shifted.master()->sounds_resource + 4;
	uint32_t offset;
	memcpy(&offset, table, 4);
	offset += 2;
	memcpy(table, &offset, 4);
	// The type is written again at the moved position so that the record there still starts as a
	// wave sound. Otherwise the unknown type could be reported before the alignment is.
	const uint32_t wave = WAV_SOUND;
	memcpy(shifted.bytes() + shifted.master()->sounds_resource + offset, &wave, 4);
	EXPECT_FALSE(validate_master(shifted.words.data(), shifted.size, error, sizeof(error)));
	EXPECT_NE(nullptr, strstr(error, "unaligned")) << error;
}

TEST(ZozazedResources, BanksReportTheirSizeAndHandOutCheckedItems)
{
	Blob empty(datagen::zozazed_bank({}));
	// An empty bank reports 32 bytes, not just its count: 32 is the least that resource_size gives
	// for a bank.
	EXPECT_EQ(32u, resource_size(empty.bank()));
	char error[256];
	EXPECT_TRUE(validate_bank(empty.words.data(), empty.size, error, sizeof(error))) << error;

	datagen::SoundRecord r;
	// 0.01 seconds at 48000 samples a second make the 480 samples that are expected from the
	// item's header below.
	r.data = datagen::sine_pcm16(1000.0f, 0.5f, 48000, 1, 0.01f);
	const datagen::Bytes resident = datagen::sound_blob(r);
	// Fields: wave id, resident bytes, then offset and size of the streamed part. The last two are
	// only handed through; no stream data stands behind them in this test.
	Blob bank(datagen::zozazed_bank({{datagen::id64("waves/one"), resident, 100, 5000}}));
	ASSERT_TRUE(validate_bank(bank.words.data(), bank.size, error, sizeof(error))) << error;
	EXPECT_EQ(1u, num_sounds(bank.bank()));
	EXPECT_EQ(IdString64(datagen::id64("waves/one")), sound_id(bank.bank(), 0));
	const BankItem item = bank_item(bank.bank(), 0);
	EXPECT_EQ(480u, item.resident->header.num_samples);
	EXPECT_EQ(uint32_t(resident.size()), item.resident_size);
	EXPECT_EQ(100u, item.stream_offset);
	EXPECT_EQ(5000u, item.stream_size);
	// One item needs 8 bytes of header and a 24-byte entry, 32 together, and the resident bytes
	// follow directly.
	EXPECT_EQ(32u + uint32_t(resident.size()), resource_size(bank.bank()));

	// An item whose resident part ends at byte 20 still reports 32.
	datagen::Bytes small(8 + 24, 0);
	// A bank built by hand: one item, whose entry starts at byte 8 with an 8-byte id. Byte 16 sets
	// the resident offset to 8 and byte 20 its size to 12, so it ends at 20. Writing single bytes
	// gives these values on a little-endian machine.
	small[0] = 1;
	small[16] = 8;
	small[20] = 12;
	Blob tiny(small);
	EXPECT_EQ(32u, resource_size(tiny.bank()));
	EXPECT_FALSE(validate_bank(tiny.words.data(), tiny.size, error, sizeof(error))) << "not a sound";

	datagen::Bytes broken = datagen::zozazed_bank({{1, resident, 0, 0}});
	// The header and the item entry stay whole. Only the end of the resident bytes is missing, so
	// the message must name that part and not the table.
	broken.resize(broken.size() - 10);
	Blob cut(broken);
	EXPECT_FALSE(validate_bank(cut.words.data(), cut.size, error, sizeof(error)));
	EXPECT_NE(nullptr, strstr(error, "resident part")) << error;
}

// Each world value is the bus's own value plus its parent's world value, and transform works this
// out for the buses in stored order. Setters change local values only, so a test has to call
// transform again before it reads world values.
TEST(ZozazedBuses, TheTreeAddsDecibelsAndCentsInIndexOrder)
{
	Blob b(datagen::zozazed_master(sample_master()));
	const BusesResource* resource = buses_resource(b.master());
	TraceAllocator a("zozazed buses test", memory_globals::default_allocator(), true);
	BusesRuntime* r = make_runtime(resource, a);
	EXPECT_EQ(0.0f, world_volume(r, 0)) << "until the first transform";
	transform(resource, r);
	EXPECT_FLOAT_EQ(-6.0f, world_volume(r, 0));
	// Music has 2 dB of its own below master at -6, giving -4. Drums add 0 dB to that, and they
	// take over the 100 cents and the reverb volume of -3 unchanged.
	EXPECT_FLOAT_EQ(-4.0f, world_volume(r, 1));
	EXPECT_FLOAT_EQ(-4.0f, world_volume(r, 2));
	EXPECT_FLOAT_EQ(100.0f, world_pitch(r, 2));
	EXPECT_FLOAT_EQ(-3.0f, world_reverb_volume(r, 2));
	// Channel volumes travel down the tree separately from the bus volume: after the next
	// transform, drums show -10 on channel 12 and still 0 on channel 11, although their bus volume
	// is -6.
	set_local_channel_volume(r, 0, 12, -10.0f);
	set_local_volume(r, 1, 0.0f);
	EXPECT_EQ(0.0f, get_local_volume(r, 1));
	transform(resource, r);
	EXPECT_FLOAT_EQ(-10.0f, world_channel_volumes(r, 2)[12]);
	EXPECT_FLOAT_EQ(0.0f, world_channel_volumes(r, 2)[11]);
	EXPECT_FLOAT_EQ(-6.0f, world_volume(r, 2));

	// The set holds bus indices. The walk starts at the bus itself and goes up by parent, so drums
	// (2) reach master (0) through music (1).
	SortSet<uint32_t> set(a);
	EXPECT_FALSE(is_child_of_bus(resource, set, 2)) << "an empty set";
	set.insert(0);
	EXPECT_TRUE(is_child_of_bus(resource, set, 2));
	EXPECT_TRUE(is_child_of_bus(resource, set, 0)) << "a bus is its own member";
	// The runtime goes back to the allocator that make_runtime took it from, which must therefore
	// outlive it.
	destroy_runtime(r, a);

	// A child stored before its parent lags one transform behind it; a parent
	// cycle in data ends the ancestry walk.
	datagen::ZzMaster m;
	m.buses = {{1, 1.0f, 0, 0, 1, 0}, {2, -2.0f, 0, 0, datagen::ZZ_NONE, 0}, {3, 0, 0, 0, 4, 0}, {4, 0, 0, 0, 2, 0}};
	Blob lag(datagen::zozazed_master(m));
	const BusesResource* lr = buses_resource(lag.master());
	BusesRuntime* l = make_runtime(lr, a);
	// Bus 0 has 1 dB and its parent, bus 1, has -2. The first pass reaches bus 0 while the
	// parent's world value is still 0, giving 1 + 0 = 1; the second gives 1 - 2 = -1.
	transform(lr, l);
	EXPECT_FLOAT_EQ(1.0f, world_volume(l, 0)) << "the parent's values of the transform before";
	transform(lr, l);
	EXPECT_FLOAT_EQ(-1.0f, world_volume(l, 0));
	SortSet<uint32_t> other(a);
	other.insert(1);
	EXPECT_FALSE(is_child_of_bus(lr, other, 3)) << "buses 2 and 3 name each other";
	destroy_runtime(l, a);

	// Decibels turn into amplitude as 10^(dB / 20), so 20 dB is a factor of 10. Cents turn into a
	// frequency factor as 2^(cents / 1200), so 1200 cents is one octave, a factor of 2.
	EXPECT_FLOAT_EQ(1.0f, volume_to_amplitude(0.0f));
	EXPECT_NEAR(0.501f, volume_to_amplitude(-6.0f), 1e-3f);
	EXPECT_FLOAT_EQ(10.0f, volume_to_amplitude(20.0f));
	EXPECT_FLOAT_EQ(2.0f, pitch_to_frequency_multiplier(1200.0f));
	EXPECT_FLOAT_EQ(0.5f, pitch_to_frequency_multiplier(-1200.0f));
}

TEST(ZozazedBusesDeathTest, AChannelPastTheSpeakersIsFatal)
{
	Blob b(datagen::zozazed_master(sample_master()));
	TraceAllocator a("zozazed buses test", memory_globals::default_allocator(), true);
	BusesRuntime* r = make_runtime(buses_resource(b.master()), a);
	// Channels 0 to 12 are valid, so 13 is the first one past them. The assertion fires in the
	// child process only, and the runtime in this process still has to be destroyed.
	EXPECT_DEATH(set_local_channel_volume(r, 0, 13, 1.0f), "Assertion failed: channel < Speakers::NUM_CHANNELS");
	destroy_runtime(r, a);
}

TEST(ZozazedSelection, ARandomizerPicksByWeightAndNeverRepeatsWhenAskedNot)
{
	Blob b(datagen::zozazed_master(sample_master()));
	// The picker writes last_played into the record inside the blob, so the record must be
	// writable. That state belongs to the resource: whoever plays this randomizer shares it.
	auto* r = const_cast<RandomizerSoundResource*>(
	    reinterpret_cast<const RandomizerSoundResource*>(zozazed::sound_resource(sounds_resource(b.master()), 3)));
	ASSERT_EQ(NO_INDEX, r->last_played) << "nothing picked yet";
	// Mode 0 with weights 1, 1, 2: r < 1 picks 0, r < 2 picks 1, else 2; the
	// counts follow the seeded generator's draws exactly.
	Random random(1234), mirror(1234);
	unsigned counts[3] = {}, expected[3] = {};
	for (int i = 0; i < 1000; ++i) {
		++counts[pick_random(random, r)];
		// Each pick takes exactly one draw from its generator. The mirror draws once per round
		// over the same range, 0 to the total weight of 4, and so stays in step.
		const float x = mirror(0.0f, 4.0f);
		++expected[x < 1.0f ? 0 : x < 2.0f ? 1 : 2];
	}
	for (int k = 0; k < 3; ++k)
		EXPECT_EQ(expected[k], counts[k]) << k;
	EXPECT_GT(counts[2], counts[0]);

	// A draw that lands on the total itself picks alternative 0: the state
	// whose next value is 0xFFFFFFFF draws exactly 1.0 x 4.
	unsigned inverse = Random::A;
	// Newton's iteration for the inverse of A modulo 2^32. For an odd A, A is its own inverse in
	// the lowest 3 bits, and each round doubles the correct bits: 6, 12, 24, 48. Five rounds are
	// more than enough for 32 bits.
	for (int i = 0; i < 5; ++i)
		inverse *= 2u - Random::A * inverse;
	// The generator steps as state * A + B. Solving that for a next value of 0xFFFFFFFF gives this
	// seed, so the very first draw is the largest possible.
	Random top((0xFFFFFFFFu - Random::B) * inverse);
	r->last_played = NO_INDEX;
	EXPECT_EQ(0u, pick_random(top, r));

	// Mode 1 after alternative 2: r in [0, 2), so only 0 and 1; and never the
	// same alternative twice in a row.
	r->mode = RANDOMIZER_MODE_DONT_REPEAT;
	r->last_played = 2;
	// Leaving out alternative 2 takes its weight of 2 from the total of 4. Alternative k names
	// sound k in this record, so the result can be compared with last_played directly.
	const uint32_t first = pick_random(random, r);
	EXPECT_TRUE(first == 0 || first == 1);
	EXPECT_EQ(first, r->last_played);
	uint32_t last = r->last_played;
	for (int i = 0; i < 500; ++i) {
		pick_random(random, r);
		ASSERT_NE(last, r->last_played) << i;
		last = r->last_played;
	}
	// A last_played out of range (as compiled) behaves as mode 0 for that pick.
	r->last_played = 17;
	// The mode is still the one that does not repeat, but 17 excludes nobody, so the draw covers
	// the full weight of 4. A new pair of equal seeds is needed because random has moved on by
	// hundreds of draws.
	Random again(99), check(99);
	const float x = check(0.0f, 4.0f);
	EXPECT_EQ(x < 1.0f ? 0u : x < 2.0f ? 1u : 2u, pick_random(again, r));
}

// P and Q are defaults, R and S have conditions; the pick among k candidates
// of the deciding group is number min(k, floor(1/r)).
TEST(ZozazedSelection, ASwitchPicksAmongMatchingAlternativesBeforeDefaults)
{
	const uint32_t speed = id32("speed"), surface = id32("surface");
	datagen::ZzMaster m = sample_master();
	datagen::ZzSound s;
	s.type = datagen::ZZ_SWITCH;
	s.id = id32("switch");
	// The outer list of a condition holds clauses joined by or, the inner ones comparisons joined
	// by and. Sound 2 needs speed > 5; sound 3 needs surface equal to grass, or speed < 1.
	s.switch_alternatives = {{0, std::nullopt},
	                         {1, std::nullopt},
	                         {2, datagen::ZzOrClause{{{speed, 4, false, bits(5.0f)}}}},
	                         {3, datagen::ZzOrClause{{{surface, 0, true, id32("grass")}},
	                                                 {{speed, 2, false, bits(1.0f)}}}}};
	m.sounds.push_back(s);
	Blob b(datagen::zozazed_master(m));
	char error[256];
	ASSERT_TRUE(validate_master(b.words.data(), b.size, error, sizeof(error))) << error;
	const auto* sw = reinterpret_cast<const SwitchSoundResource*>(zozazed::sound_resource(sounds_resource(b.master()), 4));

	Parameter grass[] = {{IdString32(speed), 2.0f}, {IdString32(surface), 0.0f}};
	// A name is passed in the bits of the float value. Copying the bits keeps the id intact, where
	// a conversion from integer to float would round it to another pattern.
	memcpy(&grass[1].value, &m.sounds.back().switch_alternatives[3].condition->at(0)[0].value_bits, 4);
	for (unsigned seed = 1; seed < 50; ++seed) {
		Random random(seed);
		ASSERT_EQ(3u, pick_switch(random, sw, grass, 2)) << "only S matches, whatever r is";
	}
	// The first speed, 0.5, would satisfy sound 3 (< 1) and the second, 9, satisfies sound 2 (>
	// 5). Getting 2 for every seed shows that only the last entry of a name counts.
	Parameter fast[] = {{IdString32(speed), 0.5f}, {IdString32(speed), 9.0f}};
	for (unsigned seed = 1; seed < 50; ++seed) {
		Random random(seed);
		ASSERT_EQ(2u, pick_switch(random, sw, fast, 2)) << "the later speed decides: only R";
	}
	Parameter none[] = {{IdString32(speed), 3.0f}};
	for (unsigned seed = 1; seed < 50; ++seed) {
		Random random(seed), mirror(seed);
		// With two defaults, r = 0.8 gives floor(1.25) = 1, the first, and r = 0.3 gives min(2, 3)
		// = 2, the second. Comparing 1/2 with r says the same without dividing by r, so r = 0 is
		// no special case.
		const float r = mirror(0.0f, 1.0f);
		// No condition matches: the defaults P, Q decide.
		ASSERT_EQ(1.0f / 2.0f >= r ? 1u : 0u, pick_switch(random, sw, none, 1)) << seed;
	}

	// A switch without defaults: its one alternative asks for speed equal to 1 and gets 3, so
	// nothing is left to fall back on and the pick must be NO_INDEX, which the log prints as -1.
	datagen::ZzMaster strict = sample_master();
	datagen::ZzSound only;
	only.type = datagen::ZZ_SWITCH;
	only.switch_alternatives = {{0, datagen::ZzOrClause{{{speed, 0, false, bits(1.0f)}}}}};
	strict.sounds.push_back(only);
	Blob sb(datagen::zozazed_master(strict));
	const auto* strict_switch =
	    reinterpret_cast<const SwitchSoundResource*>(zozazed::sound_resource(sounds_resource(sb.master()), 4));
	// Logging is a global switch and writes to standard output, so capturing has to start before
	// the pick. It is turned off again so that later tests stay quiet.
	set_logging_enabled(true);
	testing::internal::CaptureStdout();
	Random random(5);
	EXPECT_EQ(NO_INDEX, pick_switch(random, strict_switch, none, 1));
	const std::string log = testing::internal::GetCapturedStdout();
	set_logging_enabled(false);
	EXPECT_NE(std::string::npos, log.find("LOG:      #ID[")) << log;
	EXPECT_NE(std::string::npos, log.find("] = 3.000000")) << log;
	EXPECT_NE(std::string::npos, log.find("LOG:     -> index = -1")) << log;
}

TEST(ZozazedSelection, CompareClausesReadTheLastParameterOfTheirNameAndFailWhenUnset)
{
	const IdString32 p(id32("p"));
	auto clause = [&](uint32_t op, float value) { return CompareClause{p, op, 0, bits(value)}; };
	const Parameter one[] = {{p, 2.0f}};
	const Parameter twice[] = {{p, 9.0f}, {p, 2.0f}};
	// The parameter on the left is 2. Operator 0 is ==, 1 is !=, 2 is < and 4 is >, while 3 and 5
	// also hold for equal values. The last case follows from floating point: 2 != NaN is true.
	struct Case {
		uint32_t op;
		float right;
		bool expected;
	} cases[] = {{0, 2.0f, true},  {1, 2.0f, false}, {2, 3.0f, true},  {3, 2.0f, true},
	             {4, 2.0f, false}, {5, 2.0f, true},  {1, std::nanf(""), true}};
	for (const Case& c : cases) {
		EXPECT_EQ(c.expected, compare_clause_match(clause(c.op, c.right), one, 1)) << c.op;
		// The list holds 9 and then 2 under the same name. The same results as with a single 2
		// show that the 9 is ignored.
		EXPECT_EQ(c.expected, compare_clause_match(clause(c.op, c.right), twice, 2)) << "the later decides " << c.op;
	}
	EXPECT_FALSE(compare_clause_match(clause(1, 2.0f), nullptr, 0)) << "unset fails even not-equal";
	// A parameter present with UNSET_VALUE counts the same as one that is missing, so not-equal
	// fails here as well.
	const Parameter unset[] = {{p, UNSET_VALUE}};
	EXPECT_FALSE(compare_clause_match(clause(1, 2.0f), unset, 1));
	// Names compare as floats made of their bits: 0 and 0x80000000 are equal.
	CompareClause names = {p, 0, 1, 0x80000000u};
	// 0x80000000 is the bit pattern of -0.0f, and -0.0f == 0.0f holds. Code that compares ids as
	// integers would give another answer for this pair.
	Parameter zero[] = {{p, 0.0f}};
	EXPECT_TRUE(compare_clause_match(names, zero, 1));

	set_logging_enabled(true);
	testing::internal::CaptureStdout();
	// The two calls are made for their log lines alone. A missing parameter prints as null, and a
	// clause that compares names prints the value as an id in quotes instead of as a number.
	compare_clause_match(clause(0, 1.0f), nullptr, 0);
	compare_clause_match(names, zero, 1);
	const std::string log = testing::internal::GetCapturedStdout();
	set_logging_enabled(false);
	char expected[96];
	snprintf(expected, sizeof(expected), "LOG:      #ID[%08x] = null", p.id());
	EXPECT_NE(std::string::npos, log.find(expected)) << log;
	snprintf(expected, sizeof(expected), "LOG:      #ID[%08x] = \"#ID[00000000]\"", p.id());
	EXPECT_NE(std::string::npos, log.find(expected)) << log;
}

// validate_master refuses operator 6 in a blob. A clause that reaches the comparison by another
// way must stop the program and not quietly count as unmatched.
TEST(ZozazedSelectionDeathTest, AnUnknownOperatorIsFatal)
{
	const Parameter one[] = {{IdString32(1u), 2.0f}};
	EXPECT_DEATH(compare_clause_match(CompareClause{IdString32(1u), 6, 0, 0}, one, 1), "Assertion failed: false");
}

TEST(ZozazedSelection, CurvesInterpolateWithHermiteSegmentsAndChainsSum)
{
	// A single point makes the curve constant: its y comes back for x below, at and above the
	// point, and also for NaN.
	const CurvePoint one[] = {{0.5f, 3.0f}};
	for (float x : {-1.0f, 0.5f, 7.0f, std::nanf("")})
		EXPECT_EQ(3.0f, evaluate_curve(one, 1, x)) << x;
	const CurvePoint not_a_number[] = {{std::nanf(""), 2.0f}};
	EXPECT_EQ(2.0f, evaluate_curve(not_a_number, 1, 0.5f)) << "a point whose x is NaN";
	const CurvePoint four[] = {{0.0f, 0.0f}, {1.0f, 1.0f}, {2.0f, 4.0f}, {3.0f, 9.0f}};
	// Outside the points the end values hold. Inside, the tangent at a point is half the
	// difference of its neighbours' y. At x = 1.5 the sum is 0.5 + 0.25 - 0.5 + 2 = 2.25, and at
	// 0.5 it is 0 + 0.0625 - 0.25 + 0.5 = 0.3125.
	struct Case {
		float x;
		float y;
	} cases[] = {{-1.0f, 0.0f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {2.0f, 4.0f}, {5.0f, 9.0f},
	             // Between 1 and 2: m1 = (4 - 0) / 2, m2 = (9 - 1) / 2, t = 0.5.
	             {1.5f, 0.5f * 1.0f + 0.125f * 2.0f + -0.125f * 4.0f + 0.5f * 4.0f},
	             // The first segment takes point 0's y as its y0.
	             {0.5f, 0.5f * 0.0f + 0.125f * 0.5f + -0.125f * 2.0f + 0.5f * 1.0f},
	             {std::nanf(""), 0.0f}};
	for (const Case& c : cases)
		EXPECT_FLOAT_EQ(c.y, evaluate_curve(four, 4, c.x)) << c.x;

	datagen::ZzMaster m = sample_master();
	// A third curve, constant at -1 dB and driven by speed too. Linked behind curve 1, it makes
	// the chain 0, 1, 2, with volume curves on both sides of the pitch curve.
	m.curves.push_back({datagen::ZZ_NONE, id32("speed"), id32("volume"), 10.0f, {{0.0f, -1.0f}}, false});
	m.curves[1].next_in_chain = 2;
	m.curves[0].next_in_chain = 1;
	Blob b(datagen::zozazed_master(m));
	const CurvesResource* curves = curves_resource(b.master());
	const Parameter speed[] = {{IdString32(id32("speed")), 10.0f}};
	const CurveResult r = evaluate(curves, 0, speed, 1);
	EXPECT_FLOAT_EQ(-1.0f, r.volume) << "two volume curves sum: 0 + -1";
	EXPECT_FLOAT_EQ(1200.0f, r.pitch);
	// A curve whose parameter is not set adds nothing, not even the constant one: the volume is 0
	// and not -1.
	const CurveResult absent = evaluate(curves, 0, nullptr, 0);
	EXPECT_EQ(0.0f, absent.volume);
	EXPECT_EQ(0.0f, absent.pitch);
	const Parameter nan_speed[] = {{IdString32(id32("speed")), std::nanf("")}};
	// Curve 0 gives -6 from its first point and curve 2 its constant -1, together -7.
	EXPECT_FLOAT_EQ(-7.0f, evaluate(curves, 0, nan_speed, 1).volume) << "a NaN reads point 0";

	const AttenuationsResource* att = attenuations_resource(b.master());
	EXPECT_FLOAT_EQ(0.0f, evaluate(att, 0, 10.0f, 10.0f)) << "distance = range reads x = 1";
	EXPECT_FLOAT_EQ(1.0f, evaluate(att, 0, 0.0f, 10.0f));
	EXPECT_FLOAT_EQ(0.5f, evaluate(att, 0, 5.0f, 10.0f));
	EXPECT_EQ(0.0f, evaluate(att, 0, 11.0f, 10.0f));
	// A range of 0 needs its own answer. Dividing 0 by 0 would give NaN, which reads point 0 of a
	// curve, and here that is the full amplitude of 1.
	EXPECT_EQ(0.0f, evaluate(att, 0, 0.0f, 0.0f)) << "a range of 0";

	Random random(7), mirror(7);
	datagen::ZzSound w = wav(1);
	w.min_amplitude = 0.5f;
	w.max_amplitude = 1.0f;
	w.min_frequency_multiplier = 2.0f;
	w.max_frequency_multiplier = 3.0f;
	datagen::ZzMaster one_wave;
	one_wave.buses = {{}};
	one_wave.attenuations = {{{0.0f, 1.0f}}};
	one_wave.sounds = {w};
	Blob wb(datagen::zozazed_master(one_wave));
	const auto* ws = reinterpret_cast<const WavSoundResource*>(zozazed::sound_resource(sounds_resource(wb.master()), 0));
	// Each function takes one draw, so the mirror must draw in the same order, amplitude before
	// frequency. Within a line the two sides use different generators, so the order in which the
	// arguments are evaluated does not matter.
	EXPECT_FLOAT_EQ(mirror(0.5f, 1.0f), random_amplitude(random, ws));
	EXPECT_FLOAT_EQ(mirror(2.0f, 3.0f), random_frequency_multiplier(random, ws));
}

}  // namespace zozazed_data_test_internal
}  // namespace kelvaron

namespace kelvaron {
// In the file's own namespace: its `using namespace zozazed` must not reach
// the files compiled after it.
namespace zozazed_data_test_internal {

// The loaders run over the bytes as the resource loader would.
void* load_with(void* (*load)(void*, const IdString64&, InputArchive&, Allocator&, RenderResourceContext*),
                datagen::Bytes bytes, Allocator& allocator)
{
	Allocator& heap = memory_globals::default_allocator();
	// The buffer is made from the heap that the shared pointer also gets for freeing it. It is
	// given the data pointer of bytes, a by-value parameter that lives until load has returned.
	SharedPtr<InputBuffer> buffer(heap.make_new<MemoryInputBuffer>(bytes.data(), unsigned(bytes.size())), heap);
	InputArchive archive(buffer);
	return load(nullptr, IdString64("sounds/project"), archive, allocator, nullptr);
}

TEST(ZozazedResources, TheLoadersKeepGoodBlobsAsTheyAre)
{
	test::ScopedErrorContextStack contexts;
	TraceAllocator a("zozazed loader test", memory_globals::default_allocator(), true);
	const datagen::Bytes master = datagen::zozazed_master(sample_master());
	void* m = load_with(&load_master, master, a);
	// The loaded block must match the written bytes exactly, since the lookups work on it in place
	// and nothing is converted on loading.
	EXPECT_EQ(0, memcmp(m, master.data(), master.size()));
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(m) % 16);
	destroy(nullptr, m, a, nullptr);
	// Sound records on 4-byte boundaries: the waves' 8-byte ids are not
	// 8-aligned, and read as they are.
	datagen::ZzMaster packed = sample_master();
	packed.sound_alignment = 4;
	const datagen::Bytes packed_bytes = datagen::zozazed_master(packed);
	void* p = load_with(&load_master, packed_bytes, a);
	ASSERT_EQ(0, memcmp(p, packed_bytes.data(), packed_bytes.size())) << "kept, not refused";
	const SoundsResource* sounds = zozazed::sounds_resource(static_cast<const MasterResource*>(p));
	ASSERT_EQ(4u, sounds->num_sounds);
	// Only sounds 0 to 2 are waves; sound 3 is the randomizer, which must not be read as a
	// WavSoundResource.
	for (uint32_t i = 0; i < 3; ++i) {
		const auto* w = reinterpret_cast<const WavSoundResource*>(zozazed::sound_resource(sounds, i));
		// This proves that the case really occurs: an address of 4 modulo 8. Without it the test
		// could pass on ids that happen to be aligned.
		EXPECT_EQ(4u, (reinterpret_cast<uintptr_t>(&w->wav_file)) % 8) << "sound " << i;
		EXPECT_EQ(IdString64(datagen::id64("waves/one")), w->wav_file.get()) << "sound " << i;
	}
	destroy(nullptr, p, a, nullptr);
	const datagen::Bytes bank = datagen::zozazed_bank({});
	void* b = load_with(&load_bank, bank, a);
	EXPECT_EQ(0, memcmp(b, bank.data(), bank.size()));
	destroy(nullptr, b, a, nullptr);
}

TEST(ZozazedResourcesDeathTest, ABrokenMasterOrBankIsRefusedWithItsName)
{
	test::ScopedErrorContextStack contexts;
	TraceAllocator a("zozazed loader test", memory_globals::default_allocator(), true);
	datagen::ZzMaster m = sample_master();
	m.sounds[0].bus = 7;
	EXPECT_DEATH(load_with(&load_master, datagen::zozazed_master(m), a),
	             "Zozazed master #ID\\[[0-9a-f]+\\] refused: A wave sound names bus 7");
	// The sample is taken anew because the old one still names bus 7. The expected text is that of
	// check_version, not the "refused" form, so the loader must check the version before it
	// validates the rest.
	m = sample_master();
	m.version = 4;
	EXPECT_DEATH(load_with(&load_master, datagen::zozazed_master(m), a),
	             "zozazed_master version number mismatch, found 4, wanted 5");
	// 80 zero bytes are no sound, so the bank's own table is in order and the refusal comes from
	// the content of item 0.
	datagen::Bytes bank = datagen::zozazed_bank({{1, datagen::Bytes(80, 0), 0, 0}});
	EXPECT_DEATH(load_with(&load_bank, bank, a), "Zozazed bank #ID\\[[0-9a-f]+\\] refused: Bank item 0: ");
}

}  // namespace zozazed_data_test_internal
}  // namespace kelvaron
