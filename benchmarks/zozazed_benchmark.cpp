// One frame of the zozazed system with its tables full: 256 positioned,
// looping voices each with a parameter curve chain (the parameter table's
// 1024 entries spread as 16 parameters over 64 events, one changed every
// frame), 256 pending delayed actions, and a world's sound scape of 200
// sources visited 128 at a time. The floor beside it is the plain sound
// world's update of 256 looping positioned voices: what every voice costs the
// console layer (position, gains, panning) before zozazed adds its own work.
// The device renders into a capture sink that is never stepped, so that the
// output thread takes no processor while the main thread is measured.

#include "application/sound/sound_device.h"
#include "application/sound/sound_world.h"
#include "application/zozazed/sound_scape.h"
#include "application/zozazed/zozazed_implementation.h"
#include "application/zozazed/zozazed_world_interface.h"
#include "benchmarks/benchmark_support.h"
#include "engine/scene/line_object_drawer.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "platform/audio_out/audio_out.h"
#include "platform/audio_out/audio_sinks.h"
#include "foundation/error/error_context.h"
#include "foundation/io/file_queue.h"
#include "foundation/resource/exploded_database.h"
#include "foundation/thread/semaphore.h"
#include "tools/datagen/loose_database_writer.h"
#include "tools/datagen/sound_resource_writer.h"
#include "tools/datagen/zozazed_writer.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace kelvaron;

constexpr float DT = 1.0f / 60.0f;
constexpr unsigned VOICES = 256;
constexpr unsigned CURVED_EVENTS = 64;
constexpr unsigned PARAMETERS = 16;
constexpr unsigned SCAPE_SOURCES = 200;

// The PCM tone is wrapped in a sound record and returned as a resource blob. The same bytes go
// into the bank for the zozazed run and straight to SoundWorld::play for the floor, so both runs
// play one sound.
datagen::Bytes sine(float seconds)
{
	datagen::SoundRecord r;
	r.debug_name = "sine";
	r.data = datagen::sine_pcm16(440.0f, 0.1f, 48000, 1, seconds);
	return datagen::sound_blob(r);
}

// The master holds 16 buses, 16 chained curves, 16 sounds and 257 events. The tables refer to each
// other by index, so the order of the pushes matters.
datagen::ZzMaster project()
{
	datagen::ZzMaster m;
	m.buses = {{datagen::id32("master")}};
	// The index (i - 1) / 2 lays the buses out as a binary tree with the master at 0: buses 1 and
	// 2 get 0, buses 3 and 4 get 1, and bus 15 gets 7.
	for (uint32_t i = 1; i < 16; ++i)
		m.buses.push_back({datagen::id32(("bus" + std::to_string(i)).c_str()), -1.0f, 0.0f, 0.0f, (i - 1) / 2, 0});
	m.attenuations = {{{0, 1}, {0.5f, 0.5f}, {1, 0}}};
	// A chain of 16 curves, each reading one parameter.
	for (uint32_t i = 0; i < PARAMETERS; ++i)
		m.curves.push_back({i + 1 < PARAMETERS ? i + 1 : datagen::ZZ_NONE,
		                    datagen::id32(("p" + std::to_string(i)).c_str()), datagen::id32(i % 2 ? "volume" : "pitch"),
		                    10.0f, {{0, 0}, {0.25f, 1}, {0.5f, -2}, {0.75f, 3}, {1, 0}}, false});
	datagen::ZzSound s;
	s.type = datagen::ZZ_WAV;
	s.id = datagen::id32("loop");
	s.wav_file = datagen::id64("audio/loop");
	s.loop = 1;
	s.range = 100.0f;
	// The chain is entered at curve 0, and each curve names the next one until the last holds
	// ZZ_NONE, so each voice of these sounds has all 16 curves to walk.
	s.curve_chain = 0;
	// The push copies s, so the one record serves for 16 sounds that differ only in their bus.
	for (uint32_t b = 0; b < 16; ++b) {
		s.bus = b;
		m.sounds.push_back(s);
	}
	// The 256 events share the 16 sounds by e % 16, which puts 16 voices on each bus.
	for (uint32_t e = 0; e < VOICES; ++e) {
		datagen::ZzEvent ev;
		ev.name = datagen::id32(("event" + std::to_string(e)).c_str());
		ev.instance_limit = 1000;
		// The largest finite float, so that distance culls none of these events and the voice
		// count stays full.
		ev.culling_distance = 3.4028235e38f;
		datagen::ZzAction now, later;
		now.sound_index = e % 16;
		later.sound_index = e % 16;
		// At DT a step this time is 60 million updates away, so the second action of every event
		// stays pending for the whole run and keeps 256 actions in the table.
		later.at = 1.0e6f;
		ev.actions = {now, later};
		m.events.push_back(ev);
	}
	// The scape's sources name this event. It comes after the numbered ones, so event e keeps
	// index e.
	datagen::ZzEvent ambient;
	ambient.name = datagen::id32("ambient");
	ambient.actions = {datagen::ZzAction()};
	m.events.push_back(ambient);
	return m;
}

// The set-up both benchmarks share. The constructor's order matters: the database is written
// before it is opened, the loader is made from it, the manager from the loader, and the device,
// pool and jobs follow.
struct Loaded {
	bench::Threading& threading;
	platform::audio_out::CaptureSink sink;
	IExplodedDatabase* database = nullptr;
	ResourceLoader* loader = nullptr;
	ResourceManager* rm = nullptr;
	SoundDevice* device = nullptr;
	ThreadPool* pool = nullptr;
	JobManager* jobs = nullptr;
	TraceAllocator lines{"zozazed benchmark lines", memory_globals::default_allocator(), true};
	LineObjectDrawer* drawer = nullptr;

	explicit Loaded(bench::Threading& t) : threading(t)
	{
		Allocator& a = memory_globals::default_allocator();
		// The sink is set before the SoundDevice below is made. As a member it lasts as long as
		// the device pointer beside it.
		platform::audio_out::set_sink(&sink);
		if (!error_context::has_thread_error_context_stack())
			error_context::make_thread_error_context_stack(a);
		init_global_waiting_queue_resource_pool(a);
		file_queue::init(a, *threading.manager);
		const std::string root = (std::filesystem::temp_directory_path() / "zozazed_benchmark_data").string();
		datagen::LooseDatabase db;
		datagen::LooseResource bank{datagen::id64("zozazed_bank"), datagen::id64("banks/bench"), {}};
		// The wav's name in the bank must be the one project() puts in wav_file, as the sounds
		// refer to it by that id.
		bank.variants.push_back({0, datagen::zozazed_bank({{datagen::id64("audio/loop"), sine(1.0f)}}), {}});
		db.resources.push_back(bank);
		// Files left by an earlier run are cleared first, so the database holds only what is
		// written now.
		std::filesystem::remove_all(root);
		if (datagen::write_loose_database(root, db))
			database = make_exploded_database(a, root.c_str(), a);
		loader = a.make_new<ResourceLoader>(*threading.manager, database);
		rm = a.make_new<ResourceManager>(*loader);
		// The type's load and destroy functions are registered before the autoload below asks for
		// a resource of that type.
		rm->register_type(IdString64("zozazed_bank")).load(&zozazed::load_bank, &zozazed::destroy);
		rm->set_autoload_enabled(true);
		rm->autoload(IdString64("zozazed_bank"), IdString64("banks/bench"));
		device = a.make_new<SoundDevice>(*threading.manager);
		pool = a.make_new<ThreadPool>(1, *threading.manager, *threading.profiler);
		jobs = a.make_new<JobManager>(*pool);
		drawer = a.make_new<LineObjectDrawer>(lines, false, 0.0f, IdString32());
	}
};

// Lives until the program ends, as the threads and the device do.
Loaded& loaded()
{
	// Both statics are built on the first call, threading first because Loaded keeps a reference
	// to it.
	static bench::Threading threading;
	static Loaded* l = new Loaded(threading);
	return *l;
}

Matrix4x4 at(float x, float y)
{
	Matrix4x4 tm = matrix4x4_identity();
	translation(tm) = Vector3{x, y, 0};
	return tm;
}

void BM_ZozazedUpdateFullTables(benchmark::State& state)
{
	Loaded& l = loaded();
	Allocator& a = memory_globals::default_allocator();
	std::vector<uint64_t> blob;
	const datagen::Bytes bytes = datagen::zozazed_master(project());
	// The words of 64 bits give the blob 8-byte alignment, as it is read in place through a cast.
	// The size is rounded up with room to spare: 17 bytes take 17 / 8 + 2 = 4 words, or 32 bytes.
	blob.resize(bytes.size() / 8 + 2);
	memcpy(blob.data(), bytes.data(), bytes.size());
	auto* z = static_cast<ZozazedImplementation*>(
	    make_zozazed(a, *l.device, *l.jobs, *l.rm, *reinterpret_cast<zozazed::MasterResource*>(blob.data())));
	{
		// The inner scope ends the world before delete_zozazed is called below, since the world is
		// built on z.
		ZozazedWorldInterface world(z, *l.drawer, false);
		world.set_listener(0, at(0, 0));
		std::vector<zozazed::PlayingEventId> events;
		for (unsigned e = 0; e < VOICES; ++e) {
			// The world's unpositioned source takes the table's last place.
			const zozazed::SourceId s = e + 1 < VOICES ? world.make_source() : world.unpositioned_source();
			// The sources stand on a 16 by 16 grid one unit apart: e = 37 goes to (5, 2). The
			// farthest are about 20.5 units from the listener at the origin, well inside the
			// sounds' range of 100.
			if (e + 1 < VOICES)
				world.move(s, at(float(e % 16), float(e / 16)));
			events.push_back(world.trigger_event(IdString32(("event" + std::to_string(e)).c_str()), s));
		}
		// 64 events times 16 parameters give the 1024 entries. The values run from 0 for p0 to 7.5
		// for p15.
		for (unsigned e = 0; e < CURVED_EVENTS; ++e)
			for (unsigned p = 0; p < PARAMETERS; ++p)
				world.set_event_parameter(events[e], IdString32(("p" + std::to_string(p)).c_str()), float(p) * 0.5f);
		// Out of the listener's reach: the visits measure the distance checks.
		for (unsigned i = 0; i < SCAPE_SOURCES; ++i) {
			SoundScape::Source src;
			// Clears the fields that are not set below.
			memset(static_cast<void*>(&src), 0, sizeof(src));
			src.event = IdString32("ambient");
			src.tm = at(1000.0f + float(i), 0.0f);
			src.sphere_radius = 1.0f;
			src.range = 10.0f;
			world.sound_scape()->add_source(src);
		}
		// One frame is run before the timing starts, so that the cost of starting 256 voices stays
		// out of the result and the counts can be checked.
		z->update(DT);
		world.update(DT);
		// After the error the timing loop runs no iteration, but the code goes on to the clean-up
		// below.
		if (z->num_playing_voices() != VOICES || z->num_playing_actions() != VOICES)
			state.SkipWithError("the tables did not fill");
		unsigned frame = 0;
		for (auto _ : state) {
			// The increment happens here, so the next line sees the new count. Event 0 gets 0.5 in
			// the first frame and 2.5 when its turn comes again 64 frames later (65 % 20 = 5), so
			// a returning event gets a new value.
			const unsigned e = frame++ % CURVED_EVENTS;
			world.set_event_parameter(events[e], IdString32("p0"), float(frame % 20) * 0.5f);
			z->update(DT);
			world.update(DT);
		}
		// Read after the last frame, so that a voice or action lost during the loop shows in the
		// report.
		state.counters["voices"] = float(z->num_playing_voices());
		state.counters["actions"] = float(z->num_playing_actions());
	}
	delete_zozazed(a, z);
}

void BM_SoundWorldUpdate256PlainVoices(benchmark::State& state)
{
	Loaded& l = loaded();
	std::vector<uint64_t> blob;
	const datagen::Bytes bytes = sine(1.0f);
	blob.resize(bytes.size() / 8 + 2);
	memcpy(blob.data(), bytes.data(), bytes.size());
	const auto& resource = *reinterpret_cast<const SoundResource*>(blob.data());
	// Declared after the blob and so destroyed before it: the voices' resource lies inside the
	// blob.
	SoundWorld world(*l.device, *l.jobs, *l.drawer, false);
	SoundWorld::VoiceSettings settings;
	settings.loop = SoundWorld::LOOP;
	settings.positioned = SoundWorld::POSITIONED;
	std::vector<unsigned> ids;
	for (unsigned v = 0; v < VOICES; ++v) {
		ids.push_back(world.play(resource, settings));
		world.set_transform(ids.back(), at(float(v % 16), float(v / 16)));
	}
	// As in the other benchmark, the first update is left out of the timing.
	world.update(DT);
	for (auto _ : state)
		world.update(DT);
	for (unsigned id : ids)
		world.stop(id);
	world.update(DT);
}

BENCHMARK(BM_ZozazedUpdateFullTables)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SoundWorldUpdate256PlainVoices)->Unit(benchmark::kMicrosecond);

}  // namespace

// The memory system is built in main, as in the program.
int main(int argc, char** argv)
{
	// Must come first: loaded() takes the default allocator, and it runs only once a benchmark is
	// started below.
	memory_globals::init();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
