#include "ps4/ps4_psn/psn/trophy_manager.h"

#include "foundation/memory/memory_globals.h"
#include "platform/np_trophy/np_trophy.h"
#include "platform/system/system.h"
#include "ps4/ps4_psn/psn/psn.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/ps4/ps4_psn/psn/online_services_fixture.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace kelvaron;

namespace {

namespace trophy = platform::np_trophy;
using TrophyStatus = ITrophyManager::Status;

class Trophies : public test::OnlineServices {
protected:
	void SetUp() override
	{
		test::OnlineServices::SetUp();
		set_up();
	}

	// Reads the global at each call, so a test that shuts the services down and sets them up again
	// gets the new manager. Between the two there is none to use.
	ITrophyManager& m() { return *trophy_manager; }

	// Frames until the job has a result.
	TrophyStatus::Enum finish(unsigned id)
	{
		// An unlock syncs the disk, which other programs may keep busy.
		test::eventually(
		    [&] {
			    // The status changes through these frames, so waiting without them would not end
			    // the job.
			    psn::update();
			    return m().status(id) != TrophyStatus::STARTED;
		    },
		    std::chrono::seconds(60));
		// If the minute runs out this is still STARTED, so the caller's comparison fails instead
		// of the test hanging.
		return m().status(id);
	}

	// A context for the user, made and registered.
	void context_for(int user)
	{
		m().create_contex(user);
		// Jobs run in order: a later query finishing means the context's job ran.
		unsigned probe = m().is_unlocked(user, 0);
		// The probe's own outcome does not matter: it may end in ERROR when the context could not
		// be made.
		finish(probe);
		m().free_job(probe);
	}

	// Whether the trophy is unlocked, asked through a new job.
	bool unlocked(int user, int trophy_id)
	{
		unsigned id = m().is_unlocked(user, trophy_id);
		EXPECT_EQ(TrophyStatus::COMPLETED, finish(id));
		// Read before the job is freed, as the result goes with it.
		bool result = m().is_unlocked_result(id);
		m().free_job(id);
		return result;
	}

	static bool logged(const std::string& line)
	{
		// The whole line has to match, with its level and its source, and not just a part of it.
		for (const std::string& msg : test::ConsoleRecorder::messages)
			if (msg == line)
				return true;
		return false;
	}
};
using TrophiesDeathTest = Trophies;
using TrophiesThreaded = Trophies;

TEST_F(Trophies, unlocked_trophies_are_answered_per_trophy_and_unlocking_twice_is_fine)
{
	ASSERT_NE(nullptr, trophy_manager);
	context_for(1);
	EXPECT_FALSE(unlocked(1, 37));
	for (int round = 0; round < 2; ++round) {
		unsigned id = m().unlock(1, 37);
		// No frame has run since the call, so the job cannot show as finished yet.
		EXPECT_EQ(TrophyStatus::STARTED, m().status(id));
		EXPECT_EQ(TrophyStatus::COMPLETED, finish(id)) << round;
		EXPECT_TRUE(m().has_result(id));
		m().free_job(id);
		EXPECT_EQ(TrophyStatus::UNKNOWN, m().status(id));
	}
	EXPECT_TRUE(unlocked(1, 37));
	EXPECT_FALSE(unlocked(1, 36));
	EXPECT_FALSE(unlocked(1, 5));
	EXPECT_EQ(0u, trophy::open_handles());

	// Trophy 37 is bit 5 of the second flag word.
	trophy::Context c = 0;
	trophy::Handle h = 0;
	// Asks the library directly with a context of its own, so the answer does not rest on the
	// manager's queries.
	ASSERT_EQ(0, trophy::create_context(&c, 1, psn::globals.service_label, 0));
	ASSERT_EQ(0, trophy::create_handle(&h));
	ASSERT_EQ(0, trophy::register_context(c, h, 0));
	trophy::FlagArray flags{};
	uint32_t count = 0;
	ASSERT_EQ(0, trophy::get_trophy_unlock_state(c, h, &flags, &count));
	EXPECT_EQ(0u, flags.flag_bits[0]);
	// 37 = 32 + 5. The whole word is compared, so a stray flag for a neighbouring trophy would
	// show.
	EXPECT_EQ(1u << 5, flags.flag_bits[1]);
	trophy::destroy_handle(h);
	trophy::destroy_context(c);

	// Another user's trophies are theirs.
	context_for(2);
	EXPECT_FALSE(unlocked(2, 37));
}

TEST_F(Trophies, without_a_context_jobs_end_in_error_with_a_false_result)
{
	// Without a context the calls still hand out ids; the failure shows in the finished job.
	unsigned query = m().is_unlocked(1, 3);
	unsigned unlock = m().unlock(1, 3);
	EXPECT_EQ(TrophyStatus::ERROR, finish(query));
	EXPECT_EQ(TrophyStatus::ERROR, finish(unlock));
	// ERROR counts as having a result, and a query's result is then false. A script that reads the
	// result alone cannot tell a failed query from a locked trophy.
	EXPECT_TRUE(m().has_result(query));
	EXPECT_FALSE(m().is_unlocked_result(query));

	// A context job's id names no job.
	m().create_contex(1);
	unsigned next = m().is_unlocked(1, 3);
	// Making the context took the id just before next from the same counter, yet asking for it
	// finds no job.
	EXPECT_EQ(TrophyStatus::UNKNOWN, m().status(next - 1));
	finish(next);
	m().free_job(next);
	EXPECT_FALSE(unlocked(1, 3));
	m().free_job(query);
	m().free_job(unlock);
	EXPECT_EQ(TrophyStatus::UNKNOWN, m().status(query));
	// The manager accepts a second free of the same id; it is the Lua function that raises an
	// error for it.
	m().free_job(query);
}

TEST_F(Trophies, trophy_ids_outside_the_flags_end_in_error)
{
	context_for(1);
	// The flags cover 0 to 127: -1 and 128 are the first ids outside. 127 is the last bit of the
	// fourth 32-bit word and is answered normally below.
	for (int id : {-1, 128, 1000}) {
		unsigned unlock = m().unlock(1, id);
		unsigned query = m().is_unlocked(1, id);
		EXPECT_EQ(TrophyStatus::ERROR, finish(unlock)) << id;
		EXPECT_EQ(TrophyStatus::ERROR, finish(query)) << id;
		EXPECT_FALSE(m().is_unlocked_result(query));
		m().free_job(unlock);
		m().free_job(query);
	}
	EXPECT_FALSE(unlocked(1, 127));
}

TEST_F(Trophies, a_second_context_requested_before_the_first_is_made_is_dropped)
{
	test::ScopedConsole console;
	// The first creation waits in the command thread until the second is queued.
	trophy::hold_context_creation(true);
	// While creation is held neither context exists, so both requests are accepted and the clash
	// is found when the second one runs.
	m().create_contex(1);
	m().create_contex(1);
	trophy::hold_context_creation(false);
	// Queued behind both requests, so once it has finished they have both run. Its own outcome is
	// left open here.
	unsigned id = m().unlock(1, 4);
	finish(id);
	m().free_job(id);
	EXPECT_TRUE(logged("error|TrophyManager|User id already have a context!"));
	EXPECT_EQ(1u, trophy::open_contexts());
	id = m().unlock(1, 4);
	EXPECT_EQ(TrophyStatus::COMPLETED, finish(id));
	m().free_job(id);
	EXPECT_TRUE(unlocked(1, 4));

	// A query made before the removal ran carries the removed context.
	m().remove_contex(1);
	id = m().is_unlocked(1, 4);
	EXPECT_EQ(TrophyStatus::ERROR, finish(id));
	m().free_job(id);
	EXPECT_EQ(0u, trophy::open_contexts());
	// Made after the removal, this one finds no context and ends the same way.
	id = m().unlock(1, 4);
	EXPECT_EQ(TrophyStatus::ERROR, finish(id));
	m().free_job(id);
}

TEST_F(Trophies, unlocks_survive_a_restart_of_the_console)
{
	context_for(1);
	unsigned id = m().unlock(1, 100);
	ASSERT_EQ(TrophyStatus::COMPLETED, finish(id));
	m().free_job(id);
	psn::shutdown();
	EXPECT_EQ(0u, trophy::open_contexts());
	// The reset stands for the restart: unlocks are kept through it, while contexts are not and
	// have to be made again below.
	trophy::reset();

	set_up();
	context_for(1);
	EXPECT_TRUE(unlocked(1, 100));
	EXPECT_FALSE(unlocked(1, 99));
}

TEST_F(Trophies, failed_platform_calls_are_logged_and_leave_no_context)
{
	struct Case {
		const char* call;
		const char* line;
		// A handle the platform would not destroy stays its.
		unsigned handles_left;
	} cases[] = {
	    {"create_context", "Error calling sceNpTrophyCreateContext(): 80551600 TROPHY_ERROR_UNKNOWN", 0},
	    {"create_handle", "Error calling sceNpTrophyCreateHandle(): 80551600 TROPHY_ERROR_UNKNOWN", 0},
	    {"register_context", "Error calling sceNpTrophyRegisterContext(): 80551600 TROPHY_ERROR_UNKNOWN", 0},
	    {"destroy_handle", "Error calling sceNpTrophyDestroyHandle(): 80551600 TROPHY_ERROR_UNKNOWN", 1},
	};
	// Fails one platform call of context creation after the other. The destroy_handle case leaves
	// its handle open, so it must stay last: a case after it would count that handle too.
	for (const Case& c : cases) {
		test::ScopedConsole console;
		trophy::inject_failure(c.call, trophy::ERROR_UNKNOWN);
		m().create_contex(1);
		unsigned id = m().unlock(1, 1);
		// The unlock waits behind the creation and ends in ERROR because there is no context to
		// use.
		EXPECT_EQ(TrophyStatus::ERROR, finish(id)) << c.call;
		m().free_job(id);
		EXPECT_TRUE(logged(std::string("error|SCE_CHECK_ERROR|") + c.line)) << c.call;
		EXPECT_EQ(0u, trophy::open_contexts()) << c.call;
		EXPECT_EQ(c.handles_left, trophy::open_handles()) << c.call;
	}

	psn::shutdown();
	test::ScopedConsole console;
	platform::system::inject_failure("load_module", static_cast<int>(0x805A1000u));
	// When the system module does not load, setup leaves the global null, and the functions that
	// need the manager have to cope with that.
	setup_trophy(memory_globals::default_allocator(), *_threads.manager);
	EXPECT_EQ(nullptr, trophy_manager);
	EXPECT_TRUE(logged("error|SCE_CHECK_ERROR|Error calling sceSysmoduleLoadModule(): 805a1000 UNKNOWN_ERROR"));
}

TEST_F(TrophiesThreaded, a_job_freed_while_it_runs_is_dropped_when_it_is_done)
{
	context_for(1);
	for (int i = 0; i < 40; ++i) {
		// Forty unlocks, trophies 0 to 39, each freed right away, so jobs are dropped while
		// waiting or running.
		unsigned id = m().unlock(1, i % 128);
		m().free_job(id);
		EXPECT_EQ(TrophyStatus::UNKNOWN, m().status(id));
	}
	// Jobs left to the manager at shut-down go with it.
	m().is_unlocked(1, 3);
	// Freeing a job gives up its result, not its work: trophy 39 was unlocked by the last freed
	// job, and this query comes after it in the queue.
	EXPECT_TRUE(unlocked(1, 39));
}

// The platform refusing an unlock or a query is the platform's failure, not
// the game's: the job ends in ERROR, the call is logged, and the manager goes on.
TEST_F(Trophies, an_unlock_or_a_query_the_platform_refuses_ends_in_error_and_is_logged)
{
	context_for(1);
	struct Case {
		const char* call;
		bool unlock;
		const char* line;
	} cases[] = {
	    {"unlock_trophy", true, "Error calling sceNpTrophyUnlockTrophy(): 80551609 TROPHY_ERROR_INVALID_CONTEXT"},
	    {"get_trophy_unlock_state", false,
	     "Error calling sceNpTrophyGetTrophyUnlockState(): 80551609 TROPHY_ERROR_INVALID_CONTEXT"},
	};
	for (const Case& c : cases) {
		test::ScopedConsole console;
		trophy::inject_failure(c.call, trophy::ERROR_INVALID_CONTEXT);
		const unsigned id = c.unlock ? m().unlock(1, 1) : m().is_unlocked(1, 1);
		EXPECT_EQ(TrophyStatus::ERROR, finish(id)) << c.call;
		// The result can be read for an unlock job too, and is false after a failure.
		EXPECT_FALSE(m().is_unlocked_result(id)) << c.call;
		m().free_job(id);
		EXPECT_TRUE(logged(std::string("error|SCE_CHECK_ERROR|") + c.line)) << c.call;
		EXPECT_EQ(0u, trophy::open_handles()) << c.call;
	}
	// The same user and context work again after both failures, so a refused call does not spoil
	// the context.
	unsigned id = m().unlock(1, 1);
	EXPECT_EQ(TrophyStatus::COMPLETED, finish(id));
	m().free_job(id);
	EXPECT_TRUE(unlocked(1, 1));
}

TEST_F(TrophiesDeathTest, the_result_of_a_job_that_has_none_yet_is_an_assertion)
{
	context_for(1);
	unsigned id = m().is_unlocked(1, 1);
	// The call runs in a child process, which exits with code 1. The job in this process is
	// untouched and is finished and freed as usual.
	EXPECT_EXIT(m().is_unlocked_result(id), testing::ExitedWithCode(1), "has_result\\(id\\)");
	finish(id);
	m().free_job(id);
}

// Adds a Lua environment over the same manager; the base SetUp comes first, since the module is
// loaded for the application it sets up.
class TrophiesLua : public Trophies {
protected:
	void SetUp() override
	{
		Trophies::SetUp();
		script_interface_psn::load(*lua.env, application());
	}
	bool finished(const char* job)
	{
		// Status 1 is STARTED. An id that names no job reads 0 and ends the wait as well.
		std::string status = std::string("Trophies.status(") + job + ")";
		return test::eventually([&] {
			psn::update();
			return lua.eval(status.c_str()) != "1";
		});
	}
	test::LuaTestEnvironment lua;
};

TEST_F(TrophiesLua, trophies_are_unlocked_and_queried_from_lua)
{
	// The query need not wait for the context: jobs run in the order they were queued.
	ASSERT_EQ("", lua.run("Trophies.create_context(1) q = Trophies.is_unlocked(1, 9)"));
	ASSERT_TRUE(finished("q"));
	ASSERT_EQ("", lua.run("Trophies.free(q) u = Trophies.unlock(1, 9)"));
	EXPECT_EQ("1", lua.eval("Trophies.status(u)"));
	EXPECT_EQ("false", lua.eval("Trophies.has_result(u)"));
	// A job that is unknown, or has not finished, has no result to read.
	EXPECT_NE(std::string::npos, lua.run("Trophies.is_unlocked_result(77)").find("has_result(id): trophy job 77 has no result"));
	// q was freed above, so its old id is treated like one never given out.
	EXPECT_NE(std::string::npos, lua.run("Trophies.is_unlocked_result(q)").find("has_result(id): "));
	ASSERT_TRUE(finished("u"));
	EXPECT_EQ("2", lua.eval("Trophies.status(u)"));
	EXPECT_EQ("true", lua.eval("Trophies.has_result(u)"));
	ASSERT_EQ("", lua.run("Trophies.free(u) q = Trophies.is_unlocked(1, 9)"));
	ASSERT_TRUE(finished("q"));
	EXPECT_EQ("true", lua.eval("Trophies.is_unlocked_result(q)"));
	ASSERT_EQ("", lua.run("Trophies.free(q)"));
	EXPECT_NE(std::string::npos, lua.run("Trophies.free(q)").find("Cannot free unknown jobs."));
	// A negative number is refused like an unknown id.
	EXPECT_NE(std::string::npos, lua.run("Trophies.free(-1)").find("Cannot free unknown jobs."));

	// Freed while it runs, a job is gone at once.
	ASSERT_EQ("", lua.run("u = Trophies.unlock(1, 10) Trophies.free(u)"));
	EXPECT_EQ("0", lua.eval("Trophies.status(u)"));
	ASSERT_EQ("", lua.run("Trophies.remove_context(1)"));

	psn::shutdown();
	// The functions outlive the manager and raise an error once it is gone.
	EXPECT_NE(std::string::npos, lua.run("Trophies.unlock(1, 9)").find("Trophies are not available"));
}

}  // namespace
