/*
 * Loads, checks and reads the two kinds of sound data: masters, which hold buses, attenuations,
 * sounds, events, environments and curves, and banks of sound items. Loading reads an archive into
 * one block and validates it; a blob that fails is turned into an empty one in the same block, so
 * the loader still returns something readable. The lookup functions follow offsets inside the blob
 * and mostly make no bounds checks of their own, so they need a blob that has passed validation.
 * The sound graph is walked in two places with an explicit path instead of recursion.
 */
#include "application/zozazed/zozazed_resources.h"

#include "application/sound/sound_resource.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"

#include <cstdio>
#include <cstring>

namespace kelvaron::zozazed {

namespace zozazed_resources_internal {

// Offsets count from the base passed in, which differs by record: sections count from the master,
// actions from their event, switch conditions from the end of the switch's alternatives. Nothing
// is checked here, so while validating, call holds() first.
template <class T>
const T* at(const void* base, uint32_t offset)
{
	return reinterpret_cast<const T*>(static_cast<const char*>(base) + offset);
}

// Bounds of a blob being checked: every record must lie inside it, aligned
// for what it holds (the blob itself is 16-aligned).
struct Blob {
	const char* start;
	size_t size;
	char* error;
	size_t error_size;
	// A second walk looks for any record but its owner that holds the word a
	// randomizer writes at run time (its last_played), which would change
	// that record under its readers.
	uint64_t probe = UINT64_MAX;
	uint64_t probe_owner = UINT64_MAX;

	// `bytes` at `offset` from `base` (a pointer into the blob) lie inside it,
	// 4-byte aligned.
	bool holds(const void* base, uint64_t offset, uint64_t bytes, const char* what, unsigned align = 4)
	{
		// Worked out in 64 bits so that large offsets cannot wrap: offset 0xFFFFFFF0 with 32 bytes
		// ends at 0x100000010 and fails the size test instead of landing near the start.
		const uint64_t from = uint64_t(static_cast<const char*>(base) - start) + offset;
		// An overlap test on half-open ranges. With the probe at byte 100, a record covering 96 to
		// 104 is refused, while one starting at 104 passes. A record starting where the owner
		// starts is let through.
		if (probe != UINT64_MAX && from != probe_owner && probe + 4 > from && probe < from + bytes) {
			snprintf(error, error_size, "%s holds the word a randomizer writes (byte %llu).", what,
			         static_cast<unsigned long long>(probe));
			return false;
		}
		// A range of 0 bytes may begin exactly at the end of the blob, which is how an empty
		// curves section passes.
		if (from + bytes > size || from % align != 0) {
			snprintf(error, error_size, "%s (bytes %llu to %llu) lies outside the %zu-byte blob or is unaligned.", what,
			         static_cast<unsigned long long>(from), static_cast<unsigned long long>(from + bytes), size);
			return false;
		}
		return true;
	}
	// The text is used as a format, so it must hold exactly one %u. Returning false lets a check
	// report and leave in one statement.
	bool fail(const char* what, unsigned value)
	{
		snprintf(error, error_size, what, value);
		return false;
	}
};

bool check_points(Blob& b, const void* base, uint32_t offset, uint32_t n, const char* what)
{
	if (n == 0) {
		snprintf(b.error, b.error_size, "%s has no points.", what);
		return false;
	}
	// The product is made in 64 bits; in 32 bits a huge point count could wrap to a small size and
	// pass.
	return b.holds(base, offset, uint64_t(n) * sizeof(CurvePoint), what);
}

// A condition is a list of and-clauses, each a list of compare clauses, with offsets counted from
// block. At both levels the count word is checked before it is read, and the list only then: an
// or-clause at offset 0 with 2 and-clauses takes 4 + 8 = 12 bytes.
bool check_condition(Blob& b, const char* block, uint32_t offset)
{
	if (!b.holds(block, offset, 4, "A switch condition"))
		return false;
	const OrClause* o = at<OrClause>(block, offset);
	if (!b.holds(block, uint64_t(offset) + 4, uint64_t(o->num_and_clauses) * 4, "A switch condition's clauses"))
		return false;
	for (uint32_t i = 0; i < o->num_and_clauses; ++i) {
		const uint32_t and_at = o->and_clause_offsets[i];
		if (!b.holds(block, and_at, 4, "An and-clause"))
			return false;
		const AndClause* a = at<AndClause>(block, and_at);
		if (!b.holds(block, uint64_t(and_at) + 4, uint64_t(a->num_compare_clauses) * sizeof(CompareClause),
		             "An and-clause's compare clauses"))
			return false;
		// Operators 0 to 5 are accepted.
		for (uint32_t c = 0; c < a->num_compare_clauses; ++c)
			if (a->compare_clauses[c].op > 5)
				return b.fail("A compare clause has the unknown operator %u.", a->compare_clauses[c].op);
	}
	return true;
}

bool check_sound(Blob& b, const MasterResource* m, const SoundsResource* sounds, uint32_t index,
                 uint32_t num_curves)
{
	const uint32_t n = sounds->num_sounds;
	const uint32_t num_attenuations = attenuations_resource(m)->num_attenuations;
	const uint32_t num_buses = buses_resource(m)->num_buses;
	// Covers just the part common to all sounds, so that sound_type can be read; each case then
	// checks the size of its own type.
	if (!b.holds(sounds, sounds->offset[index], sizeof(SoundResource), "A sound"))
		return false;
	const SoundResource* s = sound_resource(sounds, index);
	switch (s->sound_type) {
	case WAV_SOUND: {
		if (!b.holds(s, 0, sizeof(WavSoundResource), "A wave sound"))
			return false;
		const WavSoundResource* w = reinterpret_cast<const WavSoundResource*>(s);
		if (w->attenuation.index >= num_attenuations)
			return b.fail("A wave sound names attenuation %u, past the attenuations.", w->attenuation.index);
		if (w->bus >= num_buses)
			return b.fail("A wave sound names bus %u, past the buses.", w->bus);
		// NO_INDEX means the sound has no curves. Here only the first link is checked; walk_master
		// follows the rest of the chain.
		if (w->curve_chain != NO_INDEX && w->curve_chain >= num_curves)
			return b.fail("A wave sound names curve %u, past the curves.", w->curve_chain);
		return true;
	}
	case RANDOMIZER_SOUND: {
		if (!b.holds(s, 0, 24, "A randomizer sound"))
			return false;
		const RandomizerSoundResource* r = reinterpret_cast<const RandomizerSoundResource*>(s);
		// The first 24 bytes hold the count, so they had to be checked before the count could size
		// the entries that follow.
		if (!b.holds(s, 24, uint64_t(r->num_alternatives) * sizeof(RandomizerEntry), "A randomizer's alternatives"))
			return false;
		for (uint32_t i = 0; i < r->num_alternatives; ++i)
			if (r->alternatives[i].index >= n)
				return b.fail("A randomizer names sound %u, past the sounds.", r->alternatives[i].index);
		return true;
	}
	case SILENCE_SOUND: return b.holds(s, 0, sizeof(SilenceSoundResource), "A silence sound");
	case SWITCH_SOUND: {
		if (!b.holds(s, 0, 12, "A switch sound"))
			return false;
		const SwitchSoundResource* w = reinterpret_cast<const SwitchSoundResource*>(s);
		if (!b.holds(s, 12, uint64_t(w->num_alternatives) * sizeof(SwitchEntry), "A switch's alternatives"))
			return false;
		// Conditions lie behind the alternatives, and their offsets count from there: with 3
		// alternatives the block begins 12 + 24 = 36 bytes into the sound.
		const char* block = reinterpret_cast<const char*>(s) + 12 + 8 * uint64_t(w->num_alternatives);
		for (uint32_t i = 0; i < w->num_alternatives; ++i) {
			if (w->alternatives[i].index >= n)
				return b.fail("A switch names sound %u, past the sounds.", w->alternatives[i].index);
			// An alternative may have no condition, which NO_INDEX marks.
			if (w->alternatives[i].condition_offset != NO_INDEX &&
			    !check_condition(b, block, w->alternatives[i].condition_offset))
				return false;
		}
		return true;
	}
	case LOOP_SOUND: {
		if (!b.holds(s, 0, sizeof(LoopSoundResource), "A loop sound"))
			return false;
		const LoopSoundResource* l = reinterpret_cast<const LoopSoundResource*>(s);
		for (uint32_t i : {l->warm_up_index, l->main_loop_index, l->cool_down_index})
			if (i >= n)
				return b.fail("A loop sound names sound %u, past the sounds.", i);
		return true;
	}
	default: return b.fail("A sound has the unknown type %u.", s->sound_type);
	}
}

// The sounds a randomizer, switch or loop plays in its place: how many, and
// the k-th of them.
uint32_t num_named_sounds(const SoundResource* s)
{
	switch (s->sound_type) {
	case RANDOMIZER_SOUND: return reinterpret_cast<const RandomizerSoundResource*>(s)->num_alternatives;
	case SWITCH_SOUND: return reinterpret_cast<const SwitchSoundResource*>(s)->num_alternatives;
	case LOOP_SOUND: return 3;
	// Wave and silence sounds name no others, which makes them the leaves where a walk turns back.
	default: return 0;
	}
}

uint32_t named_sound(const SoundResource* s, uint32_t k)
{
	switch (s->sound_type) {
	case RANDOMIZER_SOUND: return reinterpret_cast<const RandomizerSoundResource*>(s)->alternatives[k].index;
	case SWITCH_SOUND: return reinterpret_cast<const SwitchSoundResource*>(s)->alternatives[k].index;
	// Reached for loops only: callers keep k below num_named_sounds, which is 0 for the remaining
	// types.
	default: {
		const auto* l = reinterpret_cast<const LoopSoundResource*>(s);
		return k == 0 ? l->warm_up_index : k == 1 ? l->main_loop_index : l->cool_down_index;
	}
	}
}

// The sounds that randomizers, switches and loops name must lead to wave or
// silence sounds, never back to themselves, or choosing what to play would
// not end. A depth-first walk that keeps its path on a stack of its own, not
// the call stack; every named index has been checked already.
bool check_sounds_acyclic(Blob& b, const SoundsResource* sounds)
{
	const uint32_t n = sounds->num_sounds;
	if (n == 0)
		return true;
	Allocator& a = memory_globals::default_allocator();
	// ON_PATH marks a sound whose named sounds are still being visited, DONE one that is known to
	// end. Telling them apart lets two sounds share a third without that counting as a cycle.
	enum : uint8_t { NOT_SEEN = 0, ON_PATH = 1, DONE = 2 };
	uint8_t* state = static_cast<uint8_t*>(a.allocate(n, 4));
	memset(state, NOT_SEEN, n);
	struct Step {
		uint32_t sound;
		uint32_t next;  // the next of its named sounds to visit
	};
	// Room for n steps is enough, because a sound is put on the path only while NOT_SEEN and so at
	// most once.
	Step* path = static_cast<Step*>(a.allocate(sizeof(Step) * n, 4));
	bool ok = true;
	for (uint32_t root = 0; root < n && ok; ++root) {
		if (state[root] != NOT_SEEN)
			continue;
		uint32_t depth = 0;
		path[depth++] = {root, 0};
		state[root] = ON_PATH;
		while (depth > 0 && ok) {
			Step& top = path[depth - 1];
			const SoundResource* s = sound_resource(sounds, top.sound);
			if (top.next >= num_named_sounds(s)) {
				state[top.sound] = DONE;
				--depth;
				continue;
			}
			// Moved on before going down, so that coming back to this sound continues with its
			// next named sound.
			const uint32_t child = named_sound(s, top.next++);
			// If sound 0 names 1 and 1 names 0, the path is 0, 1 and the child 0 is still ON_PATH,
			// so sound 0 is reported. A DONE child is passed over.
			if (state[child] == ON_PATH) {
				ok = b.fail("Sound %u plays itself through the sounds it names.", child);
			} else if (state[child] == NOT_SEEN) {
				state[child] = ON_PATH;
				path[depth++] = {child, 0};
			}
		}
	}
	// A failure ends the loops through ok and not by returning, so both blocks are freed either
	// way.
	a.deallocate(path);
	a.deallocate(state);
	return ok;
}

// Reads the whole archive into a block of at least `minimum` zeroed bytes;
// `size` is the archive's size, 0 when it has none or one past 32 bits.
char* read_blob(InputArchive& archive, Allocator& allocator, size_t minimum, size_t& size)
{
	const int64_t n = archive.size();
	size = n > 0 && n <= int64_t(UINT32_MAX) ? size_t(n) : 0;
	// The block has room for the minimum even if the archive is empty, so a caller can write an
	// empty resource into it after a refusal.
	const size_t block = size > minimum ? size : minimum;
	// The 16-byte alignment here is what makes the alignment tests on offsets in holds() true of
	// the addresses as well.
	char* blob = static_cast<char*>(allocator.allocate(block, 16));
	memset(blob, 0, block);
	if (size)
		archive.read(blob, unsigned(size));
	return blob;
}

// The smallest master that passes the check: every section an empty count.
constexpr size_t EMPTY_MASTER_SIZE = 32 + 5 * 4;

void make_empty_master(char* blob)
{
	memset(blob, 0, EMPTY_MASTER_SIZE);
	// Offsets 32, 36, 40, 44 and 48 each point at a zero count. The curves section has no count
	// and starts at 52, the blob's end. The block must hold at least these 52 bytes, which
	// load_master asks for.
	MasterResource m = {MASTER_RESOURCE_VERSION, 32, 36, 40, 44, 48, uint32_t(EMPTY_MASTER_SIZE),
	                    uint32_t(EMPTY_MASTER_SIZE)};
	memcpy(blob, &m, sizeof(m));
}

// The item of that name among n sorted by name, or nullptr.
template <class Item>
const Item* named(const Item* items, uint32_t n, IdString32 name)
{
	// Binary search over the half-open range low to high; with 5 items it looks at item 2 first.
	// It relies on the ascending order that walk_master enforces, and an empty list gives nullptr
	// at once.
	uint32_t low = 0, high = n;
	while (high > low) {
		const uint32_t mid = (low + high) / 2;
		const Item& item = items[mid];
		if (item.name.id() < name.id())
			low = mid + 1;
		else if (name.id() < item.name.id())
			high = mid;
		else
			return &item;
	}
	return nullptr;
}

}  // namespace zozazed_resources_internal

using namespace zozazed_resources_internal;

void check_version(const MasterResource* master)
{
	KV_ASSERT_TEXT(master->resource_version == MASTER_RESOURCE_VERSION,
	               "master->resource_version == MASTER_RESOURCE_VERSION",
	               "zozazed_master version number mismatch, found %x, wanted %x", unsigned(master->resource_version),
	               unsigned(MASTER_RESOURCE_VERSION));
}

const BusesResource* buses_resource(const MasterResource* m) { return at<BusesResource>(m, m->buses_resource); }
const AttenuationsResource* attenuations_resource(const MasterResource* m)
{
	return at<AttenuationsResource>(m, m->attenuations_resource);
}
const SoundsResource* sounds_resource(const MasterResource* m) { return at<SoundsResource>(m, m->sounds_resource); }
const EventsResource* events_resource(const MasterResource* m) { return at<EventsResource>(m, m->events_resource); }
const EnvironmentsResource* environments_resource(const MasterResource* m)
{
	return at<EnvironmentsResource>(m, m->environments_resource);
}
const CurvesResource* curves_resource(const MasterResource* m) { return at<CurvesResource>(m, m->curves_resource); }
uint32_t resource_size(const MasterResource* m) { return m->size; }

// The furthest end of the resident parts: an item at 64 with 100 bytes gives 164. Streamed parts
// are not counted. An empty bank gives 32, the smallest block load_bank makes.
uint32_t resource_size(const BankResource* bank)
{
	uint32_t size = 32;
	for (uint32_t i = 0; i < bank->num_items; ++i) {
		const uint32_t end = bank->items[i].resident_offset + bank->items[i].resident_size;
		if (end > size)
			size = end;
	}
	return size;
}

uint32_t num_sounds(const BankResource* bank) { return bank->num_items; }
IdString64 sound_id(const BankResource* bank, uint32_t i) { return bank->items[i].id; }

// The resident part comes back as a pointer into the bank, so it lasts as long as the bank; the
// streamed part is passed on as offset and size.
BankItem bank_item(const BankResource* bank, uint32_t i)
{
	const BankIndexItem& item = bank->items[i];
	return {at<kelvaron::SoundResource>(bank, item.resident_offset), item.resident_size, item.stream_offset,
	        item.stream_size};
}

uint32_t num_buses(const BusesResource* buses) { return buses->num_buses; }

uint32_t bus_type(const BusesResource* buses, uint32_t bus_id)
{
	return bus_id < buses->num_buses ? buses->buses[bus_id].bus_output_type : 0;
}

// An unknown name gives the number of buses, not NO_INDEX. bus_type answers 0 for that value,
// while code that indexes the buses has to test it first.
uint32_t bus_index(const BusesResource* buses, IdString32 bus_name)
{
	for (uint32_t i = 0; i < buses->num_buses; ++i)
		if (buses->buses[i].name == bus_name)
			return i;
	return buses->num_buses;
}

// The index is not checked here; it must be below num_sounds.
const SoundResource* sound_resource(const SoundsResource* sounds, uint32_t index)
{
	return at<SoundResource>(sounds, sounds->offset[index]);
}

// Searches in order, since validation does not ask for sounds sorted by id. The first of two equal
// ids wins.
uint32_t sound_resource_index(const SoundsResource* sounds, IdString32 id)
{
	for (uint32_t i = 0; i < sounds->num_sounds; ++i)
		if (sound_resource(sounds, i)->id == id)
			return i;
	return NO_INDEX;
}

// Gives nullptr for a name the master does not hold.
const EventResource* event_resource(const EventsResource* events, IdString32 id)
{
	const EventIndexItem* item = named(events->items, events->num_events, id);
	return item ? at<EventResource>(events, item->event) : nullptr;
}

const void* sound_environment_resource(const EnvironmentsResource* environments, IdString32 name)
{
	const EnvironmentHeader* h = named(environments->headers, environments->num_environments, name);
	return h ? at<char>(environments, h->offset) : nullptr;
}

// NO_INDEX has to be ruled out first, as it would read far past the headers. Only the flag of the
// chain's first curve is looked at.
bool uses_distance(const CurvesResource* curves, uint32_t chain)
{
	return chain != NO_INDEX && curves->headers[chain].uses_distance != 0;
}

// Errs towards true: it answers false only after visiting what the sound can lead to, or for an
// index past the sounds. It keeps no marks, so a sound named twice is visited twice; the step
// limit bounds that work, and the fixed path needs no allocation.
bool may_use_distance(const SoundsResource* sounds, const CurvesResource* curves, uint32_t index)
{
	using namespace zozazed_resources_internal;
	constexpr unsigned MAX_DEPTH = 32;
	constexpr unsigned MAX_STEPS = 1024;
	if (index >= sounds->num_sounds)
		return false;
	struct Step {
		uint32_t sound;
		uint32_t next;
	};
	Step path[MAX_DEPTH];
	unsigned depth = 0;
	path[depth++] = {index, 0};
	for (unsigned steps = 0; depth > 0; ++steps) {
		if (steps == MAX_STEPS)
			return true;
		Step& top = path[depth - 1];
		const SoundResource* s = sound_resource(sounds, top.sound);
		// A sound is examined when first reached, before its named sounds; on the way back next is
		// above 0.
		if (top.next == 0) {
			// A switch counts as using distance without its conditions being read.
			if (s->sound_type == SWITCH_SOUND)
				return true;
			if (s->sound_type == WAV_SOUND && uses_distance(curves, reinterpret_cast<const WavSoundResource*>(s)->curve_chain))
				return true;
		}
		if (top.next >= num_named_sounds(s)) {
			--depth;
			continue;
		}
		const uint32_t child = named_sound(s, top.next++);
		// A chain of more than 32 sounds is given up on with true, before the push would write
		// past the path.
		if (depth == MAX_DEPTH)
			return true;
		path[depth++] = {child, 0};
	}
	return false;
}

namespace zozazed_resources_internal {

bool walk_master(Blob& b, const void* blob, size_t size);

}  // namespace zozazed_resources_internal

// The first walk has to pass before the sounds can be read for the second stage, which walks the
// whole master again for each randomizer: 200 of them make 201 walks. Both stages report through
// the same error text.
bool validate_master(const void* blob, size_t size, char* error, size_t error_size)
{
	Blob b = {static_cast<const char*>(blob), size, error, error_size};
	if (!walk_master(b, blob, size))
		return false;
	const MasterResource* m = static_cast<const MasterResource*>(blob);
	const SoundsResource* sounds = sounds_resource(m);
	for (uint32_t i = 0; i < sounds->num_sounds; ++i) {
		const SoundResource* s = sound_resource(sounds, i);
		if (s->sound_type != RANDOMIZER_SOUND)
			continue;
		b.probe_owner = uint64_t(reinterpret_cast<const char*>(s) - b.start);
		// The byte position of the randomizer's last_played, counted from the blob's start as
		// holds() counts.
		b.probe = b.probe_owner + offsetof(RandomizerSoundResource, last_played);
		if (!walk_master(b, blob, size))
			return false;
	}
	return true;
}

namespace zozazed_resources_internal {

// Checks each section in turn, reading a count only after its own bytes are known to be inside. On
// failure the reason is left in the error text. It also serves the probing walks, so what it
// passes to holds() decides which overlaps are noticed.
bool walk_master(Blob& b, const void* blob, size_t size)
{
	char* error = b.error;
	const size_t error_size = b.error_size;
	if (size < sizeof(MasterResource)) {
		snprintf(error, error_size, "A master of %zu bytes is shorter than its 32-byte header.", size);
		return false;
	}
	const MasterResource* m = static_cast<const MasterResource*>(blob);
	if (m->resource_version != MASTER_RESOURCE_VERSION)
		return b.fail("The master's version is %u, not 5.", unsigned(m->resource_version));
	// Bytes after the master's stated size are allowed; claiming more than the blob has is not.
	if (m->size > size)
		return b.fail("The master says it holds %u bytes, more than the blob.", m->size);
	if (!b.holds(m, m->buses_resource, 4, "The buses section") ||
	    !b.holds(m, m->attenuations_resource, 4, "The attenuations section") ||
	    !b.holds(m, m->sounds_resource, 4, "The sounds section") ||
	    !b.holds(m, m->events_resource, 4, "The events section") ||
	    !b.holds(m, m->environments_resource, 4, "The environments section") ||
	    !b.holds(m, m->curves_resource, 0, "The curves section"))
		return false;

	const BusesResource* buses = buses_resource(m);
	if (!b.holds(buses, 4, uint64_t(buses->num_buses) * sizeof(BusResource), "The buses"))
		return false;

	const AttenuationsResource* att = attenuations_resource(m);
	if (!b.holds(att, 4, uint64_t(att->num_attenuations) * sizeof(AttenuationResource), "The attenuations"))
		return false;
	for (uint32_t i = 0; i < att->num_attenuations; ++i)
		if (!check_points(b, att, att->attenuations[i].curve_data_offset, att->attenuations[i].num_curve_points,
		                  "An attenuation curve"))
			return false;

	// The curves section has no count: at most as many headers as fit before
	// the blob's end, and only the chains the sounds name are read.
	const CurvesResource* curves = curves_resource(m);
	// The subtraction cannot go below zero, because the curves offset was found to lie within the
	// blob above.
	const uint32_t num_curves = uint32_t((size - m->curves_resource) / sizeof(CurveHeader));

	const SoundsResource* sounds = sounds_resource(m);
	if (!b.holds(sounds, 4, uint64_t(sounds->num_sounds) * 4, "The sound table"))
		return false;
	for (uint32_t i = 0; i < sounds->num_sounds; ++i)
		if (!check_sound(b, m, sounds, i, num_curves))
			return false;
	// Skipped on probing walks: the first walk has settled it, and it would allocate and search
	// again for each randomizer.
	if (b.probe == UINT64_MAX && !check_sounds_acyclic(b, sounds))
		return false;
	// Chains named by sounds must end: a chain longer than the curves loops.
	for (uint32_t i = 0; i < sounds->num_sounds; ++i) {
		const SoundResource* s = sound_resource(sounds, i);
		if (s->sound_type != WAV_SOUND)
			continue;
		uint32_t chain = reinterpret_cast<const WavSoundResource*>(s)->curve_chain;
		for (uint32_t steps = 0; chain != NO_INDEX; ++steps) {
			if (steps >= num_curves)
				return b.fail("The curve chain of sound %u never ends.", i);
			if (chain >= num_curves)
				return b.fail("A curve chain names curve %u, past the curves.", chain);
			// The index test already keeps the header inside the blob; the call also shows the
			// header to a probing walk, which must see whether it covers the probed word.
			if (!b.holds(curves, uint64_t(chain) * sizeof(CurveHeader), sizeof(CurveHeader), "A curve header"))
				return false;
			const CurveHeader& h = curves->headers[chain];
			if (h.size == 0)
				return b.fail("Curve %u has no points.", chain);
			if (!b.holds(curves, h.point_offset, uint64_t(h.size) * sizeof(CurvePoint), "A curve's points"))
				return false;
			chain = h.next_in_chain;
		}
	}

	const EventsResource* events = events_resource(m);
	if (!b.holds(events, 4, uint64_t(events->num_events) * sizeof(EventIndexItem), "The event index"))
		return false;
	for (uint32_t i = 0; i < events->num_events; ++i) {
		// Strictly ascending, so duplicates are refused as well: the binary search in
		// event_resource needs the order, and with equal names its answer would depend on the item
		// count.
		if (i > 0 && events->items[i - 1].name.id() >= events->items[i].name.id())
			return b.fail("The event index is not sorted at item %u.", i);
		const uint32_t event_at = events->items[i].event;
		if (!b.holds(events, event_at, 16, "An event"))
			return false;
		const EventResource* e = at<EventResource>(events, event_at);
		// The action offsets follow the event's 16 fixed bytes and count from the event itself,
		// not from the events section.
		if (!b.holds(e, 16, uint64_t(e->num_actions) * 4, "An event's actions"))
			return false;
		for (uint32_t a = 0; a < e->num_actions; ++a) {
			if (!b.holds(e, e->action[a], sizeof(ActionResource), "An action"))
				return false;
			const ActionResource* action = at<ActionResource>(e, e->action[a]);
			// Indexed by action type, so the order must follow the types up to RESUME_ACTION. A
			// new type needs its size here and the limit below raised.
			static const uint32_t sizes[] = {20, 12, 12, 16, 16};
			if (action->type > RESUME_ACTION)
				return b.fail("An action has the unknown type %u.", action->type);
			if (!b.holds(e, e->action[a], sizes[action->type], "An action"))
				return false;
			// The sound index is read from the word right after the common action header, whatever
			// the type.
			const uint32_t sound = *at<uint32_t>(action, sizeof(ActionResource));
			if (sound >= sounds->num_sounds)
				return b.fail("An action names sound %u, past the sounds.", sound);
		}
	}

	const EnvironmentsResource* env = environments_resource(m);
	if (!b.holds(env, 4, uint64_t(env->num_environments) * sizeof(EnvironmentHeader), "The environment index"))
		return false;
	for (uint32_t i = 0; i < env->num_environments; ++i) {
		if (i > 0 && env->headers[i - 1].name.id() >= env->headers[i].name.id())
			return b.fail("The environment index is not sorted at item %u.", i);
		if (!b.holds(env, env->headers[i].offset, sizeof(SoundEnvironmentResource), "An environment"))
			return false;
		SoundEnvironmentResource block;
		// Copied into a local because the blob promises only 4-byte alignment for the record, and
		// the check gets a properly typed object this way.
		memcpy(&block, at<char>(env, env->headers[i].offset), sizeof(block));
		char why[160];
		if (!sound_environment_resource::validate(block, why, sizeof(why))) {
			snprintf(b.error, b.error_size, "Environment %u: %s", i, why);
			return false;
		}
	}
	return true;
}

}  // namespace zozazed_resources_internal

bool validate_bank(const void* blob, size_t size, char* error, size_t error_size)
{
	Blob b = {static_cast<const char*>(blob), size, error, error_size};
	if (size < 8) {
		snprintf(error, error_size, "A bank of %zu bytes is shorter than its 8-byte header.", size);
		return false;
	}
	const BankResource* bank = static_cast<const BankResource*>(blob);
	// The item table is checked as a whole before the loop, so that reading an item's offset and
	// size stays inside the blob.
	if (!b.holds(bank, 8, uint64_t(bank->num_items) * sizeof(BankIndexItem), "The bank's items"))
		return false;
	for (uint32_t i = 0; i < bank->num_items; ++i) {
		const BankIndexItem& item = bank->items[i];
		if (!b.holds(bank, item.resident_offset, item.resident_size, "An item's resident part"))
			return false;
		char why[160];
		// The item's own contents are checked by the sound resource code; its reason is wrapped
		// with the item's number.
		if (!sound_resource::validate(at<char>(bank, item.resident_offset), item.resident_size, why, sizeof(why))) {
			snprintf(error, error_size, "Bank item %u: %s", i, why);
			return false;
		}
	}
	return true;
}

void* load_master(void*, const IdString64& name, InputArchive& archive, Allocator& allocator, RenderResourceContext*)
{
	ErrorContext ec("When loading zozazed master:", name);
	size_t size = 0;
	char* blob = read_blob(archive, allocator, EMPTY_MASTER_SIZE, size);
	char error[256];
	if (validate_master(blob, size, error, sizeof(error)))
		return blob;
	// With fewer than 4 bytes there is no whole version word to compare, so such a blob gets the
	// general message. A wrong version is reported through check_version, which gives both
	// numbers.
	if (size >= 4 && reinterpret_cast<const MasterResource*>(blob)->resource_version != MASTER_RESOURCE_VERSION)
		check_version(reinterpret_cast<const MasterResource*>(blob));
	else
		KV_ERROR("Zozazed master %s refused: %s", name.to_id_hex(), error);
	// Overwrites the start of the refused data in place. What lies behind the first 52 bytes is no
	// longer reached by an offset.
	make_empty_master(blob);
	return blob;
}

void* load_bank(void*, const IdString64& name, InputArchive& archive, Allocator& allocator, RenderResourceContext*)
{
	ErrorContext ec("When loading zozazed bank:", name);
	size_t size = 0;
	char* blob = read_blob(archive, allocator, 32, size);
	char error[256];
	if (validate_bank(blob, size, error, sizeof(error)))
		return blob;
	KV_ERROR("Zozazed bank %s refused: %s", name.to_id_hex(), error);
	// Zeroing the start sets the item count to 0, so the bank reads as empty and the items behind
	// it are not looked at.
	memset(blob, 0, 32);
	return blob;
}

// Frees the single block that load_master or load_bank returned, so it must be given the same
// allocator.
void destroy(void*, void* resource, Allocator& allocator, RenderResourceContext*) { allocator.deallocate(resource); }

}  // namespace kelvaron::zozazed
