#pragma once
// The sinks of audio out: paced null, stepped capture for tests, WAV files and
// the program's choice of sinks from its command line.

#include "platform/audio_out/audio_out.h"
#include "platform/kernel/system_allocator.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace platform::audio_out {

// Keeps real time: each port takes a grain every frames / 48000 seconds. A port
// that falls far behind (a stalled process) starts again from now instead of
// catching up in a burst.
class Pacer {
public:
	void wait(int port_type, uint32_t frames);
	void reset(int port_type);

private:
	std::mutex _lock;
	std::chrono::steady_clock::time_point _next[NUM_PORT_TYPES];
	bool _running[NUM_PORT_TYPES] = {};
};

class NullSink : public Sink {
public:
	void port_opened(int port_type) override { _pacer.reset(port_type); }
	void output(const Grain& g) override { _pacer.wait(g.port_type, g.frames); }

private:
	Pacer _pacer;
};

// Records every grain and holds the output thread in `output` until the test
// lets grains through with `step`; `close` lets everything through from then
// on (nothing more is recorded).
class CaptureSink : public Sink {
public:
	struct Captured {
		int port_type;
		uint64_t sequence;
		SystemVector<float> samples;  // frames x CHANNELS
	};

	void output(const Grain& g) override;
	void close() override;

	// Lets `grains` more grains through and waits until they have been
	// recorded; false when the sink was closed first or 10 s passed.
	bool step(unsigned grains);
	SystemVector<Captured> captured() const;
	size_t num_captured() const;
	void clear();

private:
	mutable std::mutex _lock;
	std::condition_variable _changed;
	uint64_t _allowed = 0;
	uint64_t _taken = 0;
	bool _closed = false;
	SystemVector<Captured> _captured;
};

// Writes each port into "<directory>/main.wav" and "<directory>/bgm.wav":
// 8-channel 32-bit float at 48000 Hz in the extensible WAV format (channel
// mask 0x63F), the sizes in the header patched when the port or the sink
// closes. Paced like the null sink. Closing names the files on the error
// stream ("[AudioOut] ..."); a file that cannot be written is reported there
// once and the grains go on.
class WavSink : public Sink {
public:
	explicit WavSink(const char* directory);
	~WavSink() override;
	void port_opened(int port_type) override;
	void output(const Grain& g) override;
	void port_closed(int port_type) override;
	void close() override;

	// Writes the grain without waiting.
	void write(const Grain& g);

	static const char* file_name(int port_type);
	// The 68-byte header of a file of `data_bytes` sample bytes.
	static void header(uint8_t* out, uint32_t data_bytes);
	static constexpr uint32_t HEADER_SIZE = 68;
	static constexpr uint32_t CHANNEL_MASK = 0x63F;

private:
	void finish(int port_type);

	SystemString _directory;
	Pacer _pacer;
	std::mutex _lock;
	FILE* _file[NUM_PORT_TYPES] = {};
	uint64_t _bytes[NUM_PORT_TYPES] = {};
	bool _written[NUM_PORT_TYPES] = {};
	bool _reported = false;
};

// The sinks the program was asked for on its command line.
struct SinkOptions {
	const char* wav_directory = nullptr;  // null or empty: no WAV files
	bool sdl = false;                     // an SDL2 audio device, when one exists
};

// Makes the sink and sets it for the ports opened afterwards; with both a WAV
// directory and SDL, the files are written and the device plays as well.
void configure_program_sinks(const SinkOptions& options);
// Closes and deletes it (the WAV headers are patched here) and returns to the
// null sink; call once the ports are closed.
void close_program_sinks();

}  // namespace platform::audio_out
