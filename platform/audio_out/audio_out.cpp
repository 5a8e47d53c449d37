#include "platform/audio_out/audio_out.h"

#include "platform/audio_out/audio_sinks.h"

#include <mutex>
#include <new>

namespace platform::audio_out {

namespace audio_out_internal {

struct Port {
	bool open = false;
	int port_type = 0;
	Sink* sink = nullptr;
	uint32_t frames = 0;
	uint64_t sequence = 0;
};

struct Library {
	std::mutex lock;
	bool initialised = false;
	Sink* sink = nullptr;
	// Indexed by handle - 1; at most one port of each type.
	Port ports[NUM_PORT_TYPES];
};

// Both live until the process ends and are never destroyed: the sound device's
// output thread may still be in `output` while the process exits (a fatal
// error's exit, which joins no thread), and must not call into a destroyed sink.
Library& library()
{
	alignas(Library) static unsigned char storage[sizeof(Library)];
	static Library* l = new (storage) Library();
	return *l;
}

NullSink& null_sink()
{
	alignas(NullSink) static unsigned char storage[sizeof(NullSink)];
	static NullSink* s = new (storage) NullSink();
	return *s;
}

}  // namespace audio_out_internal

using namespace audio_out_internal;

int init()
{
	std::lock_guard<std::mutex> guard(library().lock);
	library().initialised = true;
	return 0;
}

int open(int, int port_type, int, uint32_t grain_samples, uint32_t frequency, uint32_t format)
{
	Library& l = library();
	std::lock_guard<std::mutex> guard(l.lock);
	if (!l.initialised)
		return ERROR_NOT_INIT;
	if (port_type < 0 || port_type >= NUM_PORT_TYPES)
		return ERROR_INVALID_PORT_TYPE;
	if (grain_samples < MIN_GRAIN || grain_samples > MAX_GRAIN || grain_samples % MIN_GRAIN != 0)
		return ERROR_INVALID_SIZE;
	if (frequency != SAMPLE_RATE)
		return ERROR_INVALID_SAMPLE_FREQ;
	if (format != DATA_FORMAT_FLOAT_8CH)
		return ERROR_INVALID_FORMAT;
	Port& p = l.ports[port_type];
	if (p.open)
		return ERROR_PORT_FULL;
	p.open = true;
	p.port_type = port_type;
	p.sink = l.sink ? l.sink : &null_sink();
	p.frames = grain_samples;
	p.sequence = 0;
	p.sink->port_opened(port_type);
	return port_type + 1;
}

int output(int handle, const void* buffer)
{
	Library& l = library();
	Grain g;
	Sink* sink;
	{
		std::lock_guard<std::mutex> guard(l.lock);
		if (handle < 1 || handle > NUM_PORT_TYPES || !l.ports[handle - 1].open)
			return ERROR_INVALID_PORT;
		if (!buffer)
			return 0;
		Port& p = l.ports[handle - 1];
		g = {static_cast<const float*>(buffer), p.frames, p.port_type, p.sequence++};
		sink = p.sink;
	}
	// Outside the lock: the sink blocks until the port is ready again.
	sink->output(g);
	return 0;
}

int close(int handle)
{
	Library& l = library();
	Sink* sink;
	int port_type;
	{
		std::lock_guard<std::mutex> guard(l.lock);
		if (handle < 1 || handle > NUM_PORT_TYPES || !l.ports[handle - 1].open)
			return ERROR_INVALID_PORT;
		Port& p = l.ports[handle - 1];
		p.open = false;
		sink = p.sink;
		port_type = p.port_type;
		p.sink = nullptr;
	}
	sink->port_closed(port_type);
	return 0;
}

void set_sink(Sink* sink)
{
	std::lock_guard<std::mutex> guard(library().lock);
	library().sink = sink;
}

Sink* current_sink()
{
	std::lock_guard<std::mutex> guard(library().lock);
	return library().sink ? library().sink : &null_sink();
}

}  // namespace platform::audio_out
