#pragma once
// The zozazed master ("zozazed_master") and bank ("zozazed_bank") resources,
// read in place: the record layouts, the accessors that turn offsets into
// records, the lookups by name or index, and the checks that a master and a
// bank hold what the records promise before anything reads them.

#include "foundation/collection/id_string.h"

#include <cstddef>
#include <cstdint>

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;
struct SoundResource;

namespace zozazed {

constexpr int32_t MASTER_RESOURCE_VERSION = 5;
constexpr uint32_t NO_INDEX = 0xFFFFFFFFu;

struct MasterResource {
	int32_t resource_version;
	uint32_t buses_resource;
	uint32_t attenuations_resource;
	uint32_t sounds_resource;
	uint32_t events_resource;
	uint32_t environments_resource;
	uint32_t curves_resource;
	uint32_t size;
};
static_assert(sizeof(MasterResource) == 32, "the master header is 32 bytes");

struct BusResource {
	IdString32 name;
	float local_volume;
	float local_pitch;
	float local_reverb_volume;
	uint32_t parent;
	uint32_t bus_output_type;
};
static_assert(sizeof(BusResource) == 24, "a bus is 24 bytes");

struct BusesResource {
	uint32_t num_buses;
	BusResource buses[1];
};

struct CurvePoint {
	float x;
	float y;
};

struct AttenuationResource {
	uint32_t num_curve_points;
	uint32_t curve_data_offset;
};

struct AttenuationsResource {
	uint32_t num_attenuations;
	AttenuationResource attenuations[1];
};

struct SoundsResource {
	uint32_t num_sounds;
	uint32_t offset[1];
};

enum SoundType : uint32_t { WAV_SOUND = 0, RANDOMIZER_SOUND = 1, SILENCE_SOUND = 2, SWITCH_SOUND = 3, LOOP_SOUND = 4 };

// The head every sound record begins with.
struct SoundResource {
	uint32_t sound_type;
	IdString32 id;
};

struct Attenuation {
	uint32_t index;
	float range;
};

// A 64-bit id kept as two little-endian 32-bit words: the records that hold
// one need only the 4-byte alignment of every other record.
struct IdString64Words {
	uint32_t words[2];
	IdString64 get() const { return IdString64((uint64_t(words[1]) << 32) | words[0]); }
};

struct WavSoundResource {
	uint32_t sound_type;
	IdString32 id;
	uint32_t loop;
	uint32_t dummy;
	IdString64Words wav_file;
	float min_amplitude;
	float max_amplitude;
	float min_frequency_multiplier;
	float max_frequency_multiplier;
	float reverb_amplitude;
	Attenuation attenuation;
	float channel_separation;
	float panning_strength;
	float center_percent;
	uint32_t bus;
	uint32_t curve_chain;
};
static_assert(sizeof(WavSoundResource) == 72, "a wave sound is 72 bytes");
static_assert(alignof(WavSoundResource) == 4, "a wave sound lies on any record boundary");

enum RandomizerMode : uint32_t { RANDOMIZER_MODE_RANDOM = 0, RANDOMIZER_MODE_DONT_REPEAT = 1 };

struct RandomizerEntry {
	uint32_t index;
	float weight;
};

struct RandomizerSoundResource {
	uint32_t sound_type;
	IdString32 id;
	uint32_t num_alternatives;
	uint32_t mode;
	float total_weight;
	uint32_t last_played;  // written at run time
	RandomizerEntry alternatives[1];
};

struct SilenceSoundResource {
	uint32_t sound_type;
	IdString32 id;
	float length;
};

struct SwitchEntry {
	uint32_t index;
	uint32_t condition_offset;  // NO_INDEX: a default alternative
};

struct SwitchSoundResource {
	uint32_t sound_type;
	IdString32 id;
	uint32_t num_alternatives;
	SwitchEntry alternatives[1];
};

struct OrClause {
	uint32_t num_and_clauses;
	uint32_t and_clause_offsets[1];
};

struct CompareClause {
	IdString32 parameter;
	uint32_t op;
	uint32_t is_string;
	uint32_t value_bits;  // an f32, or an IdString32's bits when is_string
};
static_assert(sizeof(CompareClause) == 16, "a compare clause is 16 bytes");

struct AndClause {
	uint32_t num_compare_clauses;
	CompareClause compare_clauses[1];
};

struct LoopSoundResource {
	uint32_t sound_type;
	IdString32 id;
	uint32_t warm_up_index;
	uint32_t main_loop_index;
	uint32_t cool_down_index;
	float warm_up_continuation_time;
	float warm_up_out_delay;
	float warm_up_out_fade;
	float loop_in_fade;
	float loop_continuation_time;
	float loop_loop_delay;
	float loop_loop_fade;
	float loop_out_delay;
	float loop_out_fade;
	float cool_down_fade;
};
static_assert(sizeof(LoopSoundResource) == 60, "a loop sound is 60 bytes");

struct EventIndexItem {
	IdString32 name;
	uint32_t event;
};

struct EventsResource {
	uint32_t num_events;
	EventIndexItem items[1];
};

struct EventResource {
	uint32_t instance_limit;
	uint32_t preferred_instance;
	float culling_distance;
	uint32_t num_actions;
	uint32_t action[1];
};

enum ActionTypes : uint32_t { PLAY_ACTION = 0, STOP_ACTION = 1, EXIT_LOOP_ACTION = 2, PAUSE_ACTION = 3, RESUME_ACTION = 4 };

struct ActionResource {
	uint32_t type;
	float at;
};

struct EnvironmentHeader {
	IdString32 name;
	uint32_t offset;
};

struct EnvironmentsResource {
	uint32_t num_environments;
	EnvironmentHeader headers[1];
};

struct CurveHeader {
	uint32_t next_in_chain;
	IdString32 x_axis;
	IdString32 y_axis;
	float x_max;
	uint32_t size;
	uint32_t point_offset;
	uint8_t uses_distance;
	uint8_t fill[3];
};
static_assert(sizeof(CurveHeader) == 28, "a curve header is 28 bytes");

struct CurvesResource {
	CurveHeader headers[1];
};

struct BankIndexItem {
	IdString64 id;
	uint32_t resident_offset;
	uint32_t resident_size;
	uint32_t stream_offset;
	uint32_t stream_size;
};
static_assert(sizeof(BankIndexItem) == 24, "a bank item is 24 bytes");

struct BankResource {
	uint32_t num_items;
	uint32_t dummy;
	BankIndexItem items[1];
};

struct BankItem {
	const kelvaron::SoundResource* resident;
	uint32_t resident_size;
	uint32_t stream_offset;
	uint32_t stream_size;
};

// A fatal error unless the version is 5.
void check_version(const MasterResource* master);

const BusesResource* buses_resource(const MasterResource* master);
const AttenuationsResource* attenuations_resource(const MasterResource* master);
const SoundsResource* sounds_resource(const MasterResource* master);
const EventsResource* events_resource(const MasterResource* master);
const EnvironmentsResource* environments_resource(const MasterResource* master);
const CurvesResource* curves_resource(const MasterResource* master);
uint32_t resource_size(const MasterResource* master);

// At least 32: the end of the furthest resident part.
uint32_t resource_size(const BankResource* bank);
uint32_t num_sounds(const BankResource* bank);
IdString64 sound_id(const BankResource* bank, uint32_t i);
BankItem bank_item(const BankResource* bank, uint32_t i);

uint32_t num_buses(const BusesResource* buses);
// 0 (the main output) for an index that names no bus.
uint32_t bus_type(const BusesResource* buses, uint32_t bus_id);
// num_buses when no bus has the name.
uint32_t bus_index(const BusesResource* buses, IdString32 bus_name);

const SoundResource* sound_resource(const SoundsResource* sounds, uint32_t index);
// NO_INDEX when no sound has the id.
uint32_t sound_resource_index(const SoundsResource* sounds, IdString32 id);
// Null when there is no such event or environment.
const EventResource* event_resource(const EventsResource* events, IdString32 id);
const void* sound_environment_resource(const EnvironmentsResource* environments, IdString32 name);
bool uses_distance(const CurvesResource* curves, uint32_t chain);
// Whether playing the sound at `index` may evaluate a switch or a curve chain
// that reads the distance to the listener; true also when the sounds it names
// lie too deep or are too many to tell.
bool may_use_distance(const SoundsResource* sounds, const CurvesResource* curves, uint32_t index);

// Checks a master blob of `size` bytes read from data before anything reads
// it: the header, every section, count, offset and index inside the blob,
// every curve chain ending, sorted indices. False with a message in `error`.
bool validate_master(const void* blob, size_t size, char* error, size_t error_size);
// Checks a bank blob: the item table and every resident part inside the blob,
// each a sound resource that passes the sound check.
bool validate_bank(const void* blob, size_t size, char* error, size_t error_size);

// The loaders of the two types: the blob's bytes as they are (16-aligned),
// checked before anything reads them. A blob that fails is an error naming the
// resource and what is wrong; should the program go on, the resource is an
// empty master (version 5, no records) or an empty bank.
void* load_master(void* user_data, const IdString64& name, InputArchive& archive, Allocator& allocator,
                  RenderResourceContext* rrc);
void* load_bank(void* user_data, const IdString64& name, InputArchive& archive, Allocator& allocator,
                RenderResourceContext* rrc);
void destroy(void* user_data, void* resource, Allocator& allocator, RenderResourceContext* rrc);

}  // namespace zozazed
}  // namespace kelvaron
