// Bundle files from disk: opened, every listed resource read in order, with
// the engine's assertions reporting and returning instead of ending the run.
// The first byte chooses the input's form: the whole file as it is, or the
// decompressed stream wrapped in stored segments so that the reader's own
// parsing is reached.

#include "foundation/error/console_link.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/io/file_queue.h"
#include "foundation/io/file_system.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"
#include "foundation/resource/bundle.h"
#include "foundation/thread/semaphore.h"
#include "foundation/thread/threads.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/bundle_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvaron;

namespace {

// A console that takes every report: with it the report strategy returns to
// the caller instead of stopping the program, so the reader's own recovery runs.
bool exists() { return true; }
void wait_for_connection(float) {}
bool update_output() { return true; }
void send_log(const char*, const char*, const char*) {}
void send_call_stack(unsigned, const void* const*) {}
const console_link::Hooks quiet_console{&exists, &wait_for_connection, &update_output, &send_log, &send_call_stack};

const std::string& directory()
{
	static std::string dir;
	if (dir.empty()) {
		fuzz::init_once();
		thread_globals::init();
		ThreadManager* tm = memory_globals::application_static_allocator().make_new<ThreadManager>("main");
		threads::set_thread_manager(tm);
		init_global_waiting_queue_resource_pool(memory_globals::default_allocator());
		error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
		file_queue::init(memory_globals::default_allocator(), *tm);
		console_link::set_hooks(&quiet_console);
		error_internal::set_error_strategy(error_internal::REPORT);
		dir = "/dev/shm/kv_bundle_fuzz_" + std::to_string(getpid());
		mkdir(dir.c_str(), 0700);
	}
	return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::string& dir = directory();
	if (size < 1)
		return 0;
	datagen::Bytes file;
	if (data[0] & 1) {
		file.assign(data + 1, data + size);
	} else {
		datagen::Bytes stream(data + 1, data + size);
		datagen::put_u32(file, datagen::BUNDLE_VERSION);
		datagen::put_bytes(file, datagen::compress_segments(stream, datagen::SegmentMode::STORED));
	}
	if (!datagen::write_file(dir + "/b", file))
		return 0;

	FileSystem fs(dir.c_str(), FileSystem::FORCE_LOCAL);
	Bundle bundle(fs, "b", "b.stream");
	Array<ResourceLocator> toc(memory_globals::default_allocator());
	bundle.open(toc);
	if (!bundle.is_open())
		return 0;
	// Prefer the first three property slots of a wrapped stream's header.
	PropertyArray preference;
	for (unsigned j = 0; j < 3 && 1 + 4 + 8 * (j + 1) <= size; ++j) {
		uint64_t id = 0;
		memcpy(&id, data + 1 + 4 + 8 * j, sizeof(id));
		preference[preference.n++] = IdString64(static_cast<unsigned long long>(id));
	}
	bundle.set_property_preference_order(preference);
	char chunk[4096];
	for (unsigned i = 0; i < toc.size() && i < 64; ++i) {
		Bundle::OpenResult r = bundle.open_next(toc[i].type, toc[i].name);
		int64_t left = r.archive.size() - r.archive.position();
		while (left > 0) {
			unsigned n = left > static_cast<int64_t>(sizeof(chunk)) ? sizeof(chunk) : static_cast<unsigned>(left);
			r.archive.read(chunk, n);
			left -= n;
		}
	}
	bundle.close();
	return 0;
}
