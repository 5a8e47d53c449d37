/*
 * Adds the grains of the ports into one 8-channel buffer, mixes the sum down to the device's
 * channel count and hands it to SDL's queue. Creating the sink opens the default device and lets
 * it run; destroying it closes the device and gives back the audio subsystem. The ports share the
 * held buffer under one lock, and each then waits for its own time on the pacer.
 */
#include "platform/audio_out/sdl_audio_sink.h"

#include "platform/audio_out/audio_sinks.h"

#include <SDL.h>

#include <mutex>

namespace platform::audio_out {

namespace sdl_audio_sink_internal {

constexpr float HALF_POWER = 0.70710678f;

class SdlAudioSink : public Sink {
public:
	SdlAudioSink(SDL_AudioDeviceID device, unsigned channels) : _device(device), _channels(channels)
	{
		SDL_PauseAudioDevice(_device, 0);
	}
	~SdlAudioSink() override
	{
		SDL_CloseAudioDevice(_device);
		SDL_QuitSubSystem(SDL_INIT_AUDIO);
	}
	void port_opened(int port_type) override { _pacer.reset(port_type); }
	void output(const Grain& g) override
	{
		{
			std::lock_guard<std::mutex> guard(_lock);
			// The MAIN grain is held and the BGM grain of the same pass is added
			// to it; a pass is queued once BGM has come.
			if (_held.size() != size_t(g.frames) * CHANNELS)
				_held.assign(size_t(g.frames) * CHANNELS, 0.0f);
			for (size_t i = 0; i < _held.size(); ++i)
				_held[i] += g.samples[i];
			if (g.port_type == PORT_TYPE_BGM) {
				_mixed.resize(size_t(g.frames) * _channels);
				for (uint32_t k = 0; k < g.frames; ++k)
					downmix_frame(&_held[size_t(k) * CHANNELS], _channels, &_mixed[size_t(k) * _channels]);
				// Keep about 4 grains queued: more only adds delay.
				if (SDL_GetQueuedAudioSize(_device) < 4 * _mixed.size() * sizeof(float))
					SDL_QueueAudio(_device, _mixed.data(), uint32_t(_mixed.size() * sizeof(float)));
				// The next pass starts from silence, also when the queue was full and this one was
				// dropped.
				std::fill(_held.begin(), _held.end(), 0.0f);
			}
		}
		// Waits outside the lock, so a port sleeping out its grain does not hold up the other.
		_pacer.wait(g.port_type, g.frames);
	}

private:
	SDL_AudioDeviceID _device;
	unsigned _channels;
	Pacer _pacer;
	std::mutex _lock;
	SystemVector<float> _held;
	SystemVector<float> _mixed;
};

}  // namespace sdl_audio_sink_internal

using namespace sdl_audio_sink_internal;

void downmix_frame(const float* in, unsigned channels, float* out)
{
	const float fl = in[0], fr = in[1], fc = in[2], lfe = in[3], bl = in[4], br = in[5], sl = in[6], sr = in[7];
	switch (channels) {
	case 8:
		for (unsigned c = 0; c < 8; ++c)
			out[c] = in[c];
		break;
	case 6:
		out[0] = fl;
		out[1] = fr;
		out[2] = fc;
		out[3] = lfe;
		out[4] = bl + sl;
		out[5] = br + sr;
		break;
	case 4:
		out[0] = fl + HALF_POWER * fc;
		out[1] = fr + HALF_POWER * fc;
		out[2] = bl + sl;
		out[3] = br + sr;
		break;
	// Mono and stereo come from the same two sums, without LFE: fc = 1 alone gives l = r = 0.707,
	// and mono 0.5 * (l + r) = 0.707. Other counts, such as 3, get stereo and silence in the rest.
	default: {
		const float l = fl + HALF_POWER * (fc + sl + bl);
		const float r = fr + HALF_POWER * (fc + sr + br);
		if (channels == 1) {
			out[0] = 0.5f * (l + r);
		} else {
			out[0] = l;
			out[1] = r;
			for (unsigned c = 2; c < channels; ++c)
				out[c] = 0.0f;
		}
	}
	}
}

Sink* create_sdl_audio_sink(SystemString* error)
{
	if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
		*error = SDL_GetError();
		return nullptr;
	}
	SDL_AudioSpec want = {}, have = {};
	want.freq = int(SAMPLE_RATE);
	want.format = AUDIO_F32SYS;
	want.channels = CHANNELS;
	want.samples = 512;
	// Only the channel count may differ from the request, since SDL converts rate and format
	// itself; so only have.channels is passed on.
	const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
	if (device == 0) {
		*error = SDL_GetError();
		SDL_QuitSubSystem(SDL_INIT_AUDIO);
		return nullptr;
	}
	return system_new<SdlAudioSink>(device, unsigned(have.channels));
}

void destroy_sdl_audio_sink(Sink* sink) { system_delete(sink); }

}  // namespace platform::audio_out
