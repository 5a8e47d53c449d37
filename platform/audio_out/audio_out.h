#pragma once
// Stand-in for the console's audio output: ports that take one grain of
// 8-channel float samples at a time and hand it to a sink. The sink paces the
// caller: `output` returns when the port is ready for the next grain, as the
// console's hardware does. Sinks: paced null (the default), stepped capture
// (tests), WAV files, and an SDL2 device (opt-in); see audio_sinks.h.

#include <cstdint>

namespace platform::audio_out {

constexpr int USER_ID_SYSTEM = 255;
constexpr int PORT_TYPE_MAIN = 0;
constexpr int PORT_TYPE_BGM = 1;
constexpr int NUM_PORT_TYPES = 2;
// 8 channels of 32-bit float, FL FR FC LFE BL BR SL SR.
constexpr uint32_t DATA_FORMAT_FLOAT_8CH = 5;
constexpr uint32_t CHANNELS = 8;
constexpr uint32_t SAMPLE_RATE = 48000;
constexpr uint32_t MIN_GRAIN = 256;
constexpr uint32_t MAX_GRAIN = 2048;

constexpr int ERROR_NOT_INIT = static_cast<int>(0x80260001);
constexpr int ERROR_INVALID_PORT = static_cast<int>(0x80260003);
constexpr int ERROR_INVALID_POINTER = static_cast<int>(0x80260004);
constexpr int ERROR_PORT_FULL = static_cast<int>(0x80260005);
constexpr int ERROR_INVALID_SIZE = static_cast<int>(0x80260006);
constexpr int ERROR_INVALID_FORMAT = static_cast<int>(0x80260007);
constexpr int ERROR_INVALID_SAMPLE_FREQ = static_cast<int>(0x80260008);
constexpr int ERROR_INVALID_PORT_TYPE = static_cast<int>(0x8026000E);

int init();
// A handle above 0, or an error. One port of each type may be open at a time.
// grain_samples: a multiple of 256 up to 2048; frequency 48000; format
// DATA_FORMAT_FLOAT_8CH.
int open(int user_id, int port_type, int index, uint32_t grain_samples, uint32_t frequency, uint32_t format);
// Hands one grain to the port's sink and returns when the port takes the next
// one. A null buffer only waits for the grains handed before.
int output(int handle, const void* buffer);
int close(int handle);

// One grain as a sink sees it; the samples are only valid during the call.
struct Grain {
	const float* samples;  // frames x CHANNELS, interleaved
	uint32_t frames;
	int port_type;
	uint64_t sequence;  // grains output on this port since it opened, from 0
};

class Sink {
public:
	virtual ~Sink() {}
	virtual void port_opened(int port_type) {}
	// Takes the grain and returns when the port may take the next one.
	virtual void output(const Grain& g) = 0;
	virtual void port_closed(int port_type) {}
	// The program is about to end: write what is kept and release any waiter.
	virtual void close() {}
};

// The sink of the ports opened from now on; null returns to the paced null
// sink. A sink must outlive the ports that use it.
void set_sink(Sink* sink);
Sink* current_sink();

}  // namespace platform::audio_out
