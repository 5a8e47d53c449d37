/*
 * Exercises the title user storage manager, mostly through its Lua functions and in places through
 * its C++ interface. The fixture signs in two players, starts the online services and loads the
 * Lua functions. A test then starts a job, pumps updates until that job has left STARTED, and
 * reads its status and results back through Lua globals. The back end stores its state in files
 * under a state directory, which several tests search, damage or move. Failures are injected by
 * the name of a platform call, before the job that is to meet them.
 */
#include "ps4/ps4_psn/psn/tus_manager.h"

#include "foundation/memory/memory_globals.h"
#include "platform/np/np.h"
#include "platform/np_trophy/np_trophy.h"
#include "platform/np_tus/np_tus.h"
#include "platform/system/system.h"
#include "ps4/ps4_psn/psn/psn.h"
#include "ps4/ps4_psn/psn/globals.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/ps4/ps4_psn/psn/online_services_fixture.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace kelvaron;

namespace {

namespace tus = platform::np_tus;
using TusStatus = ITusManager::Status;

// Statuses reach Lua as numbers: "2" is expected of jobs that succeed, "3" of errors and "4" of
// warnings. Results exist only for the kind of job that made them.
class Tus : public test::OnlineServices {
protected:
	void SetUp() override
	{
		test::OnlineServices::SetUp();
		// Player 1 becomes the initial user, so a nil target in Lua means player 1's storage.
		// Player 2 is there to be named as somebody else.
		for (int user : {1, 2})
			platform::pad::virtual_pad::login(user);
		platform::pad::virtual_pad::set_initial_user(1);
		set_up();
		psn::update();
		script_interface_psn::load(*lua.env, application());
	}

	ITusManager& m() { return *tus_manager; }

	std::string run(const std::string& source) { return lua.run(source.c_str()); }
	std::string eval(const std::string& expression) { return lua.eval(expression.c_str()); }

	// Frames until the job has left STARTED; its status then.
	unsigned finish(unsigned id)
	{
		// Writes sync the disk, which other programs may keep busy.
		test::eventually(
		    [&] {
			    // Jobs are waited for by pumping updates, so a test that looks at a status without
			    // coming through here may still see STARTED.
			    psn::update();
			    return m().status(id) != TusStatus::STARTED;
		    },
		    std::chrono::seconds(60));
		// After 60 seconds without an end this still answers STARTED, so the caller's comparison
		// fails instead of the test hanging.
		return m().status(id);
	}

	// Runs the Lua call that starts a job into `j`, waits for it and answers its status.
	std::string job(const std::string& call)
	{
		// A Lua error is returned in place of the status. A test expecting "2" then shows the
		// error text in its failure message.
		std::string error = run("j = " + call);
		if (!error.empty())
			return error;
		// The id comes back as the text of a Lua number, hence the way through a double; a double
		// holds every 32-bit id exactly.
		finish(static_cast<unsigned>(std::stod(eval("j"))));
		return eval("Tus.status(j)");
	}

	// Finds a part of a message, so callers needn't know its prefix. The tests that use it create
	// a ScopedConsole first.
	static bool logged(const std::string& part)
	{
		for (const std::string& msg : test::ConsoleRecorder::messages)
			if (msg.find(part) != std::string::npos)
				return true;
		return false;
	}

	// One environment per test: globals such as j, d, r and s set by run() are still there for a
	// later eval().
	test::LuaTestEnvironment lua;
};
using TusThreaded = Tus;

TEST_F(Tus, values_are_set_read_back_per_slot_and_kept_with_their_history)
{
	ASSERT_NE(nullptr, tus_manager);
	// A last slot without a value is ignored.
	ASSERT_EQ("2", job("Tus.set(nil, 1, 10, 3, -7.9, 2)"));
	ASSERT_EQ("", run("Tus.free(j)"));
	ASSERT_EQ("2", job("Tus.get(nil, 1, 2, 3)"));
	EXPECT_EQ("true", eval("Tus.has_get_result(j)"));
	// Results follow the order of the slots asked for, with nil holding the place of an absent
	// one. -7.9 is cut towards zero and reads back as -7; rounding down would give -8.
	EXPECT_EQ("10 nil -7", eval("table.concat({tostring(select(1, Tus.get_result(j))), "
	                            "tostring(select(2, Tus.get_result(j))), tostring(select(3, Tus.get_result(j)))}, ' ')"));
	// select('#') counts nils too, so the empty slot 2 is still one of the 3 results.
	EXPECT_EQ("3", eval("select('#', Tus.get_result(j, Tus.JUST_VALUES))"));
	ASSERT_EQ("", run("d = Tus.get_result(j, Tus.DETAILS)"));
	EXPECT_EQ("3", eval("#d"));
	EXPECT_EQ("true false", eval("tostring(d[1].has_data) .. ' ' .. tostring(d[2].has_data)"));
	// The owner is compared by its first 16 characters only, the author as a whole.
	EXPECT_EQ("true true", eval("tostring(d[1].owner:sub(1, 16) == PS4.np_id(1):sub(1, 16)) .. ' ' .. "
	                            "tostring(d[1].last_changed_author == PS4.np_id(1))"));
	EXPECT_EQ("36 36", eval("#d[3].owner .. ' ' .. #d[3].last_changed_author"));
	EXPECT_EQ("true", eval("d[1].last_changed_date > 0"));
	EXPECT_NE(std::string::npos, run("Tus.get_result(j, 7)").find("Unknown get_result() format."));
	// A get job has no data or info result.
	EXPECT_NE(std::string::npos, run("Tus.get_data_result(j)").find("get_data_result() does not exist for ID"));
	EXPECT_NE(std::string::npos, run("Tus.get_info_result(j)").find("get_info_result() does not exist for ID"));
	ASSERT_EQ("", run("Tus.free(j)"));
	EXPECT_NE(std::string::npos, run("Tus.free(j)").find("Cannot free unknown jobs."));

	// Setting again keeps the last value as the old one.
	ASSERT_EQ("2", job("Tus.set(nil, 1, 11)"));
	ASSERT_EQ("2", job("Tus.get(nil, 1)"));
	ASSERT_EQ("", run("d = Tus.get_result(j, Tus.DETAILS) Tus.free(j)"));
	EXPECT_EQ("11 10", eval("d[1].value .. ' ' .. d[1].old_value"));

	// Deleted variables read as absent; the other slots stay.
	ASSERT_EQ("2", job("Tus.delete(nil, 1)"));
	ASSERT_EQ("2", job("Tus.get(nil, 1, 3)"));
	EXPECT_EQ("nil -7", eval("tostring(select(1, Tus.get_result(j))) .. ' ' .. tostring(select(2, Tus.get_result(j)))"));
	ASSERT_EQ("", run("Tus.free(j)"));

	// Another player's slots are theirs, and survive a restart of the back end.
	ASSERT_EQ("2", job("Tus.set(PS4.np_id(2), 1, 99)"));
	// Both the back end and the manager start over here, so the values read below can only come
	// from what was stored on disk.
	tus::reset();
	psn::shutdown();
	set_up();
	ASSERT_EQ("2", job("Tus.get(PS4.np_id(2), 1)"));
	EXPECT_EQ("99", eval("Tus.get_result(j)"));
	// Slot 3 still has the value from the first job of this test, untouched by the later writes to
	// slot 1 and to player 2.
	ASSERT_EQ("2", job("Tus.get(nil, 3)"));
	EXPECT_EQ("-7", eval("Tus.get_result(j)"));
}

TEST_F(Tus, targets_are_a_player_a_virtual_user_or_nothing_else)
{
	// 16 characters and four zero bytes make the 20 that mark a virtual user id. The doubled
	// backslashes leave the \0 escapes for Lua to read.
	std::string vuser = "'vuser-0000000001\\0\\0\\0\\0'";
	ASSERT_EQ("20", eval("#" + vuser));
	ASSERT_EQ("2", job("Tus.set(" + vuser + ", 4, 5)"));
	ASSERT_EQ("2", job("Tus.get(" + vuser + ", 4)"));
	EXPECT_EQ("5", eval("Tus.get_result(j)"));
	// The player's own slot 4 is not the virtual user's.
	ASSERT_EQ("4", job("Tus.get(nil, 4)"));

	// Lengths just past 20 and just short of 36, and none at all: the length decides what kind of
	// target a string is.
	for (const char* bad : {"string.rep('x', 21)", "string.rep('x', 35)", "''"})
		EXPECT_NE(std::string::npos, run(std::string("Tus.get(") + bad + ", 1)").find("Bad target")) << bad;
	// A virtual user id that is a path goes no further than its own file.
	ASSERT_EQ("2", job("Tus.set('../../../../etc/x\\0\\0\\0', 1, 1)"));
	// The iterator skips the "." and ".." entries itself, so a dot in any name found here would
	// have come from the id.
	for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(_state.c_str())))
		EXPECT_EQ(std::string::npos, entry.path().filename().string().find('.')) << entry.path();
}

TEST_F(Tus, absent_players_and_data_end_in_warning_without_a_result)
{
	// Nobody stored anything for player 2.
	ASSERT_EQ("4", job("Tus.get(PS4.np_id(2), 1)"));
	EXPECT_EQ("false", eval("Tus.has_get_result(j)"));
	EXPECT_NE(std::string::npos, run("Tus.get_result(j)").find("get_result() does not exist for ID"));
	ASSERT_EQ("", run("Tus.free(j)"));

	struct Case {
		int code;
		const char* status;
		const char* line;
	};
	// The code decides the outcome: the first two end in a warning, the third in an error, and
	// none of them leaves a result.
	const Case cases[] = {
	    {static_cast<int>(0x8055082Bu), "4", "[TUS] GetDataJob returned warning: 0x8055082B\n"},
	    {static_cast<int>(0x8055084Au), "4", "[TUS] GetDataJob returned warning: 0x8055084A\n"},
	    {static_cast<int>(0x80550708u), "3", "[TUS] GetDataJob returned error: 0x80550708\n"},
	};
	for (const Case& c : cases) {
		tus::inject_failure("get_data", c.code);
		// Capturing has to begin before the job starts, as the line is written while the job runs.
		testing::internal::CaptureStderr();
		std::string status = job("Tus.get_data(nil, 1)");
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(c.status, status) << c.line;
		EXPECT_NE(std::string::npos, err.find(c.line)) << err;
		EXPECT_EQ("false", eval("Tus.has_get_data_result(j)"));
		ASSERT_EQ("", run("Tus.free(j)"));
	}

	tus::inject_failure("set_data", static_cast<int>(0x80550704u));
	testing::internal::CaptureStderr();
	std::string status = job("Tus.set_data(nil, 1, 'x')");
	EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("[TUS] SetDataJob returned error: 0x80550704\n"));
	EXPECT_EQ("3", status);
}

TEST_F(Tus, data_blocks_carry_their_info_and_statuses_list_the_slots)
{
	// 384 characters is the longest info accepted. One more is refused as a Lua error by the call
	// itself, before there is a job to wait for.
	std::string i384(384, 'i'), i385(385, 'i');
	ASSERT_EQ("2", job("Tus.set_data(nil, 2, 'a\\0b', '" + i384 + "')"));
	EXPECT_NE(std::string::npos, run("Tus.set_data(nil, 2, 'x', '" + i385 + "')").find("Info string too long"));
	// Data without info, and an empty block.
	ASSERT_EQ("2", job("Tus.set_data(nil, 5, 'plain')"));
	ASSERT_EQ("2", job("Tus.set_data(nil, 6, '')"));

	ASSERT_EQ("2", job("Tus.get_data(nil, 2)"));
	EXPECT_EQ("true", eval("Tus.has_get_data_result(j)"));
	ASSERT_EQ("", run("r = Tus.get_data_result(j) Tus.free(j)"));
	// The data is 3 bytes long with its zero byte in the middle, so it must be carried by length
	// and not as a terminated string.
	EXPECT_EQ("3 384 true", eval("#r.data .. ' ' .. #r.info .. ' ' .. tostring(r.has_data)"));
	EXPECT_EQ("true", eval("r.data == 'a\\0b'"));
	EXPECT_EQ("true", eval("r.last_changed_author == PS4.np_id(1)"));

	ASSERT_EQ("2", job("Tus.get_data(nil, 5)"));
	ASSERT_EQ("", run("r = Tus.get_data_result(j) Tus.free(j)"));
	EXPECT_EQ("plain nil", eval("r.data .. ' ' .. tostring(r.info)"));
	// A slot without data completes with has_data false.
	ASSERT_EQ("2", job("Tus.get_data(nil, 9)"));
	ASSERT_EQ("", run("r = Tus.get_data_result(j) Tus.free(j)"));
	EXPECT_EQ("false nil", eval("tostring(r.has_data) .. ' ' .. tostring(r.data)"));

	ASSERT_EQ("2", job("Tus.get_info(nil, 5, 9, 2)"));
	EXPECT_EQ("true", eval("Tus.has_get_info_result(j)"));
	ASSERT_EQ("", run("s = Tus.get_info_result(j) Tus.free(j)"));
	// Entries come in the order asked for, 5, 9, 2, and not sorted: s[2] is the slot never set,
	// and s[3] is slot 2 with its long info.
	EXPECT_EQ("3 true false true", eval("#s .. ' ' .. tostring(s[1].has_data) .. ' ' .. tostring(s[2].has_data) .. "
	                                    "' ' .. tostring(s[3].has_data)"));
	// Statuses tell about the data; they carry none of it.
	EXPECT_EQ("nil 384", eval("tostring(s[3].data) .. ' ' .. #s[3].info"));

	ASSERT_EQ("2", job("Tus.delete_data(nil, 2, 5)"));
	ASSERT_EQ("2", job("Tus.get_info(nil, 2, 5, 6)"));
	ASSERT_EQ("", run("s = Tus.get_info_result(j) Tus.free(j)"));
	// Slot 6 holds an empty block and still counts as having data, unlike the two slots just
	// deleted.
	EXPECT_EQ("false false true", eval("tostring(s[1].has_data) .. ' ' .. tostring(s[2].has_data) .. ' ' .. "
	                                   "tostring(s[3].has_data)"));
}

TEST_F(Tus, requests_before_anyone_signs_in_make_no_job_and_the_next_one_tries_again)
{
	// SetUp() has already signed the players in, so the services are taken down and started again
	// with no pad logged in.
	psn::shutdown();
	platform::pad::virtual_pad::reset();
	set_up();
	ASSERT_NE(nullptr, tus_manager);
	int slot = 1;
	EXPECT_EQ(ITusManager::NO_JOB, m().get(ITusManager::Target{}, &slot, 1));
	// 4294967295 is 2^32 - 1, the id Lua gets when no job was made. The 36 characters stand in if
	// np_id(2) is nil, so that the target still has a valid length.
	EXPECT_EQ("4294967295", eval("Tus.set(PS4.np_id(2) or string.rep('x', 36), 1, 1)"));
	EXPECT_NE(std::string::npos, run("Tus.get(nil, 1)").find("Could not get user id"));
	EXPECT_EQ(0u, tus::open_contexts());

	platform::pad::virtual_pad::login(1);
	platform::pad::virtual_pad::set_initial_user(1);
	ASSERT_EQ("2", job("Tus.set(nil, 1, 3)"));
	// The first job gets id 1, so the refused requests used up no ids. The manager is the same one
	// as before the sign-in; it needed no new setup.
	EXPECT_EQ("1", eval("j"));
	EXPECT_EQ(1u, tus::open_contexts());
	psn::shutdown();
	// The job above was never freed; shutting down must close its request and the context all the
	// same.
	EXPECT_EQ(0u, tus::open_contexts());
	EXPECT_EQ(0u, tus::open_requests());
}

TEST_F(Tus, platform_failures_end_jobs_in_error)
{
	test::ScopedConsole console;
	tus::inject_failure("create_request", static_cast<int>(0x80550706u));
	EXPECT_EQ("3", job("Tus.get(nil, 1)"));
	EXPECT_TRUE(logged("Error calling sceNpTusCreateRequest(): 80550706"));
	ASSERT_EQ("", run("Tus.free(j)"));

	tus::inject_failure("set_multi_slot_variable", static_cast<int>(0x80550704u));
	EXPECT_EQ("3", job("Tus.set(nil, 1, 1)"));
	// More slots than one request may name.
	EXPECT_EQ("3", job("Tus.get(nil, " + [] {
		            // Builds the argument list "1, 2, ..., 65".
		            std::string s = "1";
		            for (int i = 2; i <= 65; ++i)
			            s += ", " + std::to_string(i);
		            return s;
	            }() + ")"));
	// 0/0 is not a number in Lua and has no integer value, so the call raises an error and starts
	// no job.
	EXPECT_NE(std::string::npos, run("Tus.set(nil, 1, 0/0)").find("Value out of range"));

	// A file the back end did not write is a bad response, not a crash.
	ASSERT_EQ("2", job("Tus.set(nil, 1, 1)"));
	std::filesystem::path file;
	for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(_state.c_str())))
		if (entry.is_regular_file())
			file = entry.path();
	ASSERT_FALSE(file.empty());
	std::string whole;
	{
		// The inner block closes the file before the loop below rewrites it.
		std::ifstream in(file, std::ios::binary);
		whole.assign(std::istreambuf_iterator<char>(in), {});
	}
	// One byte short, one byte too many, a tag followed by four bytes of 0xff, a cut tag, and an
	// empty file. Their sizes differ, so the size printed on a failure tells which one it was.
	const std::string broken[] = {whole.substr(0, whole.size() - 1), whole + "x", std::string("TUS1\xff\xff\xff\xff", 8),
	                              "TUS", ""};
	for (const std::string& bytes : broken) {
		// The stream is a temporary, closed at the end of this statement, so the bytes are in the
		// file before the next job reads it.
		std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
		EXPECT_EQ("3", job("Tus.get(nil, 1)")) << bytes.size();
		EXPECT_EQ("3", job("Tus.get_data(nil, 1)")) << bytes.size();
		// Writing fails as well: a file that can't be read is not silently replaced.
		EXPECT_EQ("3", job("Tus.set(nil, 1, 2)")) << bytes.size();
	}
}

TEST_F(Tus, without_the_module_there_is_no_storage)
{
	psn::shutdown();
	test::ScopedConsole console;
	// The manager made by SetUp() is gone by now, and the failure must be in place before
	// setup_tus() loads the module.
	platform::system::inject_failure("load_module", static_cast<int>(0x805A1000u));
	setup_tus(memory_globals::default_allocator(), *_threads.manager);
	EXPECT_EQ(nullptr, tus_manager);
	EXPECT_TRUE(logged("Error calling sceSysmoduleLoadModule(): 805a1000"));
	// The Lua functions stay loaded without a manager and answer with an error.
	EXPECT_NE(std::string::npos, run("Tus.get(nil, 1)").find("Title user storage is not available"));
}

TEST_F(Tus, the_back_end_keeps_its_state_where_the_settings_say)
{
	psn::shutdown();
	std::string root = _state.c_str();
	// Three separate directories under one root, so a service writing to the wrong one leaves its
	// own without a file.
	std::string settings = "ps4 = {}\ntrophy_directory = \"" + root + "/t\"\nscore_directory = \"" + root +
	                       "/s\"\ntitle_user_storage_directory = \"" + root + "/u\"\n";
	set_up(settings.c_str());
	ASSERT_EQ("2", job("Tus.set(nil, 1, 1)"));
	ASSERT_EQ("", run("k = Score.record(1, 1, 5) Score.free(k)"));
	namespace trophy = platform::np_trophy;
	trophy::Context c = 0;
	trophy::Handle h = 0;
	// The trophy back end is driven directly, in the order it needs: context, handle,
	// registration, and only then the unlock.
	ASSERT_EQ(0, trophy::create_context(&c, 1, psn::globals.service_label, 0));
	ASSERT_EQ(0, trophy::create_handle(&h));
	ASSERT_EQ(0, trophy::register_context(c, h, 0));
	trophy::TrophyId platinum = -1;
	ASSERT_EQ(0, trophy::unlock_trophy(c, h, 2, &platinum));
	trophy::destroy_handle(h);
	trophy::destroy_context(c);
	for (const char* dir : {"/t", "/s", "/u"}) {
		bool found = false;
		// A directory that was never made throws here, which fails the test too.
		for (const auto& entry : std::filesystem::recursive_directory_iterator(root + dir))
			found = found || entry.is_regular_file();
		EXPECT_TRUE(found) << dir;
	}
}

// The alias gives this test a suite name of its own with the same fixture, so it can be selected
// separately.
TEST_F(TusThreaded, jobs_freed_while_they_run_are_dropped_when_they_are_done)
{
	int slots[] = {1, 2, 3};
	int64_t values[] = {4, 5, 6};
	ITusManager::Target me{};
	me.type = ITusManager::Target::REAL_USER;
	ASSERT_EQ(0, platform::np::get_np_id(1, &me.np_id));
	// More jobs than the queue holds, each freed at once, most while running.
	for (int i = 0; i < 40; ++i) {
		// Even rounds read and odd ones write, 20 of each, with no update in between to take
		// finished jobs in.
		unsigned id = i % 2 ? m().set(me, slots, values, 3) : m().get_info(me, slots, 3);
		m().free_job(id);
		// The id is unknown as soon as it is freed, even if its work is still going on.
		EXPECT_EQ(TusStatus::UNKNOWN, m().status(id));
	}
	unsigned last = m().get(me, slots, 3);
	EXPECT_EQ(TusStatus::COMPLETED, finish(last));
	ITusManager::GetResult r = m().get_result(last);
	ASSERT_EQ(3, r.n);
	// values[2] belongs to slot 3. Reading 6 shows that freeing a set job drops its result but not
	// what it wrote.
	EXPECT_EQ(6, r.values[2].variable);
	m().free_job(last);
	psn::shutdown();
	// Requests of jobs freed while running must be closed too, not just that of the last one.
	EXPECT_EQ(0u, tus::open_requests());
}

}  // namespace
