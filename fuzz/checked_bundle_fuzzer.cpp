// Bundles from outside the game (mods) through the checked reader: every
// record is checked, half of them read, then the rest of the file. Any
// assertion is a finding, so the default strategy that ends the run stays.
// The first byte chooses the input's form: the whole file as it is, or the
// decompressed stream wrapped in stored segments.

#include "foundation/error/error_context.h"
#include "foundation/io/file_queue.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/allocator.h"
#include "foundation/resource/checked_bundle_reader.h"
#include "foundation/thread/semaphore.h"
#include "foundation/thread/threads.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/bundle_writer.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvaron;

namespace {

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
		dir = "/dev/shm/kv_checked_bundle_fuzz_" + std::to_string(getpid());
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
	if (!datagen::write_file(dir + "/m", file))
		return 0;

	Allocator& a = memory_globals::default_allocator();
	FileSystem fs(dir.c_str(), FileSystem::FORCE_LOCAL);
	CheckedBundleReader reader(fs, "m", a);
	Array<ResourceLocator> toc(a);
	if (reader.open(toc))
		return 0;
	Array<char> bytes(a);
	for (unsigned i = 0; i < toc.size(); ++i)
		if (reader.next(toc[i], i % 2 ? &bytes : nullptr))
			return 0;
	reader.finish();
	return 0;
}
