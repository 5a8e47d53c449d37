// System files over the kernel stand-in, and the emulated seek cost.

#include "foundation/io/disk_emulation.h"
#include "foundation/io/file_system_platform_interface.h"
#include "foundation/io/system_file.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/support/profiled_scopes.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace kelvaron {
namespace {

using io_test::TempDirectory;

struct SeekTimeScope {
	explicit SeekTimeScope(float seconds) { disk_emulation::set_seek_time(seconds); }
	~SeekTimeScope() { disk_emulation::set_seek_time(0.0f); }
};

TEST(SystemFile, ReadAtTheEndStopsAfterTheLastByte)
{
	TempDirectory dir;
	io_test::write_file(dir / "f", "abcdef");
	Error<SystemFile> opened = file_system_platform_interface::open_input((dir / "f").c_str());
	ASSERT_TRUE(opened.is_some());
	SystemFile f = opened.value();
	EXPECT_EQ(f.size(), 6);
	f.set_position(4);
	char buffer[8];
	memset(buffer, '#', sizeof(buffer));
	EXPECT_EQ(f.read(buffer, 8), 2u);
	EXPECT_EQ(std::string(buffer, 8), "ef######");
	EXPECT_EQ(f.position(), 6);
	f.close();
}

TEST(SystemFile, PositionedReadsLeaveTheFilePositionAlone)
{
	TempDirectory dir;
	io_test::write_file(dir / "f", "abcdef");
	SystemFile f = file_system_platform_interface::open_input((dir / "f").c_str()).value();
	f.set_position(1);
	char buffer[8];
	memset(buffer, '#', sizeof(buffer));
	EXPECT_EQ(f.read_at(3, buffer, 2), 2u);
	EXPECT_EQ(std::string(buffer, 2), "de");
	EXPECT_EQ(f.position(), 1);
	EXPECT_EQ(f.read_at(4, buffer, 8), 2u);  // the end of the file ends the read
	EXPECT_EQ(std::string(buffer, 8), "ef######");
	EXPECT_EQ(f.read_at(6, buffer, 8), 0u);
	EXPECT_EQ(f.read_at(100, buffer, 8), 0u);
	EXPECT_EQ(f.position(), 1);
	f.close();
}

TEST(DiskEmulation, SeekTimeIsWholeMilliseconds)
{
	SeekTimeScope scope(0.0105f);
	EXPECT_EQ(disk_emulation::seek_sleep_microseconds(), 10000u);
	auto start = std::chrono::steady_clock::now();
	disk_emulation::emulate_disk_operation();
	auto slept = std::chrono::steady_clock::now() - start;
	EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(slept).count(), 10000);
	disk_emulation::set_seek_time(0.0f);
	EXPECT_EQ(disk_emulation::seek_sleep_microseconds(), 0u);
}

TEST(DiskEmulation, OnlyMovingTheHeadCostsASeek)
{
	TempDirectory dir;
	io_test::write_file(dir / "f", std::string(64, 'x'));
	SystemFile a = file_system_platform_interface::open_input((dir / "f").c_str()).value();
	SystemFile b = a;
	char buffer[16];
	SeekTimeScope scope(0.001f);
	b.read(buffer, 1);  // the head is on b now, wherever it was before
	uint64_t before = disk_emulation::num_seeks();
	a.read(buffer, 8);  // another file object than the last one read: one seek
	EXPECT_EQ(disk_emulation::num_seeks(), before + 1);
	a.read(buffer, 8);  // same object: the head is there
	EXPECT_EQ(disk_emulation::num_seeks(), before + 1);
	a.set_position(16);  // where the head is (8 + 8): free
	a.read(buffer, 4);
	EXPECT_EQ(disk_emulation::num_seeks(), before + 1);
	a.set_position(0);  // elsewhere: a seek at the next read
	EXPECT_EQ(disk_emulation::num_seeks(), before + 1);
	a.read(buffer, 4);
	EXPECT_EQ(disk_emulation::num_seeks(), before + 2);
	b.read(buffer, 4);  // a copy is another file to the emulation
	EXPECT_EQ(disk_emulation::num_seeks(), before + 3);
	// A positioned read counts as a move there and a read.
	b.read_at(4, buffer, 4);  // b's head is 4 bytes past the read that moved it there
	EXPECT_EQ(disk_emulation::num_seeks(), before + 3);
	b.read_at(0, buffer, 4);
	EXPECT_EQ(disk_emulation::num_seeks(), before + 4);
	b.read_at(4, buffer, 2);
	EXPECT_EQ(disk_emulation::num_seeks(), before + 4);
	a.close();
}

// The head moves while no seek time is set too: setting one later charges a
// seek only where the head really has to move.
TEST(DiskEmulation, TheHeadIsTrackedWithoutASeekTime)
{
	TempDirectory dir;
	io_test::write_file(dir / "f", std::string(64, 'x'));
	SystemFile a = file_system_platform_interface::open_input((dir / "f").c_str()).value();
	SystemFile b = a;
	char buffer[16];
	disk_emulation::set_seek_time(0.0f);
	a.read(buffer, 8);
	{
		SeekTimeScope scope(0.001f);
		uint64_t before = disk_emulation::num_seeks();
		a.read(buffer, 8);  // the head is still on a
		EXPECT_EQ(disk_emulation::num_seeks(), before);
	}
	b.read(buffer, 4);
	b.set_position(32);  // away from where b's head is, while nothing is charged
	{
		SeekTimeScope scope(0.001f);
		uint64_t before = disk_emulation::num_seeks();
		b.read(buffer, 4);
		EXPECT_EQ(disk_emulation::num_seeks(), before + 1);
	}
	a.close();
}

// Every seek is a profiler scope, also the ones that cost nothing.
TEST(DiskEmulation, EverySeekIsAProfilerScope)
{
	test::ThreadingSetup threading;
	for (float seconds : {0.0f, 0.001f}) {
		SeekTimeScope scope(seconds);
		std::vector<std::string> scopes =
		    test::profiled_scopes(*threading.manager, [] { disk_emulation::emulate_disk_operation(); });
		EXPECT_EQ((std::vector<std::string>{"disk_emulation::seek()", "profiled_scopes"}), scopes) << seconds;
	}
}

}  // namespace
}  // namespace kelvaron
