// Save data written by save jobs, 1 MiB a job in 1 file or in 32, against the
// same bytes written and synced file by file into one directory, as a game
// without the save manager would. A job also keeps the save's parameters and
// publishes the files in one rename, so that a save that fails half way loses
// nothing: its own syncs are of the parameters and of the directories. The
// fair peer gives each file that durability by hand: written beside its
// place, synced, renamed over it, and the directory synced. The floor makes a
// job's own system calls by hand: the syncs of the parameters and of the new
// directories are the design's, beyond what the fair peer does. Ratios are our
// MB/s over the peers'.

#include "benchmarks/benchmark_support.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/semaphore.h"
#include "platform/save_data/save_data.h"
#include "ps4/application/save/save.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kelvaron;

namespace {

constexpr unsigned JOB_BYTES = 1u << 20;

// The resource loader waits on semaphores, which take their queues from the pool.
struct WaitingQueues {
	WaitingQueues() { init_global_waiting_queue_resource_pool(memory_globals::default_allocator()); }
};

struct Engine {
	Engine() : loader(*threading.manager, nullptr), resources(loader)
	{
		char pattern[] = "/tmp/kv_save_bench_XXXXXX";
		root = mkdtemp(pattern);
		save::set_directory((root + "/saves").c_str());
		std::filesystem::create_directories(root + "/peer");
		save::setup_save(*threading.manager, resources);
		bytes.resize(JOB_BYTES);
		for (unsigned i = 0; i < JOB_BYTES; ++i)
			bytes[i] = static_cast<char>(i * 2654435761u >> 24);
	}
	~Engine()
	{
		save::shutdown_save();
		std::error_code ec;
		std::filesystem::remove_all(root, ec);
	}
	bench::Threading threading;
	WaitingQueues waiting_queues;
	ResourceLoader loader;
	ResourceManager resources;
	std::string root;
	std::vector<char> bytes;
};

Engine* _engine = nullptr;

Engine& engine()
{
	if (!_engine) {
		memory_globals::init();
		_engine = new Engine();
	}
	return *_engine;
}

void BM_SaveData_Ours(benchmark::State& state)
{
	Engine& e = engine();
	unsigned files = static_cast<unsigned>(state.range(0));
	unsigned per_file = JOB_BYTES / files;
	SaveDataTitleId title{};
	SaveDataDirName dir{};
	strcpy(dir.data, "bench");
	std::vector<std::string> names;
	for (unsigned i = 0; i < files; ++i)
		names.push_back("file" + std::to_string(i));
	unsigned failed = 0;
	for (auto _ : state) {
		PS4SaveManagerJob* job = save::manager->make_job(IPS4SaveManager::JobType::SAVE, 1, false, title, dir);
		save::manager->set_info(job, "Benchmark", "", "", nullptr);
		for (unsigned i = 0; i < files; ++i)
			save::manager->save_file(job, names[i].c_str(), e.bytes.data() + i * per_file, per_file);
		unsigned id = save::manager->start(job);
		// A game polls once a frame and spends the rest of the frame on its own
		// work or waiting for the display; it does not spin on the job. Run
		// pinned to one processor, a poll that spins takes the core from the
		// command thread each time a sync wakes it, up to a time slice at a
		// time (8.0 ms a 1 MiB job instead of 3.5). Yielding between polls
		// gives the job the core whenever it can run, and still sees it finish
		// within a poll, without rounding it up to a frame.
		while (save::manager->status(id) == IPS4SaveManager::Status::STARTED) {
			std::this_thread::yield();
			save::manager->update();
		}
		failed += save::manager->status(id) == IPS4SaveManager::Status::COMPLETED ? 0 : 1;
		save::manager->free_job(id);
	}
	if (failed)
		state.SkipWithError("a save failed");
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * JOB_BYTES);
}

// One file written whole and synced; the failures, 0 when there are none.
unsigned write_synced(const char* path, const char* data, unsigned n)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return 1;
	unsigned failed = write(fd, data, n) == static_cast<ssize_t>(n) ? 0 : 1;
	failed += fsync(fd) == 0 ? 0 : 1;
	close(fd);
	return failed;
}

// A directory synced; the failures, 0 when there are none.
unsigned sync_directory(const std::string& path)
{
	int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return 1;
	unsigned failed = fsync(fd) == 0 ? 0 : 1;
	close(fd);
	return failed;
}

void BM_SaveData_WriteFsync(benchmark::State& state)
{
	Engine& e = engine();
	unsigned files = static_cast<unsigned>(state.range(0));
	unsigned per_file = JOB_BYTES / files;
	std::vector<std::string> paths;
	for (unsigned i = 0; i < files; ++i)
		paths.push_back(e.root + "/peer/file" + std::to_string(i));
	unsigned failed = 0;
	for (auto _ : state)
		for (unsigned i = 0; i < files; ++i)
			failed += write_synced(paths[i].c_str(), e.bytes.data() + i * per_file, per_file);
	if (failed)
		state.SkipWithError("a write failed");
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * JOB_BYTES);
}

// The fair peer: the durability a job gives, each file written beside its
// place, synced and renamed over it, then the directory synced once, so that
// a crash leaves every file whole, old or new.
void BM_SaveData_WriteFsyncRename(benchmark::State& state)
{
	Engine& e = engine();
	unsigned files = static_cast<unsigned>(state.range(0));
	unsigned per_file = JOB_BYTES / files;
	std::string directory = e.root + "/peer_renamed";
	std::filesystem::create_directories(directory);
	std::vector<std::string> paths, temporaries;
	for (unsigned i = 0; i < files; ++i) {
		paths.push_back(directory + "/file" + std::to_string(i));
		temporaries.push_back(paths.back() + ".new");
	}
	unsigned failed = 0;
	for (auto _ : state) {
		for (unsigned i = 0; i < files; ++i) {
			failed += write_synced(temporaries[i].c_str(), e.bytes.data() + i * per_file, per_file);
			failed += rename(temporaries[i].c_str(), paths[i].c_str()) == 0 ? 0 : 1;
		}
		failed += sync_directory(directory);
	}
	if (failed)
		state.SkipWithError("a write failed");
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * JOB_BYTES);
}

// The least a job's design lets it do, by hand: the save is staged as a new
// directory (its parameters beside a directory of its files), every file and
// both new directories synced, the staged save exchanged with the old one in
// one rename, the old one removed and the slot's directory synced: the same
// system calls a job makes, without the save manager around them.
void BM_SaveData_DesignFloor(benchmark::State& state)
{
	Engine& e = engine();
	unsigned files = static_cast<unsigned>(state.range(0));
	unsigned per_file = JOB_BYTES / files;
	const std::string slot = e.root + "/floor" + std::to_string(files);
	const std::string staged = slot + "/.staging/save", staged_files = staged + "/files", param_path = staged + "/param",
	                  published = slot + "/save";
	std::vector<std::string> paths;
	for (unsigned i = 0; i < files; ++i)
		paths.push_back(staged_files + "/file" + std::to_string(i));
	std::filesystem::create_directories(slot + "/.staging");
	// A job's parameter file is 1344 bytes.
	const std::vector<char> param(1344, 'p');
	unsigned failed = 0;
	for (auto _ : state) {
		failed += mkdir(staged.c_str(), 0755) == 0 ? 0 : 1;
		failed += mkdir(staged_files.c_str(), 0755) == 0 ? 0 : 1;
		// Everything is written before the first sync, as a job does, so that
		// the syncs find the writes already on their way.
		std::vector<int> written;
		auto write_unsynced = [&](const std::string& path, const char* data, unsigned n) {
			int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
			failed += fd >= 0 && write(fd, data, n) == static_cast<ssize_t>(n) ? 0 : 1;
			if (fd >= 0)
				written.push_back(fd);
		};
		write_unsynced(param_path, param.data(), static_cast<unsigned>(param.size()));
		for (unsigned i = 0; i < files; ++i)
			write_unsynced(paths[i], e.bytes.data() + i * per_file, per_file);
		for (int fd : written) {
			failed += fsync(fd) == 0 ? 0 : 1;
			close(fd);
		}
		failed += sync_directory(staged_files);
		failed += sync_directory(staged);
		const bool exchange = std::filesystem::exists(published);
		failed += (exchange ? renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, published.c_str(), RENAME_EXCHANGE)
		                    : rename(staged.c_str(), published.c_str())) == 0
		              ? 0
		              : 1;
		if (exchange) {
			failed += unlink(param_path.c_str()) == 0 ? 0 : 1;
			for (unsigned i = 0; i < files; ++i)
				failed += unlink(paths[i].c_str()) == 0 ? 0 : 1;
			failed += rmdir(staged_files.c_str()) == 0 ? 0 : 1;
			failed += rmdir(staged.c_str()) == 0 ? 0 : 1;
		}
		failed += sync_directory(slot);
	}
	if (failed)
		state.SkipWithError("a write failed");
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * JOB_BYTES);
}

BENCHMARK(BM_SaveData_Ours)->Arg(1)->Arg(32)->UseRealTime();
BENCHMARK(BM_SaveData_WriteFsync)->Arg(1)->Arg(32)->UseRealTime();
BENCHMARK(BM_SaveData_WriteFsyncRename)->Arg(1)->Arg(32)->UseRealTime();
BENCHMARK(BM_SaveData_DesignFloor)->Arg(1)->Arg(32)->UseRealTime();

void print_ratios(const bench::RatioReporter& r)
{
	for (const char* n : {"1", "32"}) {
		std::string ours = std::string("BM_SaveData_Ours/") + n + "/real_time";
		std::string peer = std::string("BM_SaveData_WriteFsync/") + n + "/real_time";
		std::string fair = std::string("BM_SaveData_WriteFsyncRename/") + n + "/real_time";
		// Time ratios: the MB/s ratios are their inverses.
		double t = r.ratio(ours, peer), f = r.ratio(ours, fair);
		printf("save data, %s files a job: MB/s ours / write+fsync+rename+directory fsync = %.2f (goal >= 0.8); "
		       "ours / write+fsync = %.2f\n",
		       n, f > 0 ? 1.0 / f : 0.0, t > 0 ? 1.0 / t : 0.0);
		std::string floor = std::string("BM_SaveData_DesignFloor/") + n + "/real_time";
		double d = r.ratio(ours, floor), g = r.ratio(floor, fair);
		printf("  the floor, a job's own system calls by hand: MB/s floor / write+fsync+rename+directory fsync = %.2f; "
		       "ours / the floor = %.2f\n",
		       g > 0 ? 1.0 / g : 0.0, d > 0 ? 1.0 / d : 0.0);
	}
}

}  // namespace

int main(int argc, char** argv)
{
	int r = bench::run_with_ratios(argc, argv, &print_ratios);
	delete _engine;
	return r;
}
