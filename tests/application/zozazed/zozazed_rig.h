/*
 * Builds small sound projects from a few short helpers and runs them in a complete system without
 * audio hardware. The zz_ functions fill in records for a project, MasterBlob holds its written
 * bytes, and Rig loads the banks and creates the system over both. A test triggers events on
 * rig.z, calls update() to advance the system's clock and render_frame() to pull audio out. The
 * two are separate steps, so a test can advance time without rendering.
 */
#pragma once
// A zozazed system over one project written by datagen: a resource manager
// over loose data holding the banks, a sound device rendering into a stepped
// capture sink, and a job pool for the decoders. Tests update the system at
// 60 frames a second and read the voice tables or the captured grains.

#include "application/zozazed/zozazed_implementation.h"
#include "application/zozazed/zozazed_world_interface.h"
#include "application/sound/sound_device.h"
#include "engine/scene/line_object_drawer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "platform/audio_out/audio_out.h"
#include "platform/audio_out/audio_sinks.h"
#include "tests/application/sound/sound_test_support.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/raw_resource.h"
#include "tools/datagen/sound_resource_writer.h"
#include "tools/datagen/zozazed_writer.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace kelvaron::zozazed_test {

constexpr float DT = 1.0f / 60.0f;
// The id that stands for nothing: a refused trigger returns it.
constexpr uint32_t NONE = 0xFFFFFFFFu;

inline uint32_t id32(const char* s) { return IdString32(s).id(); }
inline uint64_t id64(const char* s) { return IdString64(s).id(); }

// A mono 16-bit sine at 48000 Hz.
inline datagen::Bytes sine_blob(float seconds, float amplitude = 0.5f, float frequency = 1000.0f)
{
	datagen::SoundRecord r;
	r.debug_name = "sine";
	r.data = datagen::sine_pcm16(frequency, amplitude, 48000, 1, seconds);
	return datagen::sound_blob(r);
}

inline datagen::ZzSound zz_wav(const char* name, const char* file, uint32_t bus = 0, uint32_t loop = 0)
{
	datagen::ZzSound s;
	s.type = datagen::ZZ_WAV;
	s.id = id32(name);
	s.wav_file = id64(file);
	s.bus = bus;
	s.loop = loop;
	s.panning_strength = 0.0f;
	s.range = 1000.0f;
	return s;
}

inline datagen::ZzAction zz_play(uint32_t sound, float at = 0.0f)
{
	datagen::ZzAction a;
	a.type = 0;
	a.sound_index = sound;
	a.at = at;
	return a;
}

// In the projects here type 0 plays a sound, 1 stops it and 2 makes a loop exit.
inline datagen::ZzAction zz_action(uint32_t type, uint32_t sound, float at = 0.0f)
{
	datagen::ZzAction a;
	a.type = type;
	a.sound_index = sound;
	a.at = at;
	return a;
}

// The defaults keep an event out of the way of limits: 1000 instances and a culling distance no
// source reaches. preferred chooses who wins at the limit: 0 the newest, 1 the closest, 2 the
// oldest.
inline datagen::ZzEvent zz_event(const char* name, std::vector<datagen::ZzAction> actions, uint32_t limit = 1000,
                              uint32_t preferred = 0, float culling = FLT_MAX)
{
	datagen::ZzEvent e;
	e.name = id32(name);
	e.instance_limit = limit;
	e.preferred_instance = preferred;
	e.culling_distance = culling;
	e.actions = std::move(actions);
	return e;
}

// A blob kept 16-aligned, as the resource manager keeps masters.
struct MasterBlob {
	std::vector<uint64_t> words;
	// Rounding up and adding a word leaves at least 16 zero bytes after the data: 20 bytes give 35
	// / 8 + 1 = 5 words, which is 40 bytes.
	explicit MasterBlob(const datagen::Bytes& b) : words((b.size() + 15) / 8 + 1)
	{
		memcpy(words.data(), b.data(), b.size());
	}
	// The result points into words, so the blob has to outlive any system made from it.
	zozazed::MasterResource& master() { return *reinterpret_cast<zozazed::MasterResource*>(words.data()); }
};

using sound_test::CaptureScope;
using sound_test::rms;

struct Bank {
	std::string name;
	std::vector<datagen::ZzBankItem> items;
	datagen::Bytes stream;
};

class Rig {
public:
	Rig(const datagen::ZzMaster& project, const std::vector<Bank>& banks)
	    : master_blob(datagen::zozazed_master(project))
	{
		datagen::LooseDatabase db;
		for (const Bank& b : banks) {
			datagen::LooseResource r{datagen::id64("zozazed_bank"), datagen::id64(b.name.c_str()), {}};
			r.variants.push_back({0, datagen::zozazed_bank(b.items), b.stream});
			db.resources.push_back(r);
		}
		database = resource_test::open_loose(world.dir.c_str(), db);
		loader = a.make_new<ResourceLoader>(world.thread_manager(), database);
		rm = a.make_new<ResourceManager>(*loader);
		// The load and destroy functions have to be known before a bank is requested below.
		rm->register_type(IdString64("zozazed_bank")).load(&zozazed::load_bank, &zozazed::destroy);
		rm->set_autoload_enabled(true);
		for (const Bank& b : banks)
			rm->autoload(IdString64("zozazed_bank"), IdString64(b.name.c_str()));
		z = static_cast<ZozazedImplementation*>(make_zozazed(a, device, jobs, *rm, master_blob.master()));
	}
	~Rig()
	{
		capture.sink.close();
		// Teardown runs against the order of construction: the system uses banks the manager
		// holds, the manager uses the loader, and the loader reads from the database.
		delete_zozazed(a, z);
		rm->unload_all_autoloaded();
		a.make_delete(rm);
		a.make_delete(loader);
		a.make_delete(database);
	}

	void update(unsigned frames = 1)
	{
		for (unsigned i = 0; i < frames; ++i)
			z->update(DT);
	}

	// Renders about one frame (three grains of each port) and returns the
	// MAIN grains rendered.
	std::vector<std::vector<float>> render_frame(unsigned grains_per_port = 3)
	{
		// Grains of earlier steps are dropped, so the result holds this call's audio alone.
		capture.sink.clear();
		// Two ports share the steps, hence the factor: 3 grains per port are 6 steps. The other
		// port's grains are filtered out below.
		EXPECT_TRUE(capture.sink.step(2 * grains_per_port));
		std::vector<std::vector<float>> out;
		for (const auto& g : capture.sink.captured())
			if (g.port_type == platform::audio_out::PORT_TYPE_MAIN)
				out.emplace_back(g.samples.begin(), g.samples.end());
		return out;
	}

	Allocator& a = memory_globals::default_allocator();
	// Members are constructed in this order and several take an earlier one: the device, profiler
	// and pool need the world's thread manager, and the jobs need the pool. The capture scope
	// stands before the device, so it is there when the device is constructed and outlives it.
	resource_test::ResourceWorld world;
	CaptureScope capture;
	SoundDevice device{world.thread_manager()};
	Profiler profiler{memory_globals::debug_allocator(), world.thread_manager()};
	ThreadPool pool{1, world.thread_manager(), profiler};
	JobManager jobs{pool};
	TraceAllocator lines_allocator{"zozazed test lines", memory_globals::default_allocator(), true};
	LineObjectDrawer drawer{lines_allocator, false, 0.0f, IdString32()};
	datagen::Bytes master_blob_bytes;
	MasterBlob master_blob;
	IExplodedDatabase* database = nullptr;
	ResourceLoader* loader = nullptr;
	ResourceManager* rm = nullptr;
	ZozazedImplementation* z = nullptr;
};

// The largest absolute sample of all channels. No grains at all also give 0, the same as silence.
inline float peak(const std::vector<std::vector<float>>& grains)
{
	float p = 0;
	for (const auto& g : grains)
		for (float x : g)
			p = std::fmax(p, std::fabs(x));
	return p;
}

inline zozazed::Orientation pos(float x, float y = 0.0f, float z = 0.0f)
{
	return zozazed::Orientation{{x, y, z}, {0, 1, 0}, {0, 0, 1}};
}

}  // namespace kelvaron::zozazed_test
