/*
 * Checks the PlayGo manager against a scripted package: a test lays out chunks, sets the manager
 * up, then compares its answers with the script or with what the platform side recorded. The flag
 * given to setup_play_go decides whether the platform is asked at all. A package has to be
 * scripted before setup, because a manager that finds nothing to install closes PlayGo at once.
 * Manager and platform state are global, so the fixture clears them around each test.
 */
#include "ps4/application/playgo/play_go.h"

#include "platform/playgo/playgo.h"
#include "platform/system/system.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace kelvaron;

namespace {

using Status = IPS4PlayGoManager::ChunkStatus;
using Speed = IPS4PlayGoManager::InstallSpeed;
namespace pg = platform::playgo;

constexpr uint64_t MIB = 1048576;

class PlayGo : public testing::Test {
protected:
	void SetUp() override
	{
		pg::reset();
		platform::system::clear_injected_failures();
	}
	void TearDown() override
	{
		// Some tests shut the manager down themselves, and shutdown_play_go asserts when there is
		// none.
		if (play_go::manager)
			play_go::shutdown_play_go();
		pg::reset();
	}

	// Chunks 10, 11, 12 wait, in that order; 11 is not on the disk yet.
	void script_three_waiting()
	{
		// Each row holds id, locus, bytes present, bytes in total and eta. Chunk 13 has all its
		// bytes and an eta of 0, so it does not wait.
		pg::Chunk chunks[] = {
		    {10, pg::LOCUS_LOCAL_SLOW, 1 * MIB, 4 * MIB, 30},
		    {11, pg::LOCUS_NOT_DOWNLOADED, 0, 8 * MIB, 50},
		    {12, pg::LOCUS_NOT_DOWNLOADED, 3145727, 16 * MIB, 70},
		    {13, pg::LOCUS_LOCAL_FAST, 2 * MIB, 2 * MIB, 0},
		};
		pg::script_package(chunks, 4);
	}

	std::vector<pg::ChunkId> prefetched()
	{
		pg::ChunkId ids[8];
		unsigned n = pg::last_prefetch(ids, 8);
		// The count is clamped to the buffer, so a longer list is cut to 8 ids and not read past
		// the array.
		return std::vector<pg::ChunkId>(ids, ids + (n < 8 ? n : 8));
	}
};
using PlayGoDeathTest = PlayGo;

TEST_F(PlayGo, without_bundles_every_chunk_is_there_and_no_play_go_call_is_made)
{
	script_three_waiting();
	play_go::setup_play_go(false);
	IPS4PlayGoManager::ChunkInfo info = play_go::manager->get_chunk_info(5);
	EXPECT_EQ(Status::DOWNLOADED, info.status);
	EXPECT_EQ(5, info.id);
	EXPECT_EQ(0u, info.progress_size);
	EXPECT_EQ(0u, info.total_size);
	EXPECT_EQ(0, info.eta);
	EXPECT_EQ(Speed::TRICKLE, play_go::manager->get_install_speed());
	play_go::manager->set_install_speed(Speed::FULL);
	play_go::manager->prefetch("0 2 4-6");
	play_go::manager->prefetch(uint16_t(11));
	// Chunks 10 to 12 wait in the script, so DOWNLOADED shows that the script was not consulted.
	EXPECT_EQ(Status::DOWNLOADED, play_go::manager->get_chunk_info_overlap("10-12").status);
	play_go::manager->update();
	EXPECT_EQ(0u, pg::calls());
}

TEST_F(PlayGo, chunk_lists_are_ids_and_ranges)
{
	script_three_waiting();
	play_go::setup_play_go(true);
	// A second space ends the list and text that is no number reads as 0. 70000 is not wrapped to
	// 16 bits: that would give 4464 and an empty range, not {65535}. A range ending at 65535 must
	// also stop there, where a 16-bit counter would wrap to 0.
	struct Case {
		const char* text;
		std::vector<pg::ChunkId> ids;
	} cases[] = {
	    {"0 2 4-6", {0, 2, 4, 5, 6}},
	    {"9-3", {}},
	    {"7 ", {7}},
	    {"1 2  3", {1, 2}},
	    {"65534-65535", {65534, 65535}},
	    {"65535-70000", {65535}},
	    {"x 3", {0, 3}},
	};
	for (const Case& c : cases) {
		play_go::manager->prefetch(c.text);
		// "9-3" follows a case with five ids, so it passes only if an empty list replaces the
		// previous one.
		EXPECT_EQ(c.ids, prefetched()) << c.text;
	}
}

TEST_F(PlayGo, a_chunk_covers_the_chunks_installed_before_it)
{
	script_three_waiting();
	play_go::setup_play_go(true);
	ASSERT_TRUE(pg::initialized());

	// Third in the list: the first three chunks, the locus of the first.
	IPS4PlayGoManager::ChunkInfo third = play_go::manager->get_chunk_info(12);
	EXPECT_EQ(12, third.id);
	EXPECT_EQ(Status::DOWNLOADED, third.status);
	// 30 + 50 + 70; the total below is 4 + 8 + 16 MiB.
	EXPECT_EQ(150, third.eta);
	EXPECT_EQ(28u, third.total_size);
	EXPECT_EQ(1u + 2u, third.progress_size);

	IPS4PlayGoManager::ChunkInfo installed = play_go::manager->get_chunk_info(13);
	EXPECT_EQ(Status::DOWNLOADED, installed.status);
	// Chunk 13 is scripted with 2 MiB, but a chunk that does not wait reports no figures.
	EXPECT_EQ(0u, installed.total_size);

	// With 10 gone from the list, 11 comes first: the locus and the figures are its own. No
	// update() is needed for the manager to notice.
	pg::install(10);
	IPS4PlayGoManager::ChunkInfo second = play_go::manager->get_chunk_info(11);
	EXPECT_EQ(Status::NOT_DOWNLOADED, second.status);
	EXPECT_EQ(8u, second.total_size);
	EXPECT_EQ(0u, second.progress_size);
	EXPECT_EQ(50, second.eta);
}

TEST_F(PlayGo, progress_is_counted_in_whole_mebibytes)
{
	pg::Chunk chunks[] = {{4, pg::LOCUS_NOT_DOWNLOADED, 3145727, 3145728, 9}};
	pg::script_package(chunks, 1);
	play_go::setup_play_go(true);
	IPS4PlayGoManager::ChunkInfo info = play_go::manager->get_chunk_info(4);
	// 3145727 is one byte short of 3 MiB and is rounded down, so an unfinished chunk does not look
	// complete.
	EXPECT_EQ(2u, info.progress_size);
	EXPECT_EQ(3u, info.total_size);
}

TEST_F(PlayGo, an_overlap_is_installed_when_any_chunk_of_it_is)
{
	script_three_waiting();
	play_go::setup_play_go(true);
	// Every chunk waits: the first of them in the list gives the id and the
	// chunks up to it the figures.
	IPS4PlayGoManager::ChunkInfo waiting = play_go::manager->get_chunk_info_overlap("11-12");
	EXPECT_EQ(11, waiting.id);
	// Chunk 11 itself is not downloaded; the status comes from the locus of chunk 10, the head of
	// the list.
	EXPECT_EQ(Status::DOWNLOADED, waiting.status);
	EXPECT_EQ(30 + 50, waiting.eta);
	EXPECT_EQ(4u + 8u, waiting.total_size);

	// 3 and 13 do not wait while 11 does; one such chunk is enough for DOWNLOADED with zero
	// figures.
	IPS4PlayGoManager::ChunkInfo some = play_go::manager->get_chunk_info_overlap("3 11 13");
	EXPECT_EQ(3, some.id);
	EXPECT_EQ(Status::DOWNLOADED, some.status);
	EXPECT_EQ(0u, some.total_size);
	EXPECT_EQ(0, some.eta);
}

TEST_F(PlayGo, speed_and_prefetch_reach_the_platform)
{
	script_three_waiting();
	play_go::setup_play_go(true);
	EXPECT_EQ(Speed::TRICKLE, play_go::manager->get_install_speed());
	play_go::manager->set_install_speed(Speed::FULL);
	EXPECT_EQ(Speed::FULL, play_go::manager->get_install_speed());
	play_go::manager->prefetch(uint16_t(12));
	EXPECT_EQ(std::vector<pg::ChunkId>{12}, prefetched());
	// Chunk 12 installs first now.
	EXPECT_EQ(70, play_go::manager->get_chunk_info_overlap("12").eta);
	// The order is now 12, 10, so chunk 10 also waits for the 70 of chunk 12.
	EXPECT_EQ(70 + 30, play_go::manager->get_chunk_info(10).eta);
}

TEST_F(PlayGo, play_go_closes_the_frame_after_the_last_chunk_is_found_installed)
{
	script_three_waiting();
	play_go::setup_play_go(true);
	play_go::manager->update();
	EXPECT_TRUE(pg::initialized());
	pg::install(10);
	pg::install(11);
	pg::install(12);
	// This update finds the list empty but leaves PlayGo open; the next one closes it.
	play_go::manager->update();
	EXPECT_TRUE(pg::initialized());
	EXPECT_EQ(Status::DOWNLOADED, play_go::manager->get_chunk_info(12).status);
	play_go::manager->update();
	EXPECT_FALSE(pg::initialized());
	// Once PlayGo is closed the manager answers by itself, so the call count must stand still.
	unsigned calls = pg::calls();
	EXPECT_EQ(0u, play_go::manager->get_chunk_info(12).total_size);
	EXPECT_EQ(Speed::TRICKLE, play_go::manager->get_install_speed());
	EXPECT_EQ(calls, pg::calls());
}

TEST_F(PlayGo, nothing_to_install_closes_at_once)
{
	play_go::setup_play_go(true);
	EXPECT_FALSE(pg::initialized());
	EXPECT_EQ(Status::DOWNLOADED, play_go::manager->get_chunk_info(0).status);
	play_go::shutdown_play_go();
	// The module has to be unloaded even though PlayGo was closed before the shutdown.
	EXPECT_FALSE(platform::system::is_module_loaded(0x83));
}

TEST_F(PlayGoDeathTest, failed_calls_and_malformed_lists_are_assertions)
{
	// Each statement runs in a child process, so its injected failure and its manager do not reach
	// the parent.
	EXPECT_EXIT(
	    {
		    pg::inject_failure("open", pg::ERROR_NOT_INITIALIZED);
		    script_three_waiting();
		    play_go::setup_play_go(true);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: res == SCE_OK\n\nscePlayGoOpen: 80b20005");
	EXPECT_EXIT(
	    {
		    platform::system::inject_failure("load_module", static_cast<int>(0x80020002u));
		    play_go::setup_play_go(false);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: res == SCE_OK");
	// The parent keeps this manager for the children below, which need one to misuse.
	play_go::setup_play_go(false);
	EXPECT_EXIT(play_go::setup_play_go(false), testing::ExitedWithCode(1), "Assertion failed: manager == nullptr");
	EXPECT_EXIT(play_go::manager->prefetch(""), testing::ExitedWithCode(1), "Assertion failed: !parts.empty\\(\\)");
	EXPECT_EXIT(play_go::manager->prefetch(" 3"), testing::ExitedWithCode(1), "Assertion failed: !parts.empty\\(\\)");
	EXPECT_EXIT(play_go::manager->prefetch("1-2-3"), testing::ExitedWithCode(1),
	            "Assertion failed: parts.size\\(\\) == 2");
	EXPECT_EXIT(play_go::manager->prefetch("4-"), testing::ExitedWithCode(1), "Assertion failed: parts.size\\(\\) == 2");
	play_go::shutdown_play_go();
	EXPECT_EXIT(play_go::shutdown_play_go(), testing::ExitedWithCode(1), "Assertion failed: manager != nullptr");
}

TEST_F(PlayGoDeathTest, a_malformed_list_whose_report_returns_lists_what_it_could_read)
{
	// Reports return here, so parsing goes on: "1-2-3" and "7-" are dropped and 5 is kept. Code 3
	// means success, apart from the 1 of a failed assertion and the 4 of a wrong list.
	EXPECT_EXIT(
	    {
		    test::ScopedReturningReports reports;
		    script_three_waiting();
		    play_go::setup_play_go(true);
		    play_go::manager->prefetch("1-2-3 5 7-");
		    exit(prefetched() == std::vector<pg::ChunkId>{5} ? 3 : 4);
	    },
	    testing::ExitedWithCode(3), "parts.size\\(\\) == 2");
}

}  // namespace
