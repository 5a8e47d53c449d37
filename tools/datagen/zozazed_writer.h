#pragma once
// Writers of zozazed "zozazed_master" (version 5: buses, attenuation curves,
// sounds, events, reverb environments, parameter curves) and "zozazed_bank"
// (an index of wave items whose resident parts follow) resources,
// little-endian, every record 4-byte aligned and sound records 8-byte
// aligned unless asked for 4. Events and environments are written sorted by
// name.

#include "tools/datagen/bytes.h"

#include <optional>
#include <vector>

namespace datagen {

constexpr uint32_t ZZ_NONE = 0xFFFFFFFFu;

struct ZzBus {
	uint32_t name = 0;
	float volume = 0.0f;        // dB
	float pitch = 0.0f;         // cents
	float reverb_volume = 0.0f; // dB
	uint32_t parent = ZZ_NONE;
	uint32_t output_type = 0;
};

struct ZzPoint {
	float x;
	float y;
};

struct ZzCompare {
	uint32_t parameter = 0;
	uint32_t op = 0;
	bool is_string = false;
	uint32_t value_bits = 0;  // an f32's bits, or an id32
};
using ZzAndClause = std::vector<ZzCompare>;
using ZzOrClause = std::vector<ZzAndClause>;

struct ZzSwitchAlternative {
	uint32_t index = 0;
	std::optional<ZzOrClause> condition;  // none: a default alternative
};

enum ZzSoundType : uint32_t { ZZ_WAV = 0, ZZ_RANDOMIZER = 1, ZZ_SILENCE = 2, ZZ_SWITCH = 3, ZZ_LOOP = 4 };

struct ZzSound {
	uint32_t type = ZZ_WAV;
	uint32_t id = 0;
	// Wave.
	uint32_t loop = 0;
	uint64_t wav_file = 0;
	float min_amplitude = 1.0f, max_amplitude = 1.0f;
	float min_frequency_multiplier = 1.0f, max_frequency_multiplier = 1.0f;
	float reverb_amplitude = 0.0f;
	uint32_t attenuation = 0;
	float range = 50.0f;
	float channel_separation = 1.0f, panning_strength = 0.9f, center_percent = 0.0f;
	uint32_t bus = 0;
	uint32_t curve_chain = ZZ_NONE;
	// Randomizer: (sound index, weight); total_weight < 0 sums the weights.
	uint32_t mode = 0;
	std::vector<std::pair<uint32_t, float>> random_alternatives;
	float total_weight = -1.0f;
	uint32_t last_played = ZZ_NONE;
	// Silence.
	float length = 0.0f;
	// Switch.
	std::vector<ZzSwitchAlternative> switch_alternatives;
	// Loop: warm-up, main loop, cool-down, then the ten times.
	uint32_t loop_sounds[3] = {0, 0, 0};
	float loop_times[10] = {};
};

struct ZzAction {
	uint32_t type = 0;  // 0 play, 1 stop, 2 exit loop, 3 pause, 4 resume
	float at = 0.0f;
	uint32_t sound_index = 0;
	uint32_t linked = 0, stop_on_unlink = 0;  // play
	float fade_time = 0.0f;                   // pause, resume
};

struct ZzEvent {
	uint32_t name = 0;
	uint32_t instance_limit = 1;
	uint32_t preferred_instance = 0;
	float culling_distance = 100.0f;
	std::vector<ZzAction> actions;
};

struct ZzEnvironment {
	uint32_t name = 0;
	Bytes block;  // 88 bytes
};

struct ZzCurve {
	uint32_t next_in_chain = ZZ_NONE;
	uint32_t x_axis = 0;
	uint32_t y_axis = 0;
	float x_max = 1.0f;
	std::vector<ZzPoint> points;
	bool uses_distance = false;
};

struct ZzMaster {
	int32_t version = 5;
	// The boundary every sound record starts on: 8, or 4, which the format
	// allows as well (a wave's 8-byte bank item id then need not be 8-aligned).
	uint32_t sound_alignment = 8;
	std::vector<ZzBus> buses;
	std::vector<std::vector<ZzPoint>> attenuations;
	std::vector<ZzSound> sounds;
	std::vector<ZzEvent> events;
	std::vector<ZzEnvironment> environments;
	std::vector<ZzCurve> curves;
};

Bytes zozazed_master(const ZzMaster& master);

struct ZzBankItem {
	uint64_t id = 0;
	Bytes resident;  // a "wav" sound blob
	uint32_t stream_offset = 0;
	uint32_t stream_size = 0;
};

// Resident parts follow the index, each 16-byte aligned.
Bytes zozazed_bank(const std::vector<ZzBankItem>& items);

}  // namespace datagen
