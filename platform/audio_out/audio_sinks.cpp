/*
 * Provides the sinks that ports hand their grains to, and sets up the ones a program asks for.
 * Pacer holds a caller to real time, CaptureSink holds it until a test steps, and WavSink writes
 * one file per port type. configure_program_sinks builds WAV and device sinks, joined when both
 * exist, and makes the result current; close_program_sinks takes it down again. Each sink guards
 * its state with its own lock.
 */
#include "platform/audio_out/audio_sinks.h"

#include "platform/audio_out/sdl_audio_sink.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <thread>

namespace platform::audio_out {

namespace audio_sinks_internal {

using Clock = std::chrono::steady_clock;

// A port more than this far behind its clock starts again from now.
constexpr std::chrono::milliseconds MAX_LAG(100);

void put16(uint8_t* p, uint32_t v)
{
	p[0] = uint8_t(v);
	p[1] = uint8_t(v >> 8);
}

// Low byte first, as WAV files need: 0x12345678 is stored as 78 56 34 12.
void put32(uint8_t* p, uint32_t v)
{
	put16(p, v & 0xFFFF);
	put16(p + 2, v >> 16);
}

// The sub-format of 32-bit float samples in an extensible WAV file.
constexpr uint8_t FLOAT_SUBFORMAT[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Hands each grain to both sinks; the second one keeps the pace.
class BothSinks : public Sink {
public:
	BothSinks(Sink& writer, Sink& player) : _writer(writer), _player(player) {}
	void port_opened(int t) override
	{
		_writer.port_opened(t);
		_player.port_opened(t);
	}
	void output(const Grain& g) override
	{
		// Calls write rather than output, because WavSink's output also waits and the caller would
		// then be paced twice. The cast requires the writer to be a WavSink.
		static_cast<WavSink&>(_writer).write(g);
		_player.output(g);
	}
	void port_closed(int t) override
	{
		_writer.port_closed(t);
		_player.port_closed(t);
	}

private:
	Sink& _writer;
	Sink& _player;
};

// The sink in use is either one of the other two pointers or a BothSinks that refers to both of
// them.
struct ProgramSinks {
	std::mutex lock;
	Sink* sink = nullptr;
	WavSink* wav = nullptr;
	Sink* sdl = nullptr;
};

ProgramSinks& program_sinks()
{
	static ProgramSinks s;
	return s;
}

}  // namespace audio_sinks_internal

using namespace audio_sinks_internal;

// --- Pacer -------------------------------------------------------------------

void Pacer::reset(int port_type)
{
	std::lock_guard<std::mutex> guard(_lock);
	if (port_type >= 0 && port_type < NUM_PORT_TYPES)
		_running[port_type] = false;
}

// Sleeps until the grain's time is up. Deadlines build on the previous deadline and not on the
// time of the call, so small delays do not add up. A grain of 256 frames adds 5333333 ns.
void Pacer::wait(int port_type, uint32_t frames)
{
	if (port_type < 0 || port_type >= NUM_PORT_TYPES)
		return;
	Clock::time_point until;
	{
		std::lock_guard<std::mutex> guard(_lock);
		const Clock::time_point now = Clock::now();
		// A short lag is caught up by waits that return at once; beyond MAX_LAG that would let a
		// long burst through, so the clock restarts.
		if (!_running[port_type] || now - _next[port_type] > MAX_LAG) {
			_next[port_type] = now;
			_running[port_type] = true;
		}
		_next[port_type] += std::chrono::nanoseconds(uint64_t(frames) * 1000000000ull / SAMPLE_RATE);
		until = _next[port_type];
	}
	// Outside the lock, so that one port's sleep does not hold up the other.
	std::this_thread::sleep_until(until);
}

// --- CaptureSink -------------------------------------------------------------

void CaptureSink::output(const Grain& g)
{
	std::unique_lock<std::mutex> lock(_lock);
	// Blocks until step has allowed more grains than were taken, or until close.
	_changed.wait(lock, [&] { return _closed || _taken < _allowed; });
	if (_closed)
		return;
	// Copies the samples, 2048 floats for 256 frames, as the caller's buffer is not kept beyond
	// the call.
	Captured c{g.port_type, g.sequence, SystemVector<float>(g.samples, g.samples + size_t(g.frames) * CHANNELS)};
	_captured.push_back(std::move(c));
	++_taken;
	_changed.notify_all();
}

void CaptureSink::close()
{
	std::lock_guard<std::mutex> guard(_lock);
	_closed = true;
	_changed.notify_all();
}

// Allows more grains and waits until all allowed so far are taken: with 4 allowed before, step(2)
// waits for the sixth. It returns false on close or after ten seconds, and a timeout does not
// withdraw the allowance.
bool CaptureSink::step(unsigned grains)
{
	std::unique_lock<std::mutex> lock(_lock);
	if (_closed)
		return false;
	_allowed += grains;
	const uint64_t target = _allowed;
	_changed.notify_all();
	return _changed.wait_for(lock, std::chrono::seconds(10), [&] { return _closed || _taken >= target; }) &&
	       !_closed;
}

SystemVector<CaptureSink::Captured> CaptureSink::captured() const
{
	std::lock_guard<std::mutex> guard(_lock);
	return _captured;
}

size_t CaptureSink::num_captured() const
{
	std::lock_guard<std::mutex> guard(_lock);
	return _captured.size();
}

void CaptureSink::clear()
{
	std::lock_guard<std::mutex> guard(_lock);
	// The counters stay, so grains allowed but not yet taken are still let through.
	_captured.clear();
}

// --- WavSink -----------------------------------------------------------------

WavSink::WavSink(const char* directory) : _directory(directory ? directory : "") {}

WavSink::~WavSink() { close(); }

const char* WavSink::file_name(int port_type) { return port_type == PORT_TYPE_BGM ? "bgm.wav" : "main.wav"; }

void WavSink::header(uint8_t* out, uint32_t data_bytes)
{
	memset(out, 0, HEADER_SIZE);
	memcpy(out, "RIFF", 4);
	// The RIFF size leaves out the first 8 bytes, the tag and the size itself.
	put32(out + 4, HEADER_SIZE - 8 + data_bytes);
	memcpy(out + 8, "WAVE", 4);
	memcpy(out + 12, "fmt ", 4);
	put32(out + 16, 40);
	put16(out + 20, 0xFFFE);  // extensible
	put16(out + 22, CHANNELS);
	put32(out + 24, SAMPLE_RATE);
	// Bytes per second: 48000 * 8 * 4 = 1536000.
	put32(out + 28, SAMPLE_RATE * CHANNELS * 4);
	put16(out + 32, CHANNELS * 4);
	put16(out + 34, 32);
	// Length of the extension that follows: 2 bytes of valid bits, 4 of channel mask and 16 of
	// sub-format.
	put16(out + 36, 22);
	put16(out + 38, 32);
	put32(out + 40, CHANNEL_MASK);
	memcpy(out + 44, FLOAT_SUBFORMAT, 16);
	memcpy(out + 60, "data", 4);
	put32(out + 64, data_bytes);
}

void WavSink::port_opened(int port_type)
{
	_pacer.reset(port_type);
	if (port_type < 0 || port_type >= NUM_PORT_TYPES)
		return;
	std::lock_guard<std::mutex> guard(_lock);
	if (_file[port_type])
		return;
	// The result is ignored: the directory may exist already, and if it can't be made, opening the
	// file fails and is reported.
	mkdir(_directory.c_str(), 0777);
	SystemString path = _directory + "/" + file_name(port_type);
	FILE* f = fopen(path.c_str(), "wb");
	uint8_t h[HEADER_SIZE];
	// Sizes of zero hold the place until finish knows the real ones.
	header(h, 0);
	if (!f || fwrite(h, 1, HEADER_SIZE, f) != HEADER_SIZE) {
		if (!_reported)
			fprintf(stderr, "[AudioOut] Cannot write %s: %s\n", path.c_str(), strerror(errno));
		_reported = true;
		if (f)
			fclose(f);
		return;
	}
	_file[port_type] = f;
	_bytes[port_type] = 0;
	// Outlasts the port's closing, so that close can still name the file.
	_written[port_type] = true;
}

void WavSink::output(const Grain& g)
{
	write(g);
	_pacer.wait(g.port_type, g.frames);
}

void WavSink::write(const Grain& g)
{
	if (g.port_type >= 0 && g.port_type < NUM_PORT_TYPES) {
		std::lock_guard<std::mutex> guard(_lock);
		FILE* f = _file[g.port_type];
		const size_t bytes = size_t(g.frames) * CHANNELS * sizeof(float);
		// The header's sizes are 32-bit: a file stops growing before they wrap.
		if (f && _bytes[g.port_type] + bytes <= 0xFFFFFFFFull - HEADER_SIZE) {
			// A short write is not counted, so the header claims no more than the complete grains.
			if (fwrite(g.samples, 1, bytes, f) == bytes) {
				_bytes[g.port_type] += bytes;
			} else if (!_reported) {
				fprintf(stderr, "[AudioOut] Cannot write %s/%s: %s\n", _directory.c_str(), file_name(g.port_type),
				        strerror(errno));
				_reported = true;
			}
		}
	}
}

// Goes back to put the real sizes in the header, then closes the file. The caller must hold the
// lock. A second call finds no file and returns; the cast fits because write limits the size.
void WavSink::finish(int port_type)
{
	FILE* f = _file[port_type];
	if (!f)
		return;
	uint8_t h[HEADER_SIZE];
	header(h, uint32_t(_bytes[port_type]));
	fseek(f, 0, SEEK_SET);
	fwrite(h, 1, HEADER_SIZE, f);
	fclose(f);
	_file[port_type] = nullptr;
}

void WavSink::port_closed(int port_type)
{
	if (port_type < 0 || port_type >= NUM_PORT_TYPES)
		return;
	std::lock_guard<std::mutex> guard(_lock);
	finish(port_type);
}

void WavSink::close()
{
	std::lock_guard<std::mutex> guard(_lock);
	SystemString names;
	for (int t = 0; t < NUM_PORT_TYPES; ++t) {
		finish(t);
		if (_written[t]) {
			if (!names.empty())
				names += ", ";
			names += _directory + "/" + file_name(t);
			// Keeps a second close, such as the destructor's, from naming the file again.
			_written[t] = false;
		}
	}
	if (!names.empty())
		fprintf(stderr, "[AudioOut] The sound is in %s\n", names.c_str());
}

// --- The program's sinks -------------------------------------------------------

void configure_program_sinks(const SinkOptions& options)
{
	ProgramSinks& s = program_sinks();
	std::lock_guard<std::mutex> guard(s.lock);
	// The first call that yields a sink wins. If none was made, a later call may try again.
	if (s.sink)
		return;
	if (options.wav_directory && *options.wav_directory)
		s.wav = system_new<WavSink>(options.wav_directory);
	if (options.sdl) {
		SystemString error;
		s.sdl = create_sdl_audio_sink(&error);
		if (!s.sdl)
			fprintf(stderr, "[AudioOut] No audio device: %s; the sound is not played\n", error.c_str());
	}
	if (s.wav && s.sdl)
		s.sink = system_new<BothSinks>(*s.wav, *s.sdl);
	else
		s.sink = s.wav ? static_cast<Sink*>(s.wav) : s.sdl;
	if (s.sink)
		set_sink(s.sink);
}

void close_program_sinks()
{
	ProgramSinks& s = program_sinks();
	std::lock_guard<std::mutex> guard(s.lock);
	if (!s.sink)
		return;
	set_sink(nullptr);
	// A sink that is neither part must be the BothSinks. It goes before the two sinks it refers
	// to.
	if (s.sink != s.wav && s.sink != s.sdl)
		system_delete(s.sink);
	s.sink = nullptr;
	if (s.wav) {
		s.wav->close();
		system_delete(s.wav);
		s.wav = nullptr;
	}
	if (s.sdl) {
		destroy_sdl_audio_sink(s.sdl);
		s.sdl = nullptr;
	}
}

}  // namespace platform::audio_out
