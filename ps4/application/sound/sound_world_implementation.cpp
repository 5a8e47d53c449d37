/*
 * Hands out voice slots and drives one NGS2 sampler voice for each sound. A slot number is the
 * same voice index in the sampler racks of both ports, so one free list serves MAIN and BGM. play
 * and play_stream take a slot and build a voice, which resets and patches its sampler voice; the
 * caller then starts it, updates it through set_voice_data and ends it with stop, which gives the
 * slot back. Progress through queued data is found by comparing the sampler's decoded size with
 * running totals kept in the voice.
 */
#include "ps4/application/sound/sound_world_implementation.h"

#include "application/sound/sound_device.h"
#include "engine/scene/line_object_shapes.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "platform/ngs2/ngs2.h"

#include <cstring>

namespace kelvaron {

namespace sound_world_implementation_internal {

namespace ngs2 = platform::ngs2;

constexpr int SCE_OK = 0;
constexpr uint32_t EVENT_START = 0;
constexpr uint32_t EVENT_RESET = 2;
constexpr uint32_t EVENT_RELEASE = 3;
constexpr uint32_t EVENT_PAUSE = 4;
constexpr uint32_t EVENT_RESUME = 5;

// A sound's sampler, mastering and reverb voices must come from the same port, since each port is
// a separate system.
NGS2Params::Type port_of(bool bgm) { return bgm ? NGS2Params::BGM : NGS2Params::MAIN; }

}  // namespace sound_world_implementation_internal

using namespace sound_world_implementation_internal;

// --- SoundWorldImplementation -------------------------------------------------

SoundWorldImplementation::SoundWorldImplementation(SoundDevice& device)
    : _allocator("sound_world", memory_globals::default_allocator(), true), _device(device), _first_free_voice(0)
{
	_speakers.set_configuration(Speakers::CONF_7_1_SURROUND);
	// Each slot links to the next; the last one holds 256, which equals MAX_VOICES and ends the
	// list.
	for (unsigned i = 0; i < MAX_VOICES; ++i)
		_next_free_voice[i] = uint16_t(i + 1);
}

SoundWorldImplementation::~SoundWorldImplementation() {}

// Walks the free list by the address of each link, so a slot can be taken from the middle. With 3,
// 7 and 9 free and 3 still busy, the link of 3 is changed to 9 and 7 is returned; 3 stays at the
// head for a later call.
int SoundWorldImplementation::allocate_voice()
{
	uint16_t* link = &_first_free_voice;
	while (*link < MAX_VOICES) {
		const uint16_t slot = *link;
		if (can_use_voice(slot)) {
			*link = _next_free_voice[slot];
			return slot;
		}
		link = &_next_free_voice[slot];
	}
	return -1;
}

// The slot goes to the head and is tried first next time. It must not be on the list already:
// freeing 5 twice in a row would link 5 to itself and cut off the rest.
void SoundWorldImplementation::free_voice(int id)
{
	_next_free_voice[id] = _first_free_voice;
	_first_free_voice = uint16_t(id);
}

// A freed slot can still be at work in the sampler, and its last sound may have been on either
// port, so both racks must report no decoded data.
bool SoundWorldImplementation::can_use_voice(int voice)
{
	for (NGS2Params::Type t : {NGS2Params::MAIN, NGS2Params::BGM}) {
		ngs2::Handle handle;
		int err = ngs2::rack_get_voice_handle(_device.sampler_rack(t), unsigned(voice), &handle);
		KV_ASSERT(!err, "");
		ngs2::SamplerVoiceState state;
		err = ngs2::sampler_voice_get_state(handle, &state);
		KV_ASSERT(!err, "");
		if (state.decoded_data_size != 0)
			return false;
	}
	return true;
}

SoundVoiceImplementation* SoundWorldImplementation::play(const SoundResource& resource, Loop loop, Positioned, Wet,
                                                         bool is_bgm)
{
	const int slot = allocate_voice();
	if (slot < 0)
		return nullptr;
	return _allocator.make_new<SoundVoiceImplementation>(*this, slot, resource, loop, is_bgm);
}

// The voice starts with an empty queue: the caller adds the buffers and calls end_queue after the
// last one.
SoundVoiceImplementation* SoundWorldImplementation::play_stream(const WaveFormat& format, unsigned num_samples,
                                                                Positioned, Wet, bool is_bgm)
{
	const int slot = allocate_voice();
	if (slot < 0)
		return nullptr;
	return _allocator.make_new<SoundVoiceImplementation>(*this, slot, format, num_samples, is_bgm);
}

void SoundWorldImplementation::stop(SoundVoiceImplementation* voice)
{
	// The slot number is read from the voice, so this comes before the delete.
	free_voice(voice->stream());
	_allocator.make_delete(voice);
}

void SoundWorldImplementation::set_environment(const SoundEnvironmentResource& environment)
{
	static_assert(sizeof(ngs2::ReverbI3DL2Param) == sizeof(environment.parameters), "the I3DL2 block is 88 bytes");
	ngs2::ReverbI3DL2Param p;
	memcpy(&p, &environment.parameters, sizeof(p));
	for (NGS2Params::Type t : {NGS2Params::MAIN, NGS2Params::BGM}) {
		const int err = ngs2::reverb_voice_set_i3dl2(_device.reverb_voice(t), &p);
		KV_ASSERT(!err, "");
	}
}

// --- SoundVoiceImplementation -------------------------------------------------

SoundVoiceImplementation::SoundVoiceImplementation(SoundWorldImplementation& world, int stream,
                                                   const SoundResource& resource, SoundWorldImplementation::Loop loop,
                                                   bool is_bgm)
    : SoundVoicePlatformInterface(world, resource.header.num_samples), _stream(stream), _bgm(is_bgm)
{
	_queue_ended = true;
	// setup_voice resets the sampler voice, so it has to run before data is queued.
	setup_voice(resource.format);
	queue_buffer(resource, loop != SoundWorldImplementation::DONT_LOOP);
}

SoundVoiceImplementation::SoundVoiceImplementation(SoundWorldImplementation& world, int stream,
                                                   const WaveFormat& format, unsigned num_samples, bool is_bgm)
    : SoundVoicePlatformInterface(world, num_samples), _stream(stream), _bgm(is_bgm)
{
	// Keeps is_playing true when the queue runs dry between buffers, until end_queue is called.
	_queue_ended = false;
	setup_voice(format);
}

SoundVoiceImplementation::~SoundVoiceImplementation()
{
	const int err = ngs2::voice_kick_event(_voice, EVENT_RELEASE);
	KV_ASSERT(!err, "");
}

void SoundVoiceImplementation::setup_voice(const WaveFormat& wf)
{
	SoundDevice& device = _world.device();
	int err = ngs2::rack_get_voice_handle(device.sampler_rack(port_of(_bgm)), unsigned(_stream), &_voice);
	KV_ASSERT(!err, "");

	ngs2::WaveformFormat format;
	memset(&format, 0, sizeof(format));
	KV_ASSERT(wf.format_tag == WAVE_FORMAT_PCM, "");
	switch (wf.bits_per_sample) {
	case 8: format.waveform_type = ngs2::WAVEFORM_PCM_U8; break;
	case 16: format.waveform_type = ngs2::WAVEFORM_PCM_I16; break;
	case 24: format.waveform_type = ngs2::WAVEFORM_PCM_I24; break;
	// 32-bit data is taken as float samples, under the same PCM tag.
	case 32: format.waveform_type = ngs2::WAVEFORM_FLOAT32; break;
	default: KV_ERROR("Bad format"); break;
	}
	KV_ASSERT(wf.num_channels >= 1 && wf.num_channels <= 8, "A voice plays 1 to 8 channels, not %u.",
	          unsigned(wf.num_channels));
	format.num_channels = wf.num_channels;
	format.sample_rate = wf.samples_per_second;
	_samples_per_second = wf.samples_per_second;
	_num_channels = wf.num_channels;
	// The data's channel order: what the panning reads for each source channel.
	_channel_mapping = Speakers::wav_channel_mapping();

	err = ngs2::voice_kick_event(_voice, EVENT_RESET);
	KV_ASSERT(!err, "");
	err = ngs2::sampler_voice_setup(_voice, &format, 0);
	KV_ASSERT(!err, "");
	err = ngs2::voice_set_port_volume(_voice, 0, 1.0f);
	KV_ASSERT(!err, "");
	err = ngs2::voice_patch(_voice, 0, device.mastering_voice(port_of(_bgm)), 0);
	KV_ASSERT(!err, "");
	err = ngs2::voice_set_port_volume(_voice, 1, 1.0f);
	KV_ASSERT(!err, "");
	err = ngs2::voice_patch(_voice, 1, device.reverb_voice(port_of(_bgm)), 0);
	KV_ASSERT(!err, "");

	// All levels start at zero, so the voice is silent until the first set_voice_data. The 64
	// floats hold 8 inputs by 8 outputs; stereo uses 16.
	float levels[64] = {};
	err = ngs2::voice_set_matrix_levels(_voice, 0, levels, _num_channels * 8);
	KV_ASSERT(err == SCE_OK, "");
	// The dry port 0 and the reverb port 1 share matrix 0, so the reverb hears the same panning
	// and the volume of port 1 alone sets its share.
	err = ngs2::voice_set_port_matrix(_voice, 0, 0);
	KV_ASSERT(err == SCE_OK, "");
	err = ngs2::voice_set_port_matrix(_voice, 1, 0);
	KV_ASSERT(err == SCE_OK, "");
}

// The sampler gets a pointer into the resource, so the resource must stay in memory until the
// voice is done with it.
void SoundVoiceImplementation::queue_buffer(const SoundResource& resource, bool loop)
{
	const uint8_t* data = reinterpret_cast<const uint8_t*>(&resource) + resource.header.offset;
	ngs2::WaveformBlock block;
	memset(&block, 0, sizeof(block));
	block.data_offset = 0;
	block.data_size = resource.header.size;
	block.num_repeats = loop ? ngs2::REPEAT_ENDLESS : 0;
	block.num_skip_samples = 0;
	block.num_samples = resource.header.num_samples;
	KV_ASSERT(_num_queued_buffers < MAX_QUEUED_BUFFERS, "");
	// A ninth buffer is dropped. Room appears only when num_queued_buffers removes finished
	// entries, so a streaming caller has to call that first.
	if (_num_queued_buffers >= MAX_QUEUED_BUFFERS)
		return;
	const int err = ngs2::sampler_voice_add_waveform_blocks(_voice, data, &block, 1, 1);
	KV_ASSERT(!err, "");
	_queued_size += resource.header.size;
	// Keeps the running total, not the buffer's own size: buffers of 1000, 500 and 2000 bytes end
	// at 1000, 1500 and 3500.
	_buffer_ends[_num_queued_buffers] = _queued_size;
	++_num_queued_buffers;
	// Only the first buffer restarts the clock; later ones carry on from it.
	if (!_buffer_set) {
		_played_seconds = 0.0f;
		_buffer_set = true;
	}
}

void SoundVoiceImplementation::start()
{
	_playing = true;
	const int err = ngs2::voice_kick_event(_voice, EVENT_START);
	// A failed start is logged and leaves _playing false, so the played time stands still.
	if (err != 0) {
		_playing = false;
		logging::info("SoundVoiceImplementation", "start sound returned: %x", unsigned(err));
	}
}

void SoundVoiceImplementation::pause()
{
	const int err = ngs2::voice_kick_event(_voice, EVENT_PAUSE);
	KV_ASSERT(!err, "");
}

void SoundVoiceImplementation::resume()
{
	const int err = ngs2::voice_kick_event(_voice, EVENT_RESUME);
	KV_ASSERT(!err, "");
}

bool SoundVoiceImplementation::is_playing()
{
	// A fade that has ended at zero counts as stopped, whatever the sampler reports.
	if (_crossfade.is_done() && _crossfade.blend() == 0.0f)
		return false;
	if (!_queue_ended)
		return true;
	ngs2::VoiceState state;
	const int err = ngs2::voice_get_state(_voice, &state);
	KV_ASSERT(!err, "");
	return (state.state_flags & 2) != 0;
}

// 96000 samples at 48000 Hz with 0.5 s played leave 1.5 s. The played time is summed from update
// steps, not read from the sampler, so a looping sound can go below zero.
float SoundVoiceImplementation::time_left() const
{
	return float(_num_samples) / float(_samples_per_second) - _played_seconds;
}

unsigned SoundVoiceImplementation::num_queued_buffers()
{
	ngs2::SamplerVoiceState state;
	const int err = ngs2::sampler_voice_get_state(_voice, &state);
	if (err != 0) {
		// Without a decoded size nothing can be known to be done: the count stays.
		logging::info("SoundVoiceImplementation", "sceNgs2SamplerVoiceGetState returned: %x", unsigned(err));
		return _num_queued_buffers;
	}
	// With ends at 1000, 1500 and 3500 and 1600 bytes decoded, the first two entries are shifted
	// out and 1 is returned.
	while (_num_queued_buffers > 0 && state.decoded_data_size >= _buffer_ends[0]) {
		memmove(_buffer_ends, _buffer_ends + 1, sizeof(uint64_t) * (MAX_QUEUED_BUFFERS - 1));
		--_num_queued_buffers;
	}
	return _num_queued_buffers;
}

void SoundVoiceImplementation::set_voice_data(const VoiceData& vd)
{
	if (_playing)
		_played_seconds += vd.dt;
	int err = ngs2::sampler_voice_set_pitch(_voice, vd.frequency_multiplier);
	KV_ASSERT(err == SCE_OK, "");
	// Zeroed because speaker_gain_to_ps4 leaves the entries of speakers missing from the layout
	// untouched.
	float levels[64] = {};
	speaker_gain_to_ps4(_world.speakers(), _num_channels, vd.mix, levels);
	err = ngs2::voice_set_matrix_levels(_voice, 0, levels, _num_channels * 8);
	KV_ASSERT(err == SCE_OK, "");
	err = ngs2::voice_set_port_matrix(_voice, 0, 0);
	KV_ASSERT(err == SCE_OK, "");
	err = ngs2::voice_set_port_matrix(_voice, 1, 0);
	KV_ASSERT(err == SCE_OK, "");
	ngs2::voice_set_port_volume(_voice, 1, vd.reverb_amplitude);
}

void SoundVoiceImplementation::debug_draw(LineObject& lines)
{
	if (_positioned)
		line_object::sphere(lines, 0xFFFFFFFF, translation(_tm), 0.5f, 20, 2);
}

// The position in the outputs table is the console's channel number, so its order must stay. For
// stereo (n = 2), input 1 of the front centre, output 2, lands at 2 * 2 + 1 = 5. gains_out needs
// room for 8 * n floats.
void speaker_gain_to_ps4(const Speakers& speakers, unsigned n, const float* gains, float* gains_out)
{
	static const Speakers::Channels outputs[8] = {Speakers::FRONT_LEFT, Speakers::FRONT_RIGHT,   Speakers::FRONT_CENTER,
	                                              Speakers::LOW_FREQUENCY, Speakers::BACK_LEFT, Speakers::BACK_RIGHT,
	                                              Speakers::SIDE_LEFT,  Speakers::SIDE_RIGHT};
	for (unsigned out = 0; out < 8; ++out) {
		const unsigned i = speakers.index(outputs[out]);
		if (i == Speakers::NOT_PRESENT)
			continue;
		for (unsigned in = 0; in < n; ++in)
			gains_out[out * n + in] = gains[i * n + in];
	}
}

}  // namespace kelvaron
