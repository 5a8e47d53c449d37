#pragma once
// Stand-in for the console's voice synthesis library: a software mixer with the
// voice model the engine's sound device and voices use.
//
// The mixer's contract:
// - A system is rendered one grain at a time: 256 sample frames at 48000 Hz
//   into 8 channels of 32-bit float, in the order FL FR FC LFE BL BR SL SR.
// - A system holds racks: sampler voices (RACK_SAMPLER, 256 voices unless the
//   option says otherwise), mastering voices (RACK_MASTERING) and reverb voices
//   (RACK_REVERB). Voice handles come from `rack_get_voice_handle`.
// - A sampler voice is set up for a waveform format (`sampler_voice_setup`):
//   WAVEFORM_PCM_U8 (unsigned 8-bit), WAVEFORM_PCM_I16, WAVEFORM_PCM_I24
//   (signed little-endian) or WAVEFORM_FLOAT32, 1 to 8 interleaved channels,
//   any rate from 1 to 192000 Hz. It plays its waveform blocks in the order
//   they were added; a block plays (1 + num_repeats) times, or without end when
//   num_repeats is REPEAT_ENDLESS. The caller keeps the block data alive until
//   the voice has used it up or has been killed (event 3).
// - Pitch: the voice steps through its source at ratio x rate / 48000 source
//   frames per output frame, reading between two frames linearly (the frame
//   after the last of the last block reads as silence). A ratio must be finite
//   and within [0, MAX_PITCH_RATIO].
// - Each voice has two output ports. A port carries the voice's channels
//   through one matrix of levels (level index out x n_in + in for 8 outputs and
//   n_in source channels), times the port's volume; a port without a matrix
//   maps source channel i to output i. Port 0 normally goes to a mastering
//   voice, port 1 to a reverb voice (`voice_patch`). Levels and volumes must be
//   finite: anything else is refused with ERROR_INVALID_LEVEL.
// - A reverb voice takes 2 input channels. What reaches its input (8 channels)
//   is folded to 2: left = FL + SL + BL + 0.7071 (FC + LFE), right likewise.
//   The reverb is the engine's own simple one, driven by the 88-byte I3DL2
//   block (levels in millibels, gain = 10^(mB / 2000); a sum of -10000 mB or
//   less is silence, so the sound device's default block adds nothing):
//     early = input delayed by reflectionsDelay, x 10^((room + reflections)/2000)
//     late  = a feedback delay of reflectionsDelay + reverbDelay whose loop gain
//             is 10^(-3 delay / decayTime) (60 dB down after decayTime), fed by
//             the input, x 10^((room + reverb)/2000)
//     out   = wet x (early + late) + dry x input
//   Left goes to FL, SL and BL, right to FR, SR and BR. The block's other
//   fields are kept but do not change the sound. Only a kicked (event 0)
//   reverb or mastering voice passes sound on.
// - Events (`voice_kick_event`): 0 start, 2 reset before set-up, 3 kill,
//   4 pause, 5 resume. A sampler voice must be set up before it starts.
// - State (`voice_get_state`, `sampler_voice_get_state`): VOICE_STATE_PLAYING
//   (value 2) holds from a start until the last block has been used up, paused
//   included. A started voice that has used up its blocks plays blocks added
//   later (a stream that was late).
//   decoded_data_size counts the bytes of source data the voice has consumed
//   since it was set up (repeats included); event 2 resets it to 0. Event 3
//   drops the block pointers at once, under the voice's lock, so that the
//   owner may free the data right after it; decoded_data_size then returns to
//   0 by the end of the next grain rendered on its system, the sign that the
//   mixer is done with the voice.
// - Locking: one mutex guards every call of this library, and each voice has
//   a lock of its own besides, held by a call while it reads or changes the
//   voice. `system_render` takes the mutex only to start and to end a grain;
//   it takes each voice's lock only to copy what the callers may change: a
//   sampler voice's gains and the source frames this grain reads (after which
//   its position, decoded size and queue have moved on), a reverb's or
//   mastering voice's settings. It mixes those copies without any lock, so no
//   call waits for a voice being mixed, and the render never reads the
//   callers' block data outside a voice's lock. A call spins briefly for the
//   mutex before it sleeps on it, and spins for a voice's lock. A system is
//   rendered by one thread at a time (a second render of it at once is
//   refused with ERROR_INVALID_ARGUMENT).
// - Memory: a system and its racks take their memory through the system's
//   buffer allocator (allocation at creation, freed at destruction; the
//   system's block also holds the render's working memory, over 100 KB); nothing
//   is allocated while rendering.
// - Calls return 0 (OK) or a negative error below. A handle this library did
//   not hand out, or one already destroyed, gives ERROR_INVALID_HANDLE.

#include <cstddef>
#include <cstdint>

namespace platform::ngs2 {

using Handle = uint64_t;

constexpr int OK = 0;
constexpr int ERROR_INVALID_HANDLE = static_cast<int>(0x804A0001);
constexpr int ERROR_INVALID_ARGUMENT = static_cast<int>(0x804A0002);
constexpr int ERROR_INVALID_RACK_ID = static_cast<int>(0x804A0003);
constexpr int ERROR_INVALID_VOICE_INDEX = static_cast<int>(0x804A0004);
constexpr int ERROR_INVALID_WAVEFORM_TYPE = static_cast<int>(0x804A0005);
constexpr int ERROR_INVALID_NUM_CHANNELS = static_cast<int>(0x804A0006);
constexpr int ERROR_INVALID_SAMPLE_RATE = static_cast<int>(0x804A0007);
constexpr int ERROR_INVALID_LEVEL = static_cast<int>(0x804A0008);
constexpr int ERROR_INVALID_PORT = static_cast<int>(0x804A0009);
constexpr int ERROR_INVALID_EVENT = static_cast<int>(0x804A000A);
constexpr int ERROR_BLOCK_QUEUE_FULL = static_cast<int>(0x804A000B);
constexpr int ERROR_NOT_SET_UP = static_cast<int>(0x804A000C);
constexpr int ERROR_INVALID_BUFFER = static_cast<int>(0x804A000D);
constexpr int ERROR_ALLOCATION_FAILED = static_cast<int>(0x804A000E);
constexpr int ERROR_INVALID_PITCH = static_cast<int>(0x804A000F);
constexpr int ERROR_INVALID_PARAMETER = static_cast<int>(0x804A0010);

constexpr uint32_t RACK_SAMPLER = 0x1000;
constexpr uint32_t RACK_REVERB = 0x2001;
constexpr uint32_t RACK_MASTERING = 0x3000;

constexpr uint32_t WAVEFORM_PCM_U8 = 0x11;
constexpr uint32_t WAVEFORM_PCM_I16 = 0x12;
constexpr uint32_t WAVEFORM_PCM_I24 = 0x14;
constexpr uint32_t WAVEFORM_FLOAT32 = 0x18;

constexpr uint32_t EVENT_START = 0;
constexpr uint32_t EVENT_RESET = 2;
constexpr uint32_t EVENT_KILL = 3;
constexpr uint32_t EVENT_PAUSE = 4;
constexpr uint32_t EVENT_RESUME = 5;

constexpr uint32_t VOICE_STATE_IN_USE = 1;
constexpr uint32_t VOICE_STATE_PLAYING = 2;
constexpr uint32_t VOICE_STATE_PAUSED = 4;

constexpr uint32_t GRAIN_SAMPLES = 256;
constexpr uint32_t SYSTEM_SAMPLE_RATE = 48000;
constexpr uint32_t OUTPUT_CHANNELS = 8;
constexpr uint32_t MAX_CHANNELS = 8;
constexpr uint32_t MAX_PORTS = 2;
constexpr uint32_t MAX_MATRICES = 4;
// Blocks a sampler voice holds at once.
constexpr uint32_t MAX_WAVEFORM_BLOCKS = 16;
constexpr uint32_t REPEAT_ENDLESS = 0xFFFFFFFF;
constexpr float MAX_PITCH_RATIO = 64.0f;
constexpr uint32_t DEFAULT_SAMPLER_VOICES = 256;
// Add blocks behind those queued (without it, the queue is replaced).
constexpr uint32_t WAVEFORM_BLOCK_FLAG_APPEND = 1;

// What a system or rack asks its allocator for, and where the block goes.
struct ContextBufferInfo {
	void* host_buffer;
	size_t host_buffer_size;
	void* user_data;
};

using BufferAllocHandler = int (*)(ContextBufferInfo* info);
using BufferFreeHandler = int (*)(ContextBufferInfo* info);

struct BufferAllocator {
	BufferAllocHandler alloc_handler;
	BufferFreeHandler free_handler;
	void* user_data;  // handed to the handlers in ContextBufferInfo
};

struct RackOption {
	uint32_t max_voices;
};

// The I3DL2 reverb parameter block, 88 bytes.
struct ReverbI3DL2Param {
	float wet;
	float dry;
	int32_t room;
	int32_t room_hf;
	uint32_t reflection_pattern;
	float decay_time;
	float decay_hf_ratio;
	int32_t reflections;
	float reflections_delay;
	int32_t reverb;
	float reverb_delay;
	float diffusion;
	float density;
	float hf_reference;
	uint32_t reserve[8];
};
static_assert(sizeof(ReverbI3DL2Param) == 88, "the I3DL2 block is 88 bytes");

struct WaveformFormat {
	uint32_t waveform_type;
	uint32_t num_channels;
	uint32_t sample_rate;
	uint32_t config_data;
	uint32_t frame_offset;
	uint32_t frame_margin;
};

struct WaveformBlock {
	uint32_t data_offset;  // bytes from the data pointer given with the blocks
	uint32_t data_size;    // bytes
	uint32_t num_repeats;  // 0 plays once; REPEAT_ENDLESS without end
	uint32_t num_skip_samples;
	uint32_t num_samples;  // frames; 0 means data_size / frame bytes
	uint32_t reserved;
};

struct VoiceState {
	uint32_t state_flags;
};

struct SamplerVoiceState {
	VoiceState voice_state;
	uint64_t num_decoded_samples;
	uint64_t decoded_data_size;
	const void* waveform_data;  // the block being played, null when none
};

struct RenderBufferInfo {
	void* buffer;
	size_t buffer_size;  // at least GRAIN_SAMPLES x num_channels x 4 bytes
	uint32_t waveform_type;  // WAVEFORM_FLOAT32
	uint32_t num_channels;   // OUTPUT_CHANNELS
};

int system_create_with_allocator(const void* option, const BufferAllocator* allocator, Handle* out_system);
int system_destroy(Handle system, const void* option);
int rack_create_with_allocator(Handle system, uint32_t rack_id, const RackOption* option,
                               const BufferAllocator* allocator, Handle* out_rack);
int rack_destroy(Handle rack, const void* option);
// Fills the option block with the defaults of a reverb rack (one voice).
int reverb_rack_reset_option(RackOption* option);
int rack_get_voice_handle(Handle rack, uint32_t voice_index, Handle* out_voice);

int mastering_voice_setup(Handle voice, uint32_t num_input_channels, uint32_t flags);
int reverb_voice_setup(Handle voice, uint32_t num_input_channels, uint32_t num_output_channels, uint32_t flags);
int reverb_voice_set_i3dl2(Handle voice, const ReverbI3DL2Param* param);

int voice_patch(Handle voice, uint32_t output_port, Handle destination, uint32_t destination_input);
int voice_kick_event(Handle voice, uint32_t event);
int voice_set_port_volume(Handle voice, uint32_t port, float level);
int voice_set_matrix_levels(Handle voice, uint32_t matrix_id, const float* levels, uint32_t num_levels);
// matrix_id -1 takes the matrix off the port.
int voice_set_port_matrix(Handle voice, uint32_t port, int32_t matrix_id);
int voice_get_state(Handle voice, VoiceState* state);

int sampler_voice_setup(Handle voice, const WaveformFormat* format, uint32_t flags);
int sampler_voice_add_waveform_blocks(Handle voice, const void* data, const WaveformBlock* blocks,
                                      uint32_t num_blocks, uint32_t flags);
int sampler_voice_set_pitch(Handle voice, float ratio);
int sampler_voice_get_state(Handle voice, SamplerVoiceState* state);

// Mixes the next grain of the system into each buffer (count is 1 here).
int system_render(Handle system, const RenderBufferInfo* buffers, uint32_t count);

}  // namespace platform::ngs2
