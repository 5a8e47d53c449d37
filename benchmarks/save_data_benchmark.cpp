// Save data written by save jobs, 1 MiB a job in 1 file or in 32, against the
// same bytes written and synced file by file into one directory, as a game
// without the save manager would. A job also keeps the save's parameters and
// publishes the files in one rename, so that a save that fails half way loses
// nothing: its own syncs are of the files' directory, and of the parameters
// when they change. The fair peer gives each file that durability by hand:
// written beside its place, synced, renamed over it, and the directory
// synced. The floor makes a job's own system calls by hand: the sync of the
// files' directory is the design's, beyond what the fair peer does; by turns
// it is also made on a thread of its own, as a job runs on the save manager's.
// Every ratio is a throughput, our MB/s over the peers' (above 1: ours
// faster), and the rows by turns give their medians as MiB/s too, never as
// times beside them. The rows one after another are kept for their times;
// the ratios by turns, every kind timed in the same
// iterations, are the ones a slow moment of the disk does not tip.

#include "benchmarks/benchmark_support.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/semaphore.h"
#include "platform/save_data/save_data.h"
#include "ps4/application/save/save.h"
#include "ps4/application/save/save_processing.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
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

// One job through the save manager, as a game saves: made, started and polled
// to its end. The failures, 0 when there are none. Each kind of row saves in
// a directory of its own: a job keeps the files of the save it replaces that
// it does not write, and one file saved over the 32 of another row would
// link, sync and remove 31 more.
class OursJob {
public:
	OursJob(Engine& e, unsigned files, const char* dir_name) : _engine(e), _files(files)
	{
		snprintf(_dir.data, sizeof(_dir.data), "%s%u", dir_name, files);
		for (unsigned i = 0; i < files; ++i)
			_names.push_back("file" + std::to_string(i));
	}

	unsigned run()
	{
		unsigned id = save::manager->start(make());
		// A game polls once a frame and spends the rest of the frame on its own
		// work or waiting for the display; it does not spin on the job. Run
		// pinned to one processor, a poll that spins takes the core from the
		// command thread each time a sync wakes it, up to a time slice at a
		// time (8.0 ms a 1 MiB job instead of 3.5). Yielding between polls
		// still made some 70 system calls a job and kept one of two allowed
		// cores busy, which the kernel's write-back and journal work that the
		// job's syncs wait for then shared: those syncs took twice as long as
		// the same syncs made by the floor's timing thread, which sleeps in
		// them. A short sleep between polls waits as a game waiting for the
		// display does, and still sees the job finish within some 70 us
		// instead of rounding it up to a frame.
		while (save::manager->status(id) == IPS4SaveManager::Status::STARTED) {
			std::this_thread::sleep_for(std::chrono::microseconds(20));
			save::manager->update();
		}
		const unsigned failed = save::manager->status(id) == IPS4SaveManager::Status::COMPLETED ? 0 : 1;
		save::manager->free_job(id);
		return failed;
	}

	// The same job's work done on the calling thread, as the command thread
	// does it: what the job costs without the thread it runs on and the polls
	// that wait for it.
	unsigned run_here()
	{
		PS4SaveManagerJob* job = make();
		const unsigned failed = save_processing::save(*job) ? 0 : 1;
		save::manager->free_job(job->id);
		return failed;
	}

private:
	PS4SaveManagerJob* make()
	{
		const unsigned per_file = JOB_BYTES / _files;
		PS4SaveManagerJob* job = save::manager->make_job(IPS4SaveManager::JobType::SAVE, 1, false, _title, _dir);
		save::manager->set_info(job, "Benchmark", "", "", nullptr);
		for (unsigned i = 0; i < _files; ++i)
			save::manager->save_file(job, _names[i].c_str(), _engine.bytes.data() + i * per_file, per_file);
		return job;
	}

	Engine& _engine;
	unsigned _files;
	SaveDataTitleId _title{};
	SaveDataDirName _dir{};
	std::vector<std::string> _names;
};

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

// The fair peer: the durability a job gives, each file written beside its
// place, synced and renamed over it, then the directory synced once, so that
// a crash leaves every file whole, old or new.
class FairPeerJob {
public:
	FairPeerJob(Engine& e, unsigned files, const char* directory_name)
	    : _engine(e), _files(files), _directory(e.root + "/" + directory_name + std::to_string(files))
	{
		std::filesystem::create_directories(_directory);
		for (unsigned i = 0; i < files; ++i) {
			_paths.push_back(_directory + "/file" + std::to_string(i));
			_temporaries.push_back(_paths.back() + ".new");
		}
	}

	unsigned run()
	{
		const unsigned per_file = JOB_BYTES / _files;
		unsigned failed = 0;
		for (unsigned i = 0; i < _files; ++i) {
			failed += write_synced(_temporaries[i].c_str(), _engine.bytes.data() + i * per_file, per_file);
			failed += rename(_temporaries[i].c_str(), _paths[i].c_str()) == 0 ? 0 : 1;
		}
		return failed + sync_directory(_directory);
	}

private:
	Engine& _engine;
	unsigned _files;
	std::string _directory;
	std::vector<std::string> _paths, _temporaries;
};

// The least a job's design lets it do, by hand: the save is staged as a
// directory (its parameters beside a directory of its files), which the last
// commit left bare for it: the old save it swapped out, emptied of its files.
// Every file's write-back is started, the file and the files' directory
// synced, the staged save exchanged with the old one in one rename, the old
// one emptied and the slot's directory synced: the same system calls a job
// makes, without the save manager around them. The first job makes the
// staged directories and writes the parameters, which the saves after it
// find in place.
class FloorJob {
public:
	FloorJob(Engine& e, unsigned files, const char* slot_name)
	    : _engine(e), _files(files), _slot(e.root + "/" + slot_name + std::to_string(files)),
	      _staged(_slot + "/.staging/save"), _staged_files(_staged + "/files"), _param_path(_staged + "/param"),
	      _published(_slot + "/save"), _param(1344, 'p')
	{
		for (unsigned i = 0; i < files; ++i)
			_paths.push_back(_staged_files + "/file" + std::to_string(i));
		std::filesystem::create_directories(_slot + "/.staging");
	}

	unsigned run()
	{
		const unsigned per_file = JOB_BYTES / _files;
		unsigned failed = 0;
		const bool made = !std::filesystem::exists(_staged);
		if (made) {
			failed += mkdir(_staged.c_str(), 0755) == 0 ? 0 : 1;
			failed += mkdir(_staged_files.c_str(), 0755) == 0 ? 0 : 1;
		}
		// Everything is written, and its write-back started, before the first
		// sync, as a job does, so that one journal commit carries it all.
		_written.clear();
		auto write_unsynced = [&](const std::string& path, const char* data, unsigned n) {
			int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
			failed += fd >= 0 && write(fd, data, n) == static_cast<ssize_t>(n) ? 0 : 1;
			if (fd >= 0)
				_written.push_back(fd);
		};
		for (unsigned i = 0; i < _files; ++i)
			write_unsynced(_paths[i], _engine.bytes.data() + i * per_file, per_file);
		if (made)
			write_unsynced(_param_path, _param.data(), static_cast<unsigned>(_param.size()));
		for (int fd : _written)
			sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
		for (int fd : _written) {
			failed += fsync(fd) == 0 ? 0 : 1;
			close(fd);
		}
		failed += sync_directory(_staged_files);
		if (made)
			failed += sync_directory(_staged);
		const bool exchange = std::filesystem::exists(_published);
		failed += (exchange ? renameat2(AT_FDCWD, _staged.c_str(), AT_FDCWD, _published.c_str(), RENAME_EXCHANGE)
		                    : rename(_staged.c_str(), _published.c_str())) == 0
		              ? 0
		              : 1;
		if (exchange)
			for (unsigned i = 0; i < _files; ++i)
				failed += unlink(_paths[i].c_str()) == 0 ? 0 : 1;
		return failed + sync_directory(_slot);
	}

private:
	Engine& _engine;
	unsigned _files;
	const std::string _slot, _staged, _staged_files, _param_path, _published;
	// A job's parameter file is 1344 bytes.
	const std::vector<char> _param;
	std::vector<std::string> _paths;
	std::vector<int> _written;
};

// A row of one kind of job, run again and again.
template <class Job>
void time_jobs(benchmark::State& state, Job& job)
{
	unsigned failed = 0;
	for (auto _ : state)
		failed += job.run();
	if (failed)
		state.SkipWithError("a save failed");
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * JOB_BYTES);
}

void BM_SaveData_Ours(benchmark::State& state)
{
	OursJob job(engine(), static_cast<unsigned>(state.range(0)), "bench");
	time_jobs(state, job);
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

void BM_SaveData_WriteFsyncRename(benchmark::State& state)
{
	FairPeerJob job(engine(), static_cast<unsigned>(state.range(0)), "peer_renamed");
	time_jobs(state, job);
}

void BM_SaveData_DesignFloor(benchmark::State& state)
{
	FloorJob job(engine(), static_cast<unsigned>(state.range(0)), "floor");
	time_jobs(state, job);
}

// The floor's system calls made on a thread of their own, handed over and
// waited for as a job is: a game's save runs on the save manager's thread
// while the game's own thread goes on, and on a machine of two cores the
// syncs made there wait longer than the same syncs made by the thread that
// waits for them (the kernel's write-back and journal work then shares the
// cores with both threads). The waiting thread polls as OursJob's does, or,
// `blocking`, sleeps until the job wakes it, which the save manager has no
// call for: what the polls alone cost. The fair peer made the same way is
// what a game that keeps its frames going while it saves would write
// without the save manager: its thread and its polls cost it what they cost
// ours.
template <class Job>
class OnThreadJob {
public:
	OnThreadJob(Engine& e, unsigned files, const char* slot_name, bool blocking = false)
	    : _job(e, files, slot_name), _blocking(blocking), _thread([this] { serve(); })
	{
	}
	~OnThreadJob()
	{
		{
			std::lock_guard<std::mutex> hold(_lock);
			_quit = true;
		}
		_wake.notify_one();
		_thread.join();
	}

	unsigned run()
	{
		_done.store(false);
		{
			std::lock_guard<std::mutex> hold(_lock);
			_queued = true;
		}
		_wake.notify_one();
		if (_blocking)
			_done.wait(false);
		while (!_done.load())
			std::this_thread::sleep_for(std::chrono::microseconds(20));
		return _failed;
	}

private:
	void serve()
	{
		for (;;) {
			std::unique_lock<std::mutex> hold(_lock);
			_wake.wait(hold, [this] { return _queued || _quit; });
			if (_quit)
				return;
			_queued = false;
			hold.unlock();
			_failed = _job.run();
			_done.store(true);
			_done.notify_one();
		}
	}

	Job _job;
	const bool _blocking;
	std::mutex _lock;
	std::condition_variable _wake;
	bool _queued = false, _quit = false;
	std::atomic<bool> _done{false};
	unsigned _failed = 0;
	std::thread _thread;
};

// Ours, the floor, the floor on a thread of its own and the fair peer by
// turns: each iteration runs one job of each and times them apart, so that a
// slow moment of the disk, which on these machines moves a job's time 2-4
// times from run to run, falls on every side of an iteration's ratios
// instead of on one row. The order turns through the orders of the kinds, so
// that no job always follows the same one and inherits its write-back. The counters are
// the medians of the iterations' ratios, as MB/s: ours_per_peer is ours over
// the fair peer's, floor_per_peer the floor's over the fair peer's,
// ours_per_floor ours over the floor's, and the same with the floor on a
// thread (thread_floor_...); the jobs' own medians, in MiB/s, are
// beside them. Two more kinds say where ours loses to the floor:
// ours_here_per_peer is our job's work done on the timing thread, and
// blocking_thread_floor_per_peer the floor on a thread waited for without
// polls. The last is the fair peer on a thread, polled as ours is:
// ours_per_thread_peer is ours over it, thread_peer_per_peer it over the
// fair peer made by the timing thread.
void BM_SaveData_ByTurns(benchmark::State& state)
{
	Engine& e = engine();
	const unsigned files = static_cast<unsigned>(state.range(0));
	OursJob ours(e, files, "turns");
	FloorJob floor(e, files, "floor_by_turns");
	FairPeerJob peer(e, files, "peer_by_turns");
	OnThreadJob<FloorJob> thread_floor(e, files, "thread_floor_by_turns");
	OursJob ours_here(e, files, "here");
	OnThreadJob<FloorJob> blocking_floor(e, files, "blocking_floor_by_turns", true);
	OnThreadJob<FairPeerJob> thread_peer(e, files, "thread_peer_by_turns");
	constexpr int KINDS = 7;
	int order[KINDS] = {0, 1, 2, 3, 4, 5, 6};
	std::vector<double> ours_per_peer, floor_per_peer, ours_per_floor, thread_floor_per_peer, ours_per_thread_floor,
	    here_per_peer, blocking_per_peer, ours_per_thread_peer, thread_peer_per_peer, speeds[KINDS];
	unsigned failed = 0;
	using Clock = std::chrono::steady_clock;
	for (auto _ : state) {
		double seconds[KINDS] = {};
		for (int job : order) {
			const Clock::time_point start = Clock::now();
			failed += job == 0   ? ours.run()
			          : job == 1 ? floor.run()
			          : job == 2 ? peer.run()
			          : job == 3 ? thread_floor.run()
			          : job == 4 ? ours_here.run_here()
			          : job == 5 ? blocking_floor.run()
			                     : thread_peer.run();
			seconds[job] = std::chrono::duration<double>(Clock::now() - start).count();
			speeds[job].push_back(JOB_BYTES / seconds[job] / double(1u << 20));
		}
		std::next_permutation(order, order + KINDS);
		ours_per_peer.push_back(seconds[2] / seconds[0]);
		floor_per_peer.push_back(seconds[2] / seconds[1]);
		ours_per_floor.push_back(seconds[1] / seconds[0]);
		thread_floor_per_peer.push_back(seconds[2] / seconds[3]);
		ours_per_thread_floor.push_back(seconds[3] / seconds[0]);
		here_per_peer.push_back(seconds[2] / seconds[4]);
		blocking_per_peer.push_back(seconds[2] / seconds[5]);
		ours_per_thread_peer.push_back(seconds[6] / seconds[0]);
		thread_peer_per_peer.push_back(seconds[2] / seconds[6]);
	}
	if (failed)
		state.SkipWithError("a save failed");
	state.counters["ours_per_peer"] = bench::median_of(ours_per_peer);
	state.counters["floor_per_peer"] = bench::median_of(floor_per_peer);
	state.counters["ours_per_floor"] = bench::median_of(ours_per_floor);
	state.counters["thread_floor_per_peer"] = bench::median_of(thread_floor_per_peer);
	state.counters["ours_per_thread_floor"] = bench::median_of(ours_per_thread_floor);
	state.counters["ours_here_per_peer"] = bench::median_of(here_per_peer);
	state.counters["blocking_thread_floor_per_peer"] = bench::median_of(blocking_per_peer);
	state.counters["ours_per_thread_peer"] = bench::median_of(ours_per_thread_peer);
	state.counters["thread_peer_per_peer"] = bench::median_of(thread_peer_per_peer);
	state.counters["ours_MiBps"] = bench::median_of(speeds[0]);
	state.counters["floor_MiBps"] = bench::median_of(speeds[1]);
	state.counters["peer_MiBps"] = bench::median_of(speeds[2]);
	state.counters["thread_floor_MiBps"] = bench::median_of(speeds[3]);
	state.counters["thread_peer_MiBps"] = bench::median_of(speeds[6]);
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * KINDS * JOB_BYTES);
}

BENCHMARK(BM_SaveData_Ours)->Arg(1)->Arg(32)->UseRealTime();
BENCHMARK(BM_SaveData_WriteFsync)->Arg(1)->Arg(32)->UseRealTime();
BENCHMARK(BM_SaveData_WriteFsyncRename)->Arg(1)->Arg(32)->UseRealTime();
BENCHMARK(BM_SaveData_DesignFloor)->Arg(1)->Arg(32)->UseRealTime();
// Two seconds a repetition, seven jobs a turn: some 130 turns of 1 file for each median.
BENCHMARK(BM_SaveData_ByTurns)->Arg(1)->Arg(32)->UseRealTime()->MinTime(2.0);

void print_ratios(const bench::RatioReporter& r)
{
	// Our MB/s over another's: the inverse of the times' ratio.
	auto throughput = [&](const std::string& a, const std::string& b) {
		const double t = r.ratio(a, b);
		return t > 0 ? 1.0 / t : 0.0;
	};
	printf("\nsave data, throughput: MB/s ours / peer (above 1: ours faster); the fair peer writes, fsyncs and renames\n"
	       "each file and fsyncs its directory; the floor makes a job's own system calls by hand; bare: write+fsync\n");
	printf("  %-6s %-34s %14s %14s %12s %14s\n", "files", "", "ours / fair", "floor / fair", "ours / floor",
	       "ours / bare");
	for (const char* n : {"1", "32"}) {
		const std::string row = std::string("/") + n + "/real_time";
		const std::string ours = "BM_SaveData_Ours" + row, fair = "BM_SaveData_WriteFsyncRename" + row,
		                  floor = "BM_SaveData_DesignFloor" + row, bare = "BM_SaveData_WriteFsync" + row;
		const std::string turns = std::string("BM_SaveData_ByTurns/") + n + "/min_time:2.000/real_time";
		printf("  %-6s %-34s %14.2f %14.2f %12.2f %14s\n", n, "by turns (medians of the turns)",
		       r.counter(turns, "ours_per_peer"), r.counter(turns, "floor_per_peer"), r.counter(turns, "ours_per_floor"),
		       "-");
		printf("  %-6s %-34s %14.2f %14.2f %12.2f %14.2f\n", "", "timed apart", throughput(ours, fair),
		       throughput(floor, fair), throughput(ours, floor), throughput(ours, bare));
		printf("  %-6s %-34s %14s %14.2f %12.2f %14s\n", "", "by turns, the floor on a thread", "-",
		       r.counter(turns, "thread_floor_per_peer"), r.counter(turns, "ours_per_thread_floor"), "-");
		printf("  %-6s %-34s %14.2f %14s %12s %14s\n", "", "by turns, the peer on a thread",
		       r.counter(turns, "ours_per_thread_peer"), "-", "-", "-");
		printf("  %-6s %-34s %14.2f %14.2f %12s %14s\n", "", "by turns, ours here / floor waited",
		       r.counter(turns, "ours_here_per_peer"), r.counter(turns, "blocking_thread_floor_per_peer"), "-", "-");
	}
	printf("  the peer on a thread: the fair peer's calls made on a thread of their own and polled as ours is, as a\n"
	       "  game that saves without stopping its frames makes them; ours here: our job's work done on the timing\n"
	       "  thread; floor waited: the floor on a thread waited for without polls\n");
	printf("  goal: ours / fair >= 0.8 for 1 file a job\n");
}

}  // namespace

int main(int argc, char** argv)
{
	int r = bench::run_with_ratios(argc, argv, &print_ratios);
	delete _engine;
	return r;
}
