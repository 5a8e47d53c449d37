#include "foundation/collection/id_string.h"
#include "foundation/collection/id_string_repository.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"
#include "foundation/profiler/profiler.h"
#include "platform/kernel/kernel.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

using namespace kelvaron;

namespace {

std::string read_file(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

}  // namespace

TEST(IdStringRepository, RecordsNewStringsOnly)
{
	// Removed with its files however the test ends.
	io_test::TempDirectory temp;
	const char* dir = temp.c_str();
	ASSERT_NE(dir[0], '\0');
	std::string file = std::string(dir) + "/ids";
	{
		std::ofstream out(file, std::ios::binary);
		out.write("a\0b\0c", 5);  // c has no terminator and does not count
	}
	FileSystem fs(dir, FileSystem::FORCE_LOCAL);
	Allocator& a = memory_globals::default_allocator();
	IdStringRepository* r = idstring::make_repository(fs, "ids", a);
	idstring::set_repository(r);
	EXPECT_EQ(idstring::repository(), r);
	IdString64 c("c");
	IdString64 again("a");
	IdString32 b32("b");
	IdString64 d(1, "dx");  // the id covers "d"; the text recorded runs to the zero
	idstring::flush_repository(r);
	EXPECT_EQ(read_file(file), std::string("a\0b\0cc\0dx\0", 10));
	IdString64 e("e");
	idstring::flush_repository(idstring::repository());
	EXPECT_EQ(read_file(file), std::string("a\0b\0cc\0dx\0e\0", 12));
	idstring::set_repository(nullptr);
	IdString64 f("f");
	idstring::destroy_repository(r);
	EXPECT_EQ(read_file(file), std::string("a\0b\0cc\0dx\0e\0", 12));

	// A repository over a file that is not there starts empty and makes it.
	IdStringRepository* fresh = idstring::make_repository(fs, "new_ids", a);
	fresh->record("x", IdString64("x").id());
	fresh->record("x", IdString64("x").id());
	fresh->flush();
	EXPECT_EQ(read_file(std::string(dir) + "/new_ids"), std::string("x\0", 2));
	idstring::destroy_repository(fresh);
}

TEST(IdStringRepository, making_one_is_a_profiler_scope)
{
	io_test::TempDirectory temp;
	FileSystem fs(temp.c_str(), FileSystem::FORCE_LOCAL);
	test::ThreadingSetup threading;
	Allocator& debug = memory_globals::debug_allocator();
	Profiler profiler(debug, *threading.manager);
	profiler.set_stall_warnings_enabled(false);
	profiler::make_thread_profiler(debug, profiler);
	// A microsecond a reading: the scope is never too short to keep.
	platform::kernel::set_manual_tsc(true);
	platform::kernel::set_manual_tsc_step(1000);
	IdStringRepository* r = idstring::make_repository(fs, "ids", memory_globals::default_allocator());
	platform::kernel::set_manual_tsc(false);
	profiler::delete_thread_profiler(debug);
	idstring::destroy_repository(r);

	std::string scopes;
	CriticalSectionHolder hold(profiler.events_cs());
	for (const ProfilerEvent& e : profiler.events())
		scopes += std::string(e.type == ProfilerEvent::START ? "+" : "-") + e.name + " ";
	// The outermost scope of the call, whatever the file system marks inside it.
	EXPECT_EQ(0u, scopes.rfind("+idstring::make_respository ", 0)) << scopes;
	const std::string last = "-idstring::make_respository ";
	ASSERT_GE(scopes.size(), last.size()) << scopes;
	EXPECT_EQ(last, scopes.substr(scopes.size() - last.size())) << scopes;
}
