// The SaveSystem and SaveSystemDialog modules over the save manager and the
// local save data: Lua values saved and loaded back, the file's bytes, job
// failures as statuses, and the description and dialog errors.

#include "ps4/application/script/interface/if_save_system_ps4.h"

#include "application/script/utility/value_serializer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "platform/pad/virtual_pad.h"
#include "platform/save_data/save_data.h"
#include "platform/save_data_dialog/save_data_dialog.h"
#include "platform/system/system.h"
#include "ps4/application/save/save.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/foundation/resource/resource_world.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

using namespace kelvaron;

namespace if_save_system_ps4_test {

namespace sd = platform::save_data;
namespace dialog = platform::save_data_dialog;

// The console's initial user. Saves that name no user, or no usable one, are stored under this id.
constexpr int SAVE_USER = 3;

// Runs the real save manager on a temporary directory. Jobs are started from Lua and move on in
// the background, so a test waits for a job by id before it looks at results or files.
class SaveSystem : public testing::Test {
protected:
	void SetUp() override
	{
		sd::reset();
		dialog::reset();
		platform::system::clear_injected_failures();
		platform::pad::virtual_pad::set_initial_user(SAVE_USER);
		// Save data goes into the test's own directory, so the stored files can be read and
		// changed directly.
		sd::set_root(world.dir.c_str());
		save::setup_save(world.thread_manager(), resources);
		script_interface_save::load(*lua.env);
	}
	void TearDown() override
	{
		platform::pad::virtual_pad::reset();
		// The jobs a test left: the manager wants every one freed first.
		for (unsigned id = 1; save::manager && id < 64; ++id) {
			// A job still running cannot be freed, so it is updated until it has left STARTED. An
			// id that was never given out reports UNKNOWN and is passed over at once. Ids are
			// tried up to 63, which bounds how many jobs one test may start.
			test::eventually([&] {
				save::manager->update();
				return save::manager->status(id) != IPS4SaveManager::Status::STARTED;
			});
			if (save::manager->status(id) != IPS4SaveManager::Status::UNKNOWN)
				save::manager->free_job(id);
		}
		// A test may have shut the manager down itself, in which case the loop above did nothing
		// either.
		if (save::manager)
			save::shutdown_save();
		sd::reset();
		dialog::reset();
		// The directory belongs to world, which is destroyed after TearDown, so the root must not
		// go on naming it.
		sd::set_root(nullptr);
	}

	std::string run(const std::string& source) { return lua.run(source.c_str()); }
	std::string eval(const std::string& expression) { return lua.eval(expression.c_str()); }

	// Updates the manager once a frame until the job has finished; its status.
	std::string wait(const char* id)
	{
		// id is a Lua expression, usually the name of a global holding the job's id, and is
		// evaluated anew at each look.
		const std::string status = std::string("SaveSystem.status(") + id + ")";
		test::eventually(
		    [&] {
			    save::manager->update();
			    return eval(status) != "1";
		    },
		    std::chrono::seconds(60));
		// A job that does not finish within the minute comes back as "1", so the caller's
		// comparison fails and shows it.
		return eval(status);
	}

	std::string stored_file(const char* dir, const char* file)
	{
		char path[1024];
		if (!sd::stored_files_directory(SAVE_USER, nullptr, dir, path, sizeof(path)))
			return "<none>";
		return io_test::read_file(std::string(path) + "/" + file);
	}

	// The order matters: the loader uses world's thread manager and resources uses the loader, so
	// they are built in this order and destroyed in reverse.
	resource_test::ResourceWorld world;
	ResourceLoader loader{world.thread_manager(), nullptr};
	ResourceManager resources{loader};
	test::LuaTestEnvironment lua;
};

// Mixes named and numbered keys, booleans, text, a fraction, a negative number and nested tables,
// so that a round trip covers them together.
const char* const SAVED = "{level = 3, name = 'bridge', flags = {true, false, 'x'}, pos = {x = 1.5, y = -2}}";

// Lua's == on two tables asks whether they are the same table, so contents are compared key by
// key. The second loop finds keys that only b has, which the first cannot see.
const char* const EQUAL = R"(
function equal(a, b)
	if type(a) ~= type(b) then return false end
	if type(a) ~= 'table' then return a == b end
	for k, v in pairs(a) do if not equal(v, b[k]) then return false end end
	for k in pairs(b) do if a[k] == nil then return false end end
	return true
end
)";

// A game that ends with jobs it never freed, one still running: each is
// finished and freed with one warning line, and the manager then shuts down
// without its assertion; the jobs the game freed itself are not named.
TEST_F(SaveSystem, jobs_left_unfreed_at_the_games_end_are_waited_for_and_freed)
{
	ASSERT_EQ("", run(std::string("done = SaveSystem.save({name = 'done', files = {{path = 'a', data = 1}}})")));
	// Finished but deliberately not freed. The three saves get the ids 1, 2 and 3, and only job 2
	// is freed by the script.
	EXPECT_EQ("2", wait("done"));
	ASSERT_EQ("", run("freed = SaveSystem.save({name = 'freed', files = {{path = 'a', data = 2}}})"));
	EXPECT_EQ("2", wait("freed"));
	ASSERT_EQ("", run("SaveSystem.free(freed)"));
	// Not waited for, so unload meets a job that the test has never updated.
	ASSERT_EQ("", run("running = SaveSystem.save({name = 'running', files = {{path = 'a', data = 3}}})"));
	// Created just before the unload, whose warnings are the ones to be counted.
	test::ScopedConsole console;
	script_interface_save::unload(*lua.env);
	unsigned warnings = 0;
	std::string all;
	for (const std::string& m : test::ConsoleRecorder::messages) {
		// A position of 0 means the message starts with this text, so the level and the system
		// name are checked as well.
		warnings += m.find("warning|SaveSystem|The game ended with save job") == 0 ? 1 : 0;
		all += m + "\n";
	}
	EXPECT_EQ(2u, warnings) << all;
	EXPECT_NE(std::string::npos, all.find("save job 1 not freed; it is finished and freed")) << all;
	EXPECT_NE(std::string::npos, all.find("save job 3 not freed; it is finished and freed")) << all;
	// The module's functions still answer after unload; 0 is the status of an id the manager does
	// not know, so both jobs are gone.
	EXPECT_EQ("0", eval("SaveSystem.status(running)"));
	EXPECT_EQ("0", eval("SaveSystem.status(done)"));
	// The running one was finished, not cut short.
	EXPECT_NE("<none>", stored_file("running", "a"));
	// Shut down inside the test, so that a job left over would show up here. TearDown checks for a
	// manager before it touches one.
	save::shutdown_save();
}

}  // namespace if_save_system_ps4_test

using namespace if_save_system_ps4_test;

TEST_F(SaveSystem, a_saved_table_loads_back_equal_from_a_file_of_header_and_serialized_value)
{
	ASSERT_EQ("", run(EQUAL));
	ASSERT_EQ("", run(std::string("saved = ") + SAVED));
	// The second path has a folder in it and its data is a bare number: a file's value need not be
	// a table.
	ASSERT_EQ("", run("id = SaveSystem.save{name = 'slot1', title = 'Chapter 3', "
	                  "files = {{path = 'progress', data = saved}, {path = 'world/seen', data = 42}}}"));
	EXPECT_EQ("2", wait("id"));
	EXPECT_EQ("2", eval("SaveSystem.COMPLETED"));
	ASSERT_EQ("", run("SaveSystem.free(id)"));
	EXPECT_EQ("0", eval("SaveSystem.status(id)"));

	// The file: size, type 0, version 1, 0, then the serializer's bytes.
	lua_getglobal(lua.L, "saved");
	// Wraps the raw Lua state; the serializer takes its value from the top of this stack, so the
	// value is popped only afterwards.
	LuaStack stack(lua.L);
	unsigned size = 0;
	ScriptData* record = value_serializer::serialize(stack, memory_globals::default_allocator(), size);
	lua_pop(lua.L, 1);
	// The size returned counts 16 bytes more than the data, so they are taken off to get the
	// payload alone.
	const std::string payload(record->data(), size - 16);
	// The record was allocated with the default allocator for the caller, who has to give it back
	// to the same one.
	memory_globals::default_allocator().deallocate(record);
	std::string header(16, '\0');
	const uint32_t fields[4] = {static_cast<uint32_t>(payload.size()), 0, 1, 0};
	memcpy(header.data(), fields, 16);
	EXPECT_EQ(header + payload, stored_file("slot1", "progress"));

	ASSERT_EQ("", run("id = SaveSystem.load{name = 'slot1', files = {{path = 'progress'}, {path = 'world/seen'}}}"));
	EXPECT_EQ("2", wait("id"));
	// The results have to be fetched while the job exists, so this comes before the free. They are
	// listed in the order the load named its files.
	ASSERT_EQ("", run("result = SaveSystem.load_result(id)"));
	EXPECT_EQ("2", eval("#result"));
	EXPECT_EQ("progress world/seen", eval("result[1].path .. ' ' .. result[2].path"));
	EXPECT_EQ("true", eval("equal(saved, result[1].data)"));
	EXPECT_EQ("42", eval("result[2].data"));
	ASSERT_EQ("", run("SaveSystem.free(id)"));

	// A save without files writes none; the description's texts default to empty.
	ASSERT_EQ("", run("id = SaveSystem.save{user_id = 3, name = 'empty', files = {}}"));
	EXPECT_EQ("2", wait("id"));
	sd::Param param{};
	ASSERT_TRUE(sd::stored_param(SAVE_USER, nullptr, "empty", &param, nullptr));
	EXPECT_STREQ("", param.title);
	EXPECT_STREQ("", param.detail);

	// A user id that is no whole 32-bit number names the console's first user.
	ASSERT_EQ("", run("SaveSystem.free(id) id = SaveSystem.save{user_id = 0/0, name = 'odd', files = {}}"));
	EXPECT_EQ("2", wait("id"));
	EXPECT_TRUE(sd::stored_param(SAVE_USER, nullptr, "odd", nullptr, nullptr));
	ASSERT_EQ("", run("SaveSystem.free(id) id = SaveSystem.save{user_id = 1e30, name = 'huge', files = {}}"));
	EXPECT_EQ("2", wait("id"));
	EXPECT_TRUE(sd::stored_param(SAVE_USER, nullptr, "huge", nullptr, nullptr));
	ASSERT_EQ("", run("SaveSystem.free(id)"));

	ASSERT_EQ("", run("id = SaveSystem.delete{name = 'slot1'}"));
	EXPECT_EQ("2", wait("id"));
	// Deleting is a job like the others, and the save is looked for only once that job has
	// completed.
	EXPECT_FALSE(sd::stored_param(SAVE_USER, nullptr, "slot1", nullptr, nullptr));
}

TEST_F(SaveSystem, failed_jobs_are_statuses_with_their_reason)
{
	// The quota leaves room for the first save and not for a second one like it.
	sd::set_quota_blocks(500);
	ASSERT_EQ("", run("first = SaveSystem.save{name = 'first', files = {{path = 'a', data = 1}}}"));
	EXPECT_EQ("2", wait("first"));
	ASSERT_EQ("", run("id = SaveSystem.save{name = 'second', files = {{path = 'a', data = 1}}}"));
	EXPECT_EQ("3", wait("id"));
	// Two values come back, the reason 1 and the number 140. The dialog test passes the same
	// number on as required_blocks.
	EXPECT_EQ("1 140", eval("(function(t, b) return t .. ' ' .. tostring(b) end)(SaveSystem.save_error_result(id))"));
	EXPECT_EQ("1", eval("SaveSystem.OUT_OF_SPACE"));

	// Loading a save that was never made still starts a job; the failure is its status, not a Lua
	// error at the call.
	ASSERT_EQ("", run("missing = SaveSystem.load{name = 'never', files = {{path = 'a'}}}"));
	EXPECT_EQ("3", wait("missing"));
	EXPECT_EQ("2", eval("SaveSystem.load_error_result(missing)"));

	struct Case {
		const char* call;
		const char* error;
	};
	// Each result function wants a job of its own kind and outcome, so first, a completed save,
	// and missing, a failed load, serve as the wrong ones. Freeing 1.5 must not be cut to 1, which
	// is the id of first.
	const Case cases[] = {
	    {"SaveSystem.load_result(missing)", "Cannot get load_result() unless load has completed."},
	    {"SaveSystem.save_error_result(first)", "Cannot get save_error_result() unless save has failed."},
	    {"SaveSystem.load_error_result(first)", "Cannot get load_error_result() unless load has failed."},
	    {"SaveSystem.free(12345)", "Cannot free unknown save/load jobs."},
	    {"SaveSystem.free(1.5)", "Cannot free unknown save/load jobs."},
	};
	// When a check fails, its message runs the call a second time, so a case has to be one that
	// can be repeated.
	for (const Case& c : cases)
		EXPECT_NE(std::string::npos, run(c.call).find(c.error)) << c.call << ": " << run(c.call);
}

// A job still running is refused, and runs on to its end to be freed then.
TEST_F(SaveSystem, freeing_a_running_job_is_a_lua_error_that_leaves_it_running)
{
	// Nothing updates the manager between this save and the status check below; wait is the first
	// to do so.
	ASSERT_EQ("", run("id = SaveSystem.save{name = 'slot', files = {{path = 'a', data = 1}}}"));
	EXPECT_NE(std::string::npos,
	          run("SaveSystem.free(id)").find("bad argument #1 to 'free' (You cannot free a job that hasn't finished)"));
	EXPECT_EQ("1", eval("SaveSystem.status(id)"));
	EXPECT_EQ("2", wait("id"));
	EXPECT_EQ("", run("SaveSystem.free(id)"));
	EXPECT_EQ("0", eval("SaveSystem.status(id)"));
}

TEST_F(SaveSystem, bad_descriptions_are_lua_errors_and_make_no_job)
{
	// One character over the limit. Its substr(1), 31 characters long, is the longest name
	// accepted and is used in the last call.
	const std::string long_name(32, 'n');
	struct Case {
		std::string call;
		const char* error;
	};
	const Case cases[] = {
	    {"SaveSystem.save{files = {}}", "Missing required field: name"},
	    {"SaveSystem.save{name = 'a'}", "Missing required field: files"},
	    {"SaveSystem.save{name = 'a', files = {1}}", "files entry is not table"},
	    {"SaveSystem.save{name = 'a', files = {{data = 1}}}", "Missing required field: path"},
	    {"SaveSystem.save{name = 'a', files = {{path = 'p'}}}", "Missing required field: data"},
	    {"SaveSystem.load{name = 'a', files = {{path = '../../escape'}}}", "Bad save file path: ../../escape"},
	    {"SaveSystem.save{name = 'a', files = {{path = '/etc/x', data = 1}}}", "Bad save file path: /etc/x"},
	    {"SaveSystem.save{name = 'a', files = {{path = 'p', data = print}}}", ""},
	    // Names that would be cut (and so alias another save) or leave the root.
	    {"SaveSystem.delete{name = '" + long_name + "'}", "Save name too long"},
	    {"SaveSystem.delete{name = '" + long_name.substr(1) + "', title_id = 'ABCD123456'}", "Title id too long"},
	    {"SaveSystem.delete{name = '../other'}", "Bad save name: ../other"},
	    {"SaveSystem.delete{name = 'a/b'}", "Bad save name: a/b"},
	    {"SaveSystem.delete{name = ''}", "Bad save name"},
	    {"SaveSystem.delete{name = 'a', title_id = '..'}", "Bad title id"},
	    {"SaveSystem.save{name = 'a', files = {" + [] {
		     // Builds 33 valid entries, f0 to f32, one more than a save may hold, so that the
		     // count is the only thing wrong.
		     std::string s;
		     for (int i = 0; i < 33; ++i)
			     s += "{path = 'f" + std::to_string(i) + "', data = 1},";
		     return s;
	     }() + "}}",
	     "Too many save files: 33, at most 32"},
	};
	for (const Case& c : cases) {
		const std::string error = run(c.call);
		// The case with data = print expects no particular text, and an empty text is found in any
		// string, so this line is what tests that case.
		EXPECT_NE("", error) << c.call;
		EXPECT_NE(std::string::npos, error.find(c.error)) << c.call << ": " << error;
	}
	// None of them left a job: the next one is the first.
	ASSERT_EQ("", run("id = SaveSystem.delete{name = '" + long_name.substr(1) + "', title_id = 'ABCD12345'}"));
	// Ids count up from 1, so a refused call that had started a job would have pushed this one
	// higher.
	EXPECT_EQ("1", eval("id"));
}

TEST_F(SaveSystem, save_files_that_are_not_ours_give_a_lua_error_on_load)
{
	ASSERT_EQ("", run("id = SaveSystem.save{name = 'slot', files = {{path = 'a', data = {1, 2, 3}}}}"));
	EXPECT_EQ("2", wait("id"));
	const std::string good = stored_file("slot", "a");
	// The changes below reach into the 16-byte header and cut the last byte of the payload, so the
	// file must have both parts.
	ASSERT_GT(good.size(), 16u);
	struct Case {
		const char* what;
		std::string bytes;
	};
	std::string huge = good, type = good, version = good;
	// Byte 3 is the highest of the little-endian size, which becomes more than two thousand
	// million. Bytes 4 and 8 are the lowest of the type and the version, which go from 0 to 1 and
	// from 1 to 2.
	huge[3] = '\x7f';
	type[4] = 1;
	version[8] = 2;
	const Case cases[] = {
	    {"a size beyond the file", huge},
	    {"cut", good.substr(0, good.size() - 1)},
	    {"shorter than the header", good.substr(0, 10)},
	    {"empty", ""},
	    {"another type", type},
	    {"another version", version},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		LuaStack stack(lua.L);
		// Static, so the end of the previous case stays in the buffer behind a shorter one, and
		// only the size passed in says where the file ends. A case may have 4096 bytes at most.
		alignas(16) static char buffer[4096];
		memcpy(buffer, c.bytes.data(), c.bytes.size());
		// The reader reports a bad file by raising a Lua error, which needs a protected call
		// around it; its message comes back as the string.
		const std::string error = lua.protected_run([&](lua_State*) {
			script_interface_save::read_save_file(stack, buffer, static_cast<uint32_t>(c.bytes.size()), "a");
		});
		EXPECT_NE(std::string::npos, error.find("Corrupt save file a")) << error;
	}
	// Through the module: a file changed on disk.
	char path[1024];
	ASSERT_TRUE(sd::stored_files_directory(SAVE_USER, nullptr, "slot", path, sizeof(path)));
	io_test::write_file(std::string(path) + "/a", huge);
	ASSERT_EQ("", run("id = SaveSystem.load{name = 'slot', files = {{path = 'a'}}}"));
	// The load job itself completes, as it only brings in the bytes. The damage is found when
	// load_result turns them into a Lua value.
	EXPECT_EQ("2", wait("id"));
	EXPECT_NE(std::string::npos, run("SaveSystem.load_result(id)").find("Corrupt save file a"));
}

TEST_F(SaveSystem, the_dialog_runs_its_life_cycle_and_refuses_calls_in_the_wrong_state)
{
	const char* open = "SaveSystemDialog.open{name = 'second', required_blocks = 140}";
	EXPECT_NE(std::string::npos, run(open).find("Save dialog is not initialized."));
	EXPECT_NE(std::string::npos, run("SaveSystemDialog.terminate()").find("Save dialog is not initialized."));
	ASSERT_EQ("", run("SaveSystemDialog.initialize()"));
	EXPECT_NE(std::string::npos, run("SaveSystemDialog.initialize()").find("Save dialog is already initialized."));
	EXPECT_NE(std::string::npos, run("SaveSystemDialog.close()").find("Save dialog is not running."));
	// The missing field is found before anything is opened, so the full call after it still works.
	EXPECT_NE(std::string::npos,
	          run("SaveSystemDialog.open{name = 'second'}").find("Missing required field: required_blocks"));
	ASSERT_EQ("", run(open));
	dialog::Opened opened{};
	ASSERT_TRUE(dialog::last_opened(&opened));
	// required_blocks reaches the platform as the dialog's value.
	EXPECT_EQ(140u, opened.value);
	EXPECT_STREQ("second", opened.dir_name.data);
	EXPECT_EQ("2", eval("SaveSystemDialog.status()"));
	EXPECT_NE(std::string::npos, run(open).find("Save dialog is already running."));
	// Stands for the player closing the dialog. status() reports it straight away; this module's
	// test needs no update call in between.
	dialog::finish();
	EXPECT_EQ("3", eval("SaveSystemDialog.status()"));
	EXPECT_EQ("3", eval("SaveSystemDialog.FINISHED"));
	// Allowed from the finished state, and takes the dialog back to 0, the state before
	// initialize.
	ASSERT_EQ("", run("SaveSystemDialog.terminate()"));
	EXPECT_EQ("0", eval("SaveSystemDialog.status()"));
}
