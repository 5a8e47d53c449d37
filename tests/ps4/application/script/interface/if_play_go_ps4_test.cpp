/*
 * Asks from Lua how far a package's chunks are downloaded, and checks the answers, the prefetch
 * requests and the install speed. The platform side is a scripted package: a test sets its chunks
 * first, then starts the manager with true, or with false to run without bundles. Queries go from
 * Lua through the manager to that package, and prefetch requests are read back from the platform's
 * record. The manager and the package are global, so they are taken down between tests.
 */
#include "ps4/application/script/interface/if_play_go_ps4.h"

#include "platform/playgo/playgo.h"
#include "platform/system/system.h"
#include "ps4/application/playgo/play_go.h"
#include "tests/application/script/lua_test_environment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

namespace pg = platform::playgo;

constexpr uint64_t MIB = 1048576;

class PlayGoSystem : public testing::Test {
protected:
	void SetUp() override
	{
		pg::reset();
		platform::system::clear_injected_failures();
		script_interface_play_go_ps4::load(*lua.env);
	}
	// A test that stops before setup_play_go leaves no manager, hence the check before the
	// shutdown. The manager goes before the package it reads.
	void TearDown() override
	{
		if (play_go::manager)
			play_go::shutdown_play_go();
		pg::reset();
	}

	std::string run(const std::string& source) { return lua.run(source.c_str()); }
	std::string eval(const std::string& expression) { return lua.eval(expression.c_str()); }

	// The call is passed as an argument to a Lua function, so it runs once and its five fields
	// come from one answer, joined as status, id, progress, total and eta.
	std::string info(const std::string& call)
	{
		return eval("(function(t) return t.status .. ' ' .. t.id .. ' ' .. t.progress_size .. ' ' .. t.total_size .. "
		            "' ' .. t.eta end)(" + call + ")");
	}

	// The count returned may be larger than the room given, so it is cut to 8 before the array is
	// read. A test asking for more than 8 chunks would see only the first 8.
	std::vector<pg::ChunkId> prefetched()
	{
		pg::ChunkId ids[8];
		unsigned n = pg::last_prefetch(ids, 8);
		return std::vector<pg::ChunkId>(ids, ids + (n < 8 ? n : 8));
	}

	test::LuaTestEnvironment lua;
};

TEST_F(PlayGoSystem, without_bundles_every_chunk_reports_downloaded)
{
	play_go::setup_play_go(false);
	EXPECT_EQ("1 1 0 0", eval("PlayGoSystem.DOWNLOADED .. ' ' .. PlayGoSystem.TRICKLE .. ' ' .. "
	                          "PlayGoSystem.NOT_DOWNLOADED .. ' ' .. PlayGoSystem.SUSPENDED"));
	for (const char* call : {"PlayGoSystem.get_chunk_info(7)", "PlayGoSystem.get_chunk_info('7')",
	                         "PlayGoSystem.get_chunk_info_overlap(7)"})
		EXPECT_EQ("1 7 0 0 0", info(call)) << call;
	EXPECT_EQ("1", eval("PlayGoSystem.get_chunk_info_overlap('3-9 12').status"));
	EXPECT_EQ("1", eval("PlayGoSystem.get_install_speed()"));
	// No platform call was made: without bundles the answers come from the module and manager
	// alone.
	EXPECT_EQ(0u, pg::calls());
}

TEST_F(PlayGoSystem, chunks_report_their_progress_and_are_asked_for_first)
{
	pg::Chunk chunks[] = {
	    {10, pg::LOCUS_NOT_DOWNLOADED, 1 * MIB, 4 * MIB, 30},
	    // An estimate beyond 32 bits reaches Lua as its low 32 bits.
	    {11, pg::LOCUS_NOT_DOWNLOADED, 0, 8 * MIB, (int64_t(1) << 32) + 5},
	};
	// The package has to be in place before the manager starts.
	pg::script_package(chunks, 2);
	play_go::setup_play_go(true);
	// A string of the id's digits and the number itself name the same chunk.
	EXPECT_EQ("0 10 1 4 30", info("PlayGoSystem.get_chunk_info(10)"));
	EXPECT_EQ(info("PlayGoSystem.get_chunk_info(10)"), info("PlayGoSystem.get_chunk_info('10')"));
	// Ids are their low 16 bits.
	EXPECT_EQ(info("PlayGoSystem.get_chunk_info(10)"), info("PlayGoSystem.get_chunk_info(65536 + 10)"));
	// Chunk 11 waits behind chunk 10, so its figures add up both: 1 + 0 MiB done, 4 + 8 MiB in
	// total, and 30 + 5 for the eta, 5 being the low 32 bits of its own estimate.
	EXPECT_EQ("0 11 1 12 35", info("PlayGoSystem.get_chunk_info(11)"));

	ASSERT_EQ("", run("PlayGoSystem.prefetch('2-4 9')"));
	// A range includes both ends: '2-4 9' becomes 2, 3, 4 and 9, in the order written.
	EXPECT_EQ((std::vector<pg::ChunkId>{2, 3, 4, 9}), prefetched());
	ASSERT_EQ("", run("PlayGoSystem.prefetch(11)"));
	EXPECT_EQ(std::vector<pg::ChunkId>{11}, prefetched());

	ASSERT_EQ("", run("PlayGoSystem.set_install_speed(PlayGoSystem.FULL)"));
	EXPECT_EQ("2", eval("PlayGoSystem.get_install_speed()"));
	// The refused value 7 must not replace the speed set before, which the next line reads back as
	// 2.
	EXPECT_NE(std::string::npos, run("PlayGoSystem.set_install_speed(7)").find("Unknown install speed"));
	EXPECT_EQ("2", eval("PlayGoSystem.get_install_speed()"));
}

// A list that names no chunk, or a range that is not two ids joined by one
// '-', is the script's mistake: refused before the manager reads it, and
// what was asked for before stays asked for.
TEST_F(PlayGoSystem, chunk_lists_the_manager_cannot_read_are_lua_errors)
{
	pg::Chunk chunks[] = {{10, pg::LOCUS_NOT_DOWNLOADED, 1 * MIB, 4 * MIB, 30}};
	pg::script_package(chunks, 1);
	play_go::setup_play_go(true);
	ASSERT_EQ("", run("PlayGoSystem.prefetch('2-4 9')"));
	struct Case {
		const char* list;
		const char* error;
	} cases[] = {
	    {"", "Chunk list '' names no chunk"},
	    {" 10", "Chunk list ' 10' names no chunk"},
	    {"-5", "Chunk range '-5' is not two chunk ids joined by '-'"},
	    {"3 4-", "Chunk range '4-' is not two chunk ids joined by '-'"},
	    {"1-2-3", "Chunk range '1-2-3' is not two chunk ids joined by '-'"},
	    {"1--2 7", "Chunk range '1--2' is not two chunk ids joined by '-'"},
	};
	for (const Case& c : cases) {
		// Both functions take the same list syntax and must refuse it with the same words.
		for (const char* function : {"get_chunk_info_overlap", "prefetch"}) {
			std::string error = run(std::string("PlayGoSystem.") + function + "('" + c.list + "')");
			EXPECT_NE(std::string::npos, error.find(c.error)) << function << "('" << c.list << "'): " << error;
		}
	}
	// Still the list from before the loop: none of the refused prefetch calls got as far as the
	// platform.
	EXPECT_EQ((std::vector<pg::ChunkId>{2, 3, 4, 9}), prefetched());
	// Past the first empty word the manager reads nothing, as before.
	EXPECT_EQ("0 10 1 4 30", info("PlayGoSystem.get_chunk_info_overlap('10  1--2')"));
}

}  // namespace
