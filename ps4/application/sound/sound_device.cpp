/*
 * Runs two separate NGS2 systems, MAIN and BGM, and feeds each to its own audio port from one
 * background thread. The constructor builds both systems before it starts the thread, and the
 * destructor joins the thread before it tears them down, so rendering never meets a half-built
 * system. In each system the reverb voice flows into the mastering voice, whose mix is what the
 * thread renders. The systems and racks take their memory through a file-level allocator pointer,
 * so only one device can live at a time.
 */
#include "application/sound/sound_device.h"

#include "application/sound/sound_resource.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "platform/audio_out/audio_out.h"
#include "platform/ngs2/ngs2.h"

#include <cstring>

namespace kelvaron {

namespace sound_device_internal {

namespace ngs2 = platform::ngs2;
namespace audio_out = platform::audio_out;

constexpr unsigned NUM_BUFFERS = 4;
constexpr unsigned GRAIN_SAMPLES = 256;
constexpr unsigned VOICE_CHANNELS = 8;

// The allocator of the live device, through which the voice systems take
// their memory.
Allocator* _buffer_allocator = nullptr;

// The callback gets only the buffer info, so _buffer_allocator must be set before the first create
// call and stay set until the last destroy.
int buffer_alloc(ngs2::ContextBufferInfo* info)
{
	info->host_buffer = _buffer_allocator->allocate(info->host_buffer_size, 4);
	return 0;
}

int buffer_free(ngs2::ContextBufferInfo* info)
{
	_buffer_allocator->deallocate(info->host_buffer);
	return 0;
}

const ngs2::BufferAllocator _ngs2_allocator = {buffer_alloc, buffer_free, nullptr};

// The library's block and the engine's resource are unrelated types of equal size, so the bytes
// are copied; the assert stops the build if one of them grows.
ngs2::ReverbI3DL2Param default_reverb()
{
	static_assert(sizeof(ngs2::ReverbI3DL2Param) == sizeof(SoundEnvironmentResource), "the I3DL2 block is 88 bytes");
	const SoundEnvironmentResource e = sound_environment_resource::default_environment();
	ngs2::ReverbI3DL2Param p;
	memcpy(&p, &e.parameters, sizeof(p));
	return p;
}

}  // namespace sound_device_internal

using namespace sound_device_internal;

// Builds in order of dependence: system, racks, then the mastering and reverb voices, which are
// started once and stay on. Sampler voices are left for each sound to set up.
void InitNGS2(NGS2Params& param)
{
	int err = ngs2::system_create_with_allocator(nullptr, &_ngs2_allocator, &param._system);
	KV_ASSERT(!err, "");
	err = ngs2::rack_create_with_allocator(param._system, ngs2::RACK_SAMPLER, nullptr, &_ngs2_allocator,
	                                       &param._sampler_rack);
	KV_ASSERT(!err, "");
	err = ngs2::rack_create_with_allocator(param._system, ngs2::RACK_MASTERING, nullptr, &_ngs2_allocator,
	                                       &param._mastering_rack);
	KV_ASSERT(!err, "");
	ngs2::RackOption reverb_option;
	err = ngs2::reverb_rack_reset_option(&reverb_option);
	KV_ASSERT(!err, "");
	// One reverb voice serves all the sounds of a port.
	reverb_option.max_voices = 1;
	err = ngs2::rack_create_with_allocator(param._system, ngs2::RACK_REVERB, &reverb_option, &_ngs2_allocator,
	                                       &param._reverb_rack);
	KV_ASSERT(!err, "");

	err = ngs2::rack_get_voice_handle(param._mastering_rack, 0, &param._mastering_voice);
	KV_ASSERT(!err, "");
	err = ngs2::mastering_voice_setup(param._mastering_voice, 8, 0);
	KV_ASSERT(!err, "");
	err = ngs2::voice_kick_event(param._mastering_voice, ngs2::EVENT_START);
	KV_ASSERT(!err, "");

	err = ngs2::rack_get_voice_handle(param._reverb_rack, 0, &param._reverb_voice);
	KV_ASSERT(!err, "");
	err = ngs2::reverb_voice_setup(param._reverb_voice, 2, 8, 0);
	KV_ASSERT(!err, "");
	const ngs2::ReverbI3DL2Param reverb = default_reverb();
	err = ngs2::reverb_voice_set_i3dl2(param._reverb_voice, &reverb);
	KV_ASSERT(!err, "");
	err = ngs2::voice_patch(param._reverb_voice, 0, param._mastering_voice, 0);
	KV_ASSERT(!err, "");
	err = ngs2::voice_kick_event(param._reverb_voice, ngs2::EVENT_START);
	KV_ASSERT(!err, "");
}

// Racks live inside the system, so they go first. Resetting param drops the dead handles.
void DestroyNGS2(NGS2Params& param)
{
	int err = ngs2::rack_destroy(param._mastering_rack, nullptr);
	KV_ASSERT(!err, "");
	err = ngs2::rack_destroy(param._sampler_rack, nullptr);
	KV_ASSERT(!err, "");
	err = ngs2::rack_destroy(param._reverb_rack, nullptr);
	KV_ASSERT(!err, "");
	err = ngs2::system_destroy(param._system, nullptr);
	KV_ASSERT(!err, "");
	param = NGS2Params();
}

SoundDevice::SoundDevice(ThreadManager& thread_manager)
    : _thread_manager(thread_manager), _abort_output_audio_thread(false), _thread(0),
      _allocator("sound_device", memory_globals::default_allocator(), true)
{
	_buffer_allocator = &_allocator;
	InitNGS2(_params[NGS2Params::MAIN]);
	InitNGS2(_params[NGS2Params::BGM]);
	_abort_output_audio_thread = false;
	// The priority is handed on but not applied by the thread service.
	_thread = _thread_manager.create_thread("output_audio_thread", &SoundDevice::output_audio_thread, this, 1000, 0xF);
}

// The thread reads the flag once per pass over both ports, so it may still render after the flag
// is set; the systems can go only after the join. The allocator pointer is cleared last because
// the destroy calls give memory back through buffer_free.
SoundDevice::~SoundDevice()
{
	_abort_output_audio_thread = true;
	_thread_manager.wait_for_thread(_thread_manager.handle(_thread));
	DestroyNGS2(_params[NGS2Params::MAIN]);
	DestroyNGS2(_params[NGS2Params::BGM]);
	_buffer_allocator = nullptr;
}

void SoundDevice::output_audio_thread(void* user_data) { static_cast<SoundDevice*>(user_data)->output_audio_thread(); }

void SoundDevice::output_audio_thread()
{
	// Four grains, so that a port's buffer is written again only two outputs
	// later, once the port has taken the next one.
	alignas(16) float buffer[NUM_BUFFERS][GRAIN_SAMPLES * VOICE_CHANNELS];
	int output_port[NGS2Params::NUM_NGS_PARAMS];
	unsigned current_buffer = 0;

	int err = audio_out::init();
	KV_ASSERT(!err, "");
	output_port[NGS2Params::MAIN] = audio_out::open(audio_out::USER_ID_SYSTEM, audio_out::PORT_TYPE_MAIN, 0,
	                                                GRAIN_SAMPLES, 48000, audio_out::DATA_FORMAT_FLOAT_8CH);
	KV_ASSERT(output_port[NGS2Params::MAIN] >= 0, "");
	output_port[NGS2Params::BGM] = audio_out::open(audio_out::USER_ID_SYSTEM, audio_out::PORT_TYPE_BGM, 0,
	                                               GRAIN_SAMPLES, 48000, audio_out::DATA_FORMAT_FLOAT_8CH);
	KV_ASSERT(output_port[NGS2Params::BGM] >= 0, "");

	// Each pass renders one grain per port, 256 samples at 48000 Hz or about 5.3 ms. The loop has
	// no sleep, so its pace has to come from audio_out::output.
	while (!_abort_output_audio_thread) {
		for (int t = NGS2Params::MAIN; t < NGS2Params::NUM_NGS_PARAMS; ++t) {
			ngs2::RenderBufferInfo info;
			info.buffer = buffer[current_buffer];
			info.buffer_size = sizeof(buffer[current_buffer]);
			info.waveform_type = ngs2::WAVEFORM_FLOAT32;
			info.num_channels = VOICE_CHANNELS;
			err = ngs2::system_render(_params[t]._system, &info, 1);
			KV_ASSERT(!err, "");
			err = audio_out::output(output_port[t], buffer[current_buffer]);
			KV_ASSERT(err >= 0, "");
			// The index moves on per output, not per pass: MAIN alternates between grains 0 and 2,
			// BGM between 1 and 3.
			current_buffer = (current_buffer + 1) % NUM_BUFFERS;
		}
	}

	// The grains lie on this function's stack, so both ports are closed before it returns.
	for (int t = NGS2Params::MAIN; t < NGS2Params::NUM_NGS_PARAMS; ++t) {
		audio_out::output(output_port[t], nullptr);
		audio_out::close(output_port[t]);
	}
}

}  // namespace kelvaron
