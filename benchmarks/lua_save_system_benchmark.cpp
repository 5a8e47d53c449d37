// A 1 MB Lua table saved through SaveSystem.save to the local save data,
// polled to COMPLETED and freed, against the same table serialized and
// written with fwrite (the peer a game without the module would write), once
// without and once with the fsync the save manager makes for durability.
// Ratios are our MB/s over the peer's.

#include "application/script/lua_environment.h"
#include "application/script/utility/value_serializer.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/semaphore.h"
#include "ps4/application/save/save.h"
#include "ps4/application/script/interface/if_save_system_ps4.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace kelvaron;

namespace {

// 10900 entries of a 24-byte string and a number: about 1 MB serialized.
const char* const MAKE_TABLE = R"(
saved = {}
for i = 1, 10900 do
	saved[i] = {name = string.format('entry-%018d', i), value = i * 0.5}
end
)";

// Nothing else in this loop drives the save manager, so the script must call update_manager
// between polls to let the status leave STARTED. The final status is read before free gives the id
// up, and any end other than COMPLETED returns false.
const char* const SAVE = R"(
function save_once()
	local id = SaveSystem.save{user_id = 1, name = 'bench', files = {{path = 'state', data = saved}}}
	while SaveSystem.status(id) == SaveSystem.STARTED do
		update_manager()
	end
	local ok = SaveSystem.status(id) == SaveSystem.COMPLETED
	SaveSystem.free(id)
	return ok
end
)";

int update_manager(lua_State*)
{
	save::manager->update();
	return 0;
}

struct WaitingQueues {
	WaitingQueues() { init_global_waiting_queue_resource_pool(memory_globals::default_allocator()); }
};

struct Engine {
	Engine() : loader(*threading.manager, nullptr), resources(loader)
	{
		// mkdtemp overwrites the X characters in place, so the pattern must be a writable array
		// and not a pointer to a literal.
		char pattern[] = "/tmp/kv_lua_save_bench_XXXXXX";
		root = mkdtemp(pattern);
		save::set_directory((root + "/saves").c_str());
		save::setup_save(*threading.manager, resources);
		env = memory_globals::default_allocator().make_new<LuaEnvironment>(LuaScriptSource());
		script_interface_save::load(*env);
		lua_register(env->state(), "update_manager", &update_manager);
		env->do_string(MAKE_TABLE, IGNORE_ERROR);
		env->do_string(SAVE, IGNORE_ERROR);
		env->clear_stack();
		// Serialized once only to learn the size. Both benchmarks use this count for their
		// throughput, so their MB/s differ by time alone.
		lua_State* L = env->state();
		lua_getglobal(L, "saved");
		LuaStack stack(L);
		unsigned size = 0;
		ScriptData* record = value_serializer::serialize(stack, memory_globals::default_allocator(), size);
		bytes = size;
		memory_globals::default_allocator().deallocate(record);
		lua_pop(L, 1);
	}
	// The body runs before the members are destroyed, so the save system shuts down while the
	// threads and resources it was given still exist. The error_code overload keeps a failed
	// removal from throwing out of the destructor.
	~Engine()
	{
		memory_globals::default_allocator().make_delete(env);
		save::shutdown_save();
		std::error_code ec;
		std::filesystem::remove_all(root, ec);
	}
	// Declaration order matters: loader is built from threading.manager and resources from loader,
	// with the waiting queue pool set up in between.
	bench::Threading threading;
	WaitingQueues waiting_queues;
	ResourceLoader loader;
	ResourceManager resources;
	LuaEnvironment* env = nullptr;
	std::string root;
	unsigned bytes = 0;
};

Engine* _engine = nullptr;

// Built on first use and shared by later calls, as Google Benchmark may enter a function several
// times. The memory system must come up first because Engine's members allocate from it.
Engine& engine()
{
	if (!_engine) {
		memory_globals::init();
		_engine = new Engine();
	}
	return *_engine;
}

void BM_LuaSave_Ours(benchmark::State& state)
{
	Engine& e = engine();
	unsigned failed = 0;
	for (auto _ : state) {
		LuaStack r = e.env->call_global("save_once", IGNORE_ERROR, e.env->stack());
		const bool ok = !r.error() && lua_toboolean(e.env->state(), r.index(1));
		// Tested before the count goes up, so only a Lua error in the first failing save is
		// printed.
		if (!ok && failed == 0 && r.error())
			fprintf(stderr, "%s\n", r.to_cstring(1) ? r.to_cstring(1) : "?");
		failed += ok ? 0 : 1;
		e.env->clear_stack();
	}
	if (failed)
		state.SkipWithError("a save failed");
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * e.bytes);
}

// The same table serialized and written to one file; with fsync when asked.
void BM_LuaSave_SerializeFwrite(benchmark::State& state)
{
	Engine& e = engine();
	const bool sync = state.range(0) != 0;
	const std::string path = e.root + "/peer.bin";
	lua_State* L = e.env->state();
	unsigned failed = 0;
	for (auto _ : state) {
		lua_getglobal(L, "saved");
		LuaStack stack(L);
		unsigned size = 0;
		ScriptData* record = value_serializer::serialize(stack, memory_globals::default_allocator(), size);
		// Keeps the Lua stack level from one iteration to the next.
		lua_pop(L, 1);
		FILE* f = fopen(path.c_str(), "wb");
		if (!f) {
			++failed;
		} else {
			failed += fwrite(record, 1, size, f) == size ? 0 : 1;
			// fsync sees only what has reached the descriptor, so stdio's buffer must be emptied
			// first.
			fflush(f);
			if (sync)
				failed += fsync(fileno(f)) == 0 ? 0 : 1;
			fclose(f);
		}
		memory_globals::default_allocator().deallocate(record);
	}
	if (failed)
		state.SkipWithError("a write failed");
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * e.bytes);
}

// Wall time counts the waits on disk and other threads that CPU time would miss. It also adds the
// "/real_time" suffix that print_ratios looks up.
BENCHMARK(BM_LuaSave_Ours)->UseRealTime();
BENCHMARK(BM_LuaSave_SerializeFwrite)->Arg(0)->Arg(1)->UseRealTime();

void print_ratios(const bench::RatioReporter& r)
{
	// These are time ratios, inverted below for MB/s: 4 ms against 2 ms gives 2, printed as 0.50.
	const double plain = r.ratio("BM_LuaSave_Ours/real_time", "BM_LuaSave_SerializeFwrite/0/real_time");
	const double synced = r.ratio("BM_LuaSave_Ours/real_time", "BM_LuaSave_SerializeFwrite/1/real_time");
	printf("Lua save of %u bytes: MB/s ours / serialize+fwrite = %.2f (goal >= 0.5)\n", engine().bytes,
	       plain > 0 ? 1.0 / plain : 0.0);
	printf("Lua save of %u bytes: MB/s ours / serialize+fwrite+fsync = %.2f\n", engine().bytes,
	       synced > 0 ? 1.0 / synced : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
	int r = bench::run_with_ratios(argc, argv, &print_ratios);
	// Deleted after the ratios are printed, since they read its byte count; this also removes the
	// temporary directory.
	delete _engine;
	return r;
}
