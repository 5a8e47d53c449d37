#pragma once
// Shared set-up of the fuzz targets: the memory system exists, as in the
// program; targets that read files get the file services and a folder of
// their own; targets that test recovery get reports that return.

#include "foundation/error/console_link.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/io/file_queue.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/semaphore.h"
#include "foundation/thread/thread_manager.h"
#include "foundation/thread/threads.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvaron::fuzz {

// Choices drawn from the fuzzer's bytes for targets that build well-formed data
// from them: two bytes per choice, zeros once the bytes run out.
class ByteChoices {
public:
	ByteChoices(const uint8_t* data, size_t size) : _data(data), _size(size) {}
	uint32_t next(uint32_t below = 0)
	{
		uint32_t v = 0;
		for (int i = 0; i < 2 && _at < _size; ++i)
			v = v << 8 | _data[_at++];
		return below ? v % below : v;
	}
	size_t left() const { return _size - _at; }

private:
	const uint8_t* _data;
	size_t _size;
	size_t _at = 0;
};

// With the first byte odd, the input edits `whole`, a resource from our writer,
// so that the fuzzer reaches past its first fields: three bytes per edit (an
// offset and a value), and with an even length the last byte cuts up to 15
// bytes off the end. Otherwise the input is taken as it is.
inline std::vector<uint8_t> edited_or_raw(const uint8_t* data, size_t size, const std::vector<uint8_t>& whole)
{
	if (size == 0 || (data[0] & 1) == 0)
		return std::vector<uint8_t>(data, data + size);
	std::vector<uint8_t> bytes = whole;
	for (size_t i = 1; i + 2 < size; i += 3)
		bytes[(data[i] | data[i + 1] << 8) % bytes.size()] = data[i + 2];
	if (size % 2 == 0)
		bytes.resize(bytes.size() - data[size - 1] % 16);
	return bytes;
}

// The input as a resource's bytes: as it is, or, when it starts with 'M', made
// by `make` (ByteChoices& -> std::vector<uint8_t>) from the choices the rest
// holds, with a few bytes then overwritten at places the input picks, so that
// checks past a format's counts are reached too.
template <class Make>
std::vector<uint8_t> resource_bytes(const uint8_t* data, size_t size, Make make)
{
	if (size == 0 || data[0] != 'M')
		return std::vector<uint8_t>(data, data + size);
	ByteChoices in(data + 1, size - 1);
	std::vector<uint8_t> out = make(in);
	for (uint32_t k = in.next(6); k > 0 && in.left() >= 3 && !out.empty(); --k) {
		uint32_t at = in.next(static_cast<uint32_t>(out.size()));
		out[at] = static_cast<uint8_t>(in.next(256));
	}
	return out;
}

inline void init_once()
{
	static bool done = false;
	if (!done) {
		memory_globals::init();
		done = true;
	}
}

namespace fuzz_support_internal {
inline bool exists() { return true; }
inline void wait_for_connection(float) {}
inline bool update_output() { return true; }
inline void send_log(const char*, const char*, const char*, unsigned) {}
inline void send_call_stack(unsigned, const void* const*) {}
inline const console_link::Hooks quiet_console{&exists, &wait_for_connection, &update_output, &send_log,
                                               &send_call_stack};
}  // namespace fuzz_support_internal

// A console that takes every report: with it the report strategy returns to
// the caller instead of stopping the program, and so does the fatal error box
// of a corrupt bundle segment, neither waiting as they would before the program
// ends; so the code's own recovery runs, at full speed.
inline void reports_return()
{
	console_link::set_hooks(&fuzz_support_internal::quiet_console);
	error_internal::set_error_strategy(error_internal::REPORT);
}

// The memory system and returning reports, set up on a target's first run.
inline void init_returning_once()
{
	static bool done = false;
	if (!done) {
		init_once();
		reports_return();
		done = true;
	}
}

// Returning reports that wait for no console and the calling thread's error
// contexts, set up on a first run: for targets that read records in memory.
inline void init_record_reader_once()
{
	static bool done = false;
	if (!done) {
		init_returning_once();
		error_internal::set_console_wait_time(0.0f);
		error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
		done = true;
	}
}

// The input as it comes or, when it starts with 'M', the record `made_from`
// builds from the choices in the rest: well-formed counts let the checks
// behind them be reached too.
template <class Make>
std::vector<uint8_t> record_bytes(const uint8_t* data, size_t size, Make made_from)
{
	if (size > 0 && data[0] == 'M') {
		ByteChoices in(data + 1, size - 1);
		return made_from(in);
	}
	return std::vector<uint8_t>(data, data + size);
}

// Overwrites up to `most` bytes of a made record, where the choices say.
inline void overwrite_some(std::vector<uint8_t>& out, ByteChoices& in, uint32_t most)
{
	for (uint32_t k = in.next(most + 1); k > 0 && in.left() >= 3 && !out.empty(); --k) {
		uint32_t at = in.next(static_cast<uint32_t>(out.size()));
		out[at] = static_cast<uint8_t>(in.next(256));
	}
}

// Threads, the file queue and the calling thread's error contexts.
inline void init_file_services()
{
	thread_globals::init();
	ThreadManager* tm = memory_globals::application_static_allocator().make_new<ThreadManager>("main");
	threads::set_thread_manager(tm);
	init_global_waiting_queue_resource_pool(memory_globals::default_allocator());
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	file_queue::init(memory_globals::default_allocator(), *tm);
}

// A resource manager over no data, made once with the file services and with
// "texture" registered: lookups of anything reach the missing-resource path.
inline ResourceManager& resource_manager_without_data()
{
	static ResourceManager* rm = nullptr;
	if (!rm) {
		init_file_services();
		Allocator& a = memory_globals::default_allocator();
		ResourceLoader* loader = a.make_new<ResourceLoader>(*threads::_thread_manager, nullptr);
		rm = a.make_new<ResourceManager>(*loader);
		rm->register_type(IdString64("texture"));
	}
	return *rm;
}

// Seeds made at fuzz time by our own writers, so that a target starts from
// real inputs: written into each corpus folder the run names (the arguments
// that are folders) as seed_<n>, where they are not there yet. Called from
// LLVMFuzzerInitialize, before the corpus is read.
inline void write_seeds(int argc, char** argv, const std::vector<std::vector<uint8_t>>& seeds)
{
	for (int i = 1; i < argc; ++i) {
		struct stat st;
		if (argv[i][0] == '-' || stat(argv[i], &st) != 0 || !S_ISDIR(st.st_mode))
			continue;
		for (size_t k = 0; k < seeds.size(); ++k) {
			const std::string path = std::string(argv[i]) + "/seed_" + std::to_string(k);
			if (stat(path.c_str(), &st) == 0)
				continue;
			if (FILE* f = fopen(path.c_str(), "wb")) {
				fwrite(seeds[k].data(), 1, seeds[k].size(), f);
				fclose(f);
			}
		}
	}
}

// Returning reports that wait for no console, the file services and the
// resource manager over no data, set up on a first run: for targets that
// read resources and hand them on.
inline ResourceManager& init_resources_returning_once()
{
	init_returning_once();
	error_internal::set_console_wait_time(0.0f);
	return resource_manager_without_data();
}

// The bytes of a file (none when it cannot be read).
inline std::vector<uint8_t> read_whole_file(const std::string& path)
{
	std::vector<uint8_t> bytes;
	if (FILE* f = fopen(path.c_str(), "rb")) {
		uint8_t chunk[4096];
		for (size_t n; (n = fread(chunk, 1, sizeof(chunk), f)) > 0;)
			bytes.insert(bytes.end(), chunk, chunk + n);
		fclose(f);
	}
	return bytes;
}

// A folder in shared memory for this run's input files.
inline std::string scratch_directory(const char* name)
{
	std::string dir = std::string("/dev/shm/kv_") + name + "_fuzz_" + std::to_string(getpid());
	mkdir(dir.c_str(), 0700);
	return dir;
}

}  // namespace kelvaron::fuzz
