#pragma once
// A sound device whose output thread renders into a stepped capture sink, and a
// sound world on it: tests step the grains and read what was rendered.

#include "application/sound/sound_device.h"
#include "application/sound/sound_world.h"
#include "engine/scene/line_object_drawer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "platform/audio_out/audio_out.h"
#include "platform/audio_out/audio_sinks.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tools/datagen/sound_resource_writer.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace kelvaron::sound_test {

struct CaptureScope {
	platform::audio_out::CaptureSink sink;
	CaptureScope() { platform::audio_out::set_sink(&sink); }
	~CaptureScope()
	{
		sink.close();
		platform::audio_out::set_sink(nullptr);
	}
};

// The capture sink is set before the device opens its ports and closed
// before the device joins its thread.
struct SoundRig {
	test::ThreadingSetup threading;
	CaptureScope capture;
	SoundDevice device{*threading.manager};
	Profiler profiler{memory_globals::debug_allocator(), *threading.manager};
	ThreadPool pool{1, *threading.manager, profiler};
	JobManager jobs{pool};
	TraceAllocator lines_allocator{"sound test lines", memory_globals::default_allocator(), true};
	LineObjectDrawer drawer{lines_allocator, false, 0.0f, IdString32()};

	~SoundRig() { capture.sink.close(); }

	// Grains of one port among the captured ones.
	std::vector<std::vector<float>> grains(int port_type) const
	{
		std::vector<std::vector<float>> out;
		for (const auto& g : capture.sink.captured())
			if (g.port_type == port_type)
				out.emplace_back(g.samples.begin(), g.samples.end());
		return out;
	}
};

// Root mean square of one output channel over the grains.
inline float rms(const std::vector<std::vector<float>>& grains, unsigned channel)
{
	double sum = 0;
	size_t n = 0;
	for (const auto& g : grains)
		for (size_t i = channel; i < g.size(); i += 8, ++n)
			sum += double(g[i]) * g[i];
	return n ? float(std::sqrt(sum / double(n))) : 0.0f;
}

constexpr float DT = 1.0f / 60.0f;

inline float peak(const std::vector<float>& grain)
{
	float p = 0;
	for (float x : grain)
		p = std::fmax(p, std::fabs(x));
	return p;
}

// A sound blob kept as the resource manager keeps one: its bytes, 16-aligned.
struct SoundBlob {
	std::vector<uint64_t> storage;
	explicit SoundBlob(const datagen::Bytes& bytes) : storage((bytes.size() + 7) / 8)
	{
		memcpy(storage.data(), bytes.data(), bytes.size());
	}
	const SoundResource& resource() const { return *reinterpret_cast<const SoundResource*>(storage.data()); }
};

inline SoundBlob sine_sound(float seconds = 1.0f, uint32_t category = 0, uint16_t channels = 1)
{
	datagen::SoundRecord r;
	r.num_channels = channels;
	r.category = category;
	r.debug_name = "sine";
	r.data = datagen::sine_pcm16(1000.0f, 0.5f, 48000, channels, seconds);
	return SoundBlob(datagen::sound_blob(r));
}

}  // namespace kelvaron::sound_test
