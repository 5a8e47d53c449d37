/*
 * Runs the save manager from job to disk, with the save-data platform rooted in a temporary
 * directory. A job is made, filled, started, and collected by update() until its status leaves
 * STARTED; then its results are read and it is freed, a path the fixture's save and load helpers
 * wrap. The tests judge the outcome by loading the files back, by looking at the stored and staged
 * trees, by recording which paths are synced, and by injecting failures. Manager, platform and
 * dialog are global, so the fixture resets them around each test, and a job left unfreed makes the
 * shutdown in TearDown assert.
 */
#include "ps4/application/save/save.h"

#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "platform/fs/fs.h"
#include "platform/pad/virtual_pad.h"
#include "platform/save_data/save_data.h"
#include "platform/save_data_dialog/save_data_dialog.h"
#include "platform/system/system.h"
#include "ps4/application/save/save_processing.h"
#include "tests/foundation/resource/resource_world.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace kelvaron;

namespace {

namespace sd = platform::save_data;
namespace dialog = platform::save_data_dialog;
using Status = IPS4SaveManager::Status;
using JobType = IPS4SaveManager::JobType;
using ErrorType = IPS4SaveManager::SaveLoadErrorType;

constexpr int USER = 1;

// The name must be shorter than the array: strncpy then fills the rest with zeros, which
// terminates it.
SaveDataDirName dir_name(const char* s)
{
	SaveDataDirName d{};
	strncpy(d.data, s, sizeof(d.data));
	return d;
}

SaveDataTitleId title_id(const char* s)
{
	SaveDataTitleId t{};
	strncpy(t.data, s, sizeof(t.data));
	return t;
}

// A repeatable pattern that differs by seed. It holds zero bytes too, so content has to be
// compared by length: with seed 1 the first byte is 7 >> 3 = 0, the second 138 >> 3 = 17.
std::string bytes_of(unsigned n, unsigned seed)
{
	std::string s(n, 0);
	for (unsigned i = 0; i < n; ++i)
		s[i] = static_cast<char>((i * 131 + seed * 7) >> 3);
	return s;
}

// Serves both ways: a file to be saved, and a file as a load returned it.
struct File {
	std::string path;
	std::string data;
};

class SaveData : public testing::Test {
protected:
	void SetUp() override
	{
		sd::reset();
		dialog::reset();
		platform::system::clear_injected_failures();
		sd::set_root(world.dir.c_str());
		// The save-data root is set before this, so that no job can run against another directory.
		save::setup_save(world.thread_manager(), resources);
	}
	void TearDown() override
	{
		// Hooks come off first, so that nothing in the shutdown below meets a write made to fail.
		platform::fs::set_write_hook(nullptr, nullptr);
		// Undoes the initial user that the quota test sets and does not restore itself.
		platform::pad::virtual_pad::reset();
		// A test may end without a manager, as the one for failed set-up steps does, and
		// shutdown_save asserts on a null manager.
		if (save::manager)
			save::shutdown_save();
		sd::reset();
		dialog::reset();
		sd::set_root(nullptr);
	}

	IPS4SaveManager& m() { return *save::manager; }

	// Collects once a frame until the job has finished: a sync on a disk other
	// programs keep busy can take seconds.
	Status::Enum wait(unsigned id)
	{
		test::eventually(
		    [&] {
			    // A status changes only when update() collects the finished job, so polling
			    // status() alone would not end.
			    m().update();
			    return m().status(id) != Status::STARTED;
		    },
		    std::chrono::seconds(60));
		// After a timeout this is still STARTED: the caller's check on the status fails instead of
		// the test hanging.
		return m().status(id);
	}

	unsigned start_save(const char* dir, const std::vector<File>& files, const char* icon = nullptr)
	{
		// With the flag false this zeroed title id is not used: the save belongs to the program's
		// own title, which the platform helpers below address with nullptr.
		SaveDataTitleId none{};
		PS4SaveManagerJob* job = m().make_job(JobType::SAVE, USER, false, none, dir_name(dir));
		m().set_info(job, "Chapter 3", "The bridge", "Two hours in", icon);
		for (const File& f : files)
			m().save_file(job, f.path.c_str(), f.data.data(), static_cast<unsigned>(f.data.size()));
		return m().start(job);
	}

	// Saves, waits and frees; the status it ended with.
	Status::Enum save(const char* dir, const std::vector<File>& files, IPS4SaveManager::SaveErrorResult* error = nullptr)
	{
		unsigned id = start_save(dir, files);
		Status::Enum s = wait(id);
		// The result has to be read before free_job, since save_error_result asserts on an id the
		// manager no longer knows.
		if (error)
			*error = m().save_error_result(id);
		m().free_job(id);
		return s;
	}

	unsigned start_load(const char* dir, const std::vector<std::string>& paths)
	{
		SaveDataTitleId none{};
		PS4SaveManagerJob* job = m().make_job(JobType::LOAD, USER, false, none, dir_name(dir));
		for (const std::string& p : paths)
			m().load_file(job, p.c_str());
		return m().start(job);
	}

	// The files a load read, by the status it ended with; the job is freed.
	Status::Enum load(const char* dir, const std::vector<std::string>& paths, std::vector<File>& out,
	                  ErrorType::Enum* error = nullptr)
	{
		unsigned id = start_load(dir, paths);
		Status::Enum s = wait(id);
		// Everything is copied into out before the job is freed, so out holds no pointer into the
		// result.
		IPS4SaveManager::LoadResult r = m().load_result(id);
		out.clear();
		// A file that was not read has null data and becomes an empty string. In out it looks the
		// same as an empty file, so the status has to tell them apart.
		for (unsigned i = 0; i < r.num_files; ++i)
			out.push_back({r.file_paths[i], r.file_data[i] ? std::string(static_cast<const char*>(r.file_data[i]),
			                                                              r.file_sizes[i])
			                                               : std::string()});
		if (error)
			*error = m().load_error_result(id);
		m().free_job(id);
		return s;
	}

	// Gives 0 when there is no such save, which cannot be mistaken for a real size because saves
	// take at least 320 blocks.
	sd::Blocks stored_blocks(const char* dir)
	{
		sd::Blocks blocks = 0;
		return sd::stored_param(USER, nullptr, dir, nullptr, &blocks) ? blocks : 0;
	}

	// The order of these members matters: the loader uses the world's threads and the resource
	// manager uses the loader. They are destroyed in reverse, so each one outlives its user.
	resource_test::ResourceWorld world;
	ResourceLoader loader{world.thread_manager(), nullptr};
	ResourceManager resources{loader};
};
using SaveDataDeathTest = SaveData;
using SaveDataThreaded = SaveData;

TEST_F(SaveData, jobs_are_numbered_in_creation_order_and_unknown_ids_have_no_status)
{
	SaveDataTitleId none{};
	PS4SaveManagerJob* a = m().make_job(JobType::SAVE, USER, false, none, dir_name("slot1"));
	PS4SaveManagerJob* b = m().make_job(JobType::LOAD, USER, false, none, dir_name("slot1"));
	PS4SaveManagerJob* c = m().make_job(JobType::DELETE, USER, false, none, dir_name("slot1"));
	EXPECT_EQ(1u, a->id);
	EXPECT_EQ(2u, b->id);
	EXPECT_EQ(3u, c->id);
	// A job that was made but not started reads as UNKNOWN, the same as the ids 4 and 0, which
	// were never given out.
	EXPECT_EQ(Status::UNKNOWN, m().status(2));
	EXPECT_EQ(Status::UNKNOWN, m().status(4));
	EXPECT_EQ(Status::UNKNOWN, m().status(0));

	// Jobs may be freed before they are started and in any order, without disturbing the id of the
	// job that stays.
	m().free_job(2);
	m().free_job(1);
	EXPECT_EQ(Status::UNKNOWN, m().status(1));
	// The deleted directory never existed.
	unsigned id = m().start(c);
	EXPECT_EQ(3u, id);
	// Deleting a save that does not exist is an error, not a silent success.
	EXPECT_EQ(Status::ERROR, wait(id));
	m().free_job(id);
	EXPECT_EQ(Status::UNKNOWN, m().status(3));
}

TEST_F(SaveData, a_save_reads_back_byte_for_byte_with_its_parameters_and_directories)
{
	// One file of many bytes, one that needs two directories made for it, and one of no bytes,
	// which must still exist when it is loaded.
	std::vector<File> files = {{"progress", bytes_of(70000, 1)},
	                           {"world/regions/north.bin", bytes_of(5, 2)},
	                           {"empty", ""}};
	ASSERT_EQ(Status::COMPLETED, save("slot1", files));

	sd::Param param{};
	ASSERT_TRUE(sd::stored_param(USER, nullptr, "slot1", &param, nullptr));
	EXPECT_STREQ("Chapter 3", param.title);
	EXPECT_STREQ("The bridge", param.sub_title);
	EXPECT_STREQ("Two hours in", param.detail);
	// A mount left open would show here; the same check follows the load.
	EXPECT_EQ(0u, sd::mounted());

	std::vector<File> got;
	ASSERT_EQ(Status::COMPLETED, load("slot1", {"progress", "world/regions/north.bin", "empty"}, got));
	ASSERT_EQ(3u, got.size());
	for (unsigned i = 0; i < 3; ++i) {
		EXPECT_EQ(files[i].path, got[i].path);
		// Compared inside EXPECT_TRUE so that a mismatch does not print 70000 bytes.
		EXPECT_TRUE(files[i].data == got[i].data) << files[i].path;
	}
	EXPECT_EQ(0u, sd::mounted());
}

TEST_F(SaveData, a_save_asks_for_a_block_more_than_its_whole_blocks_and_never_fewer_than_320)
{
	// With blocks of 32768 bytes, 10485760 bytes are 320 blocks, and one more makes 321. Two files
	// of 200 blocks give 400 + 1 = 401. The 6 bytes of "tiny" stay far below the minimum and are
	// raised to 320.
	struct Case {
		const char* dir;
		std::vector<unsigned> sizes;
		sd::Blocks blocks;
	} cases[] = {
	    {"none", {}, 320},
	    {"tiny", {1, 2, 3}, 320},
	    {"tenmib", {10485760}, 321},
	    {"split", {32768 * 200, 32768 * 200}, 401},
	};
	for (const Case& c : cases) {
		std::vector<File> files;
		for (unsigned i = 0; i < c.sizes.size(); ++i)
			files.push_back({"f" + std::to_string(i), std::string(c.sizes[i], 'x')});
		ASSERT_EQ(Status::COMPLETED, save(c.dir, files)) << c.dir;
		EXPECT_EQ(c.blocks, stored_blocks(c.dir)) << c.dir;
	}
}

TEST_F(SaveData, a_save_beyond_the_quota_is_out_of_space_with_the_blocks_it_lacks)
{
	// The first save takes 320 of the 500 blocks and leaves 180; the second needs 320 and so lacks
	// 140.
	sd::set_quota_blocks(500);
	ASSERT_EQ(Status::COMPLETED, save("first", {{"a", "1"}}));

	IPS4SaveManager::SaveErrorResult error{};
	EXPECT_EQ(Status::ERROR, save("second", {{"a", "1"}}, &error));
	EXPECT_EQ(ErrorType::OUT_OF_SPACE, error.type);
	EXPECT_EQ(140u, error.required_blocks);
	// The refused save must not leave a slot behind.
	EXPECT_EQ(0u, stored_blocks("second"));

	// The dialog tells the player how many blocks to free.
	// The dialog goes to the user who started the program, not to the job's.
	platform::pad::virtual_pad::set_initial_user(7);
	// The dialog passes through INITIALIZED, RUNNING, FINISHED and NONE in this order. Closing is
	// allowed only while it runs; otherwise close_dialog asserts.
	m().initialize_dialog();
	EXPECT_EQ(dialog::STATUS_INITIALIZED, m().dialog_status());
	m().open_dialog(USER, false, SaveDataTitleId{}, dir_name("second"), static_cast<unsigned>(error.required_blocks));
	dialog::Opened opened{};
	ASSERT_TRUE(dialog::last_opened(&opened));
	EXPECT_EQ(8, opened.sys_msg_type);
	EXPECT_EQ(140u, opened.value);
	EXPECT_EQ(3, opened.mode);
	EXPECT_EQ(1, opened.disp_type);
	EXPECT_FALSE(opened.has_title_id);
	EXPECT_EQ(7, opened.user_id);
	EXPECT_STREQ("second", opened.dir_name.data);
	EXPECT_EQ(dialog::STATUS_RUNNING, m().dialog_update_status());
	m().close_dialog();
	EXPECT_EQ(dialog::STATUS_FINISHED, m().dialog_status());
	m().terminate_dialog();
	EXPECT_EQ(dialog::STATUS_NONE, m().dialog_status());
}

TEST_F(SaveData, failed_loads_say_why_and_keep_what_they_read)
{
	std::vector<File> got;
	ErrorType::Enum error = ErrorType::OTHER;
	// A slot that is not there is NOT_FOUND; a slot that is there but lacks something that was
	// asked for is BROKEN.
	EXPECT_EQ(Status::ERROR, load("nothing_here", {"a"}, got, &error));
	EXPECT_EQ(ErrorType::NOT_FOUND, error);

	ASSERT_EQ(Status::COMPLETED, save("slot1", {{"a", "alpha"}, {"c", "gamma"}}));
	EXPECT_EQ(Status::ERROR, load("slot1", {"a", "b", "c"}, got, &error));
	EXPECT_EQ(ErrorType::BROKEN, error);
	// All requested files are listed, even though the load failed at the second.
	ASSERT_EQ(3u, got.size());
	EXPECT_EQ("alpha", got[0].data);
	EXPECT_EQ("b", got[1].path);
	EXPECT_EQ("", got[1].data);
	EXPECT_EQ("c", got[2].path);
	// c was saved as "gamma" but comes back empty: the load stops at the first file it cannot
	// read.
	EXPECT_EQ("", got[2].data);
	EXPECT_EQ(0u, sd::mounted());

	// A save whose parameters are gone is broken.
	char files[1024];
	ASSERT_TRUE(sd::stored_files_directory(USER, nullptr, "slot1", files, sizeof(files)));
	std::filesystem::remove(std::filesystem::path(files).parent_path() / "param");
	EXPECT_EQ(Status::ERROR, load("slot1", {"a"}, got, &error));
	EXPECT_EQ(ErrorType::BROKEN, error);
}

TEST_F(SaveData, a_save_over_a_slot_without_readable_parameters_repairs_it_keeping_its_files)
{
	// The param file: removed, or replaced (at `at`, when not 0, patched) with `bytes`.
	struct Case {
		// remove takes the param file away. Otherwise an `at` of 0 replaces the whole file with
		// bytes, and another value overwrites only the bytes at that offset, leaving the file's
		// size and the rest as they were.
		const char* what;
		bool remove;
		std::string bytes;
		size_t at;
	} cases[] = {
	    {"missing", true, "", 0},
	    {"cut short", false, "KVSD", 0},
	    // Of the size the stand-in writes, without its mark.
	    {"not ours", false, std::string(1344, 'x'), 0},
	    // A size in blocks that no quota holds, which a sum of sizes would overflow with.
	    {"too large", false, std::string("\0\0\0\0\0\0\0\x40", 8), 8},
	};
	for (const Case& c : cases) {
		// Each case starts from a healthy slot of two files, since the case before it ends by
		// deleting the slot.
		ASSERT_EQ(Status::COMPLETED, save("slot1", {{"a", "alpha"}, {"b", "beta"}})) << c.what;
		char files[1024];
		ASSERT_TRUE(sd::stored_files_directory(USER, nullptr, "slot1", files, sizeof(files)));
		const std::filesystem::path param = std::filesystem::path(files).parent_path() / "param";
		if (c.remove) {
			std::filesystem::remove(param);
		} else {
			// "wb" truncates, so the file becomes exactly the given bytes; "r+b" keeps what lies
			// around the patch, so that only the size field is wrong.
			FILE* f = fopen(param.c_str(), c.at ? "r+b" : "wb");
			ASSERT_NE(nullptr, f);
			fseek(f, static_cast<long>(c.at), SEEK_SET);
			fwrite(c.bytes.data(), 1, c.bytes.size(), f);
			fclose(f);
		}
		std::vector<File> got;
		ErrorType::Enum error = ErrorType::OTHER;
		// Until a save repairs the slot, its files cannot be loaded, although they are still on
		// the disk.
		EXPECT_EQ(Status::ERROR, load("slot1", {"a"}, got, &error)) << c.what;
		EXPECT_EQ(ErrorType::BROKEN, error) << c.what;

		testing::internal::CaptureStderr();
		// Only b is written, so finding "alpha" in a afterwards proves that the repair kept the
		// old files.
		EXPECT_EQ(Status::COMPLETED, save("slot1", {{"b", "new"}})) << c.what;
		const std::string warned = testing::internal::GetCapturedStderr();
		EXPECT_NE(std::string::npos, warned.find("[SaveData] The save")) << c.what << ": " << warned;
		EXPECT_NE(std::string::npos, warned.find("no readable parameters")) << c.what << ": " << warned;

		ASSERT_EQ(Status::COMPLETED, load("slot1", {"a", "b"}, got)) << c.what;
		EXPECT_EQ("alpha", got[0].data) << c.what;
		EXPECT_EQ("new", got[1].data) << c.what;
		sd::Param stored{};
		ASSERT_TRUE(sd::stored_param(USER, nullptr, "slot1", &stored, nullptr)) << c.what;
		EXPECT_STREQ("Chapter 3", stored.title) << c.what;
		// The size is worked out anew; the oversized value from the damaged file must not be
		// carried over.
		EXPECT_EQ(320u, stored_blocks("slot1")) << c.what;

		// A second save has to be silent: a warning here would mean that the repair did not leave
		// readable parameters.
		testing::internal::CaptureStderr();
		EXPECT_EQ(Status::COMPLETED, save("slot1", {{"c", "gamma"}})) << c.what;
		EXPECT_EQ("", testing::internal::GetCapturedStderr()) << c.what;
		SaveDataTitleId none{};
		unsigned id = m().start(m().make_job(JobType::DELETE, USER, false, none, dir_name("slot1")));
		ASSERT_EQ(Status::COMPLETED, wait(id));
		m().free_job(id);
	}
}

TEST_F(SaveData, another_save_keeps_the_files_it_does_not_write_and_a_delete_removes_the_save)
{
	ASSERT_EQ(Status::COMPLETED, save("slot1", {{"a", "one"}, {"b", "two"}}));
	// Leaves a out, so its "one" must survive while b changes.
	ASSERT_EQ(Status::COMPLETED, save("slot1", {{"b", "three"}}));
	std::vector<File> got;
	ASSERT_EQ(Status::COMPLETED, load("slot1", {"a", "b"}, got));
	EXPECT_EQ("one", got[0].data);
	EXPECT_EQ("three", got[1].data);

	// Its parameters replace the kept save's, which it does not keep.
	SaveDataTitleId none{};
	PS4SaveManagerJob* job = m().make_job(JobType::SAVE, USER, false, none, dir_name("slot1"));
	m().set_info(job, "Chapter 4", "The tower", "", nullptr);
	m().save_file(job, "c", "four", 4);
	unsigned saved = m().start(job);
	ASSERT_EQ(Status::COMPLETED, wait(saved));
	m().free_job(saved);
	sd::Param param{};
	ASSERT_TRUE(sd::stored_param(USER, nullptr, "slot1", &param, nullptr));
	EXPECT_STREQ("Chapter 4", param.title);
	EXPECT_STREQ("The tower", param.sub_title);
	// An empty detail also replaces the old one: "Two hours in" from the earlier saves must not
	// show through.
	EXPECT_STREQ("", param.detail);
	ASSERT_EQ(Status::COMPLETED, load("slot1", {"a", "b", "c"}, got));
	EXPECT_EQ("one", got[0].data);
	EXPECT_EQ("four", got[2].data);

	unsigned id = m().start(m().make_job(JobType::DELETE, USER, false, none, dir_name("slot1")));
	EXPECT_EQ(Status::COMPLETED, wait(id));
	m().free_job(id);
	ErrorType::Enum error = ErrorType::OTHER;
	EXPECT_EQ(Status::ERROR, load("slot1", {"a"}, got, &error));
	EXPECT_EQ(ErrorType::NOT_FOUND, error);
}

// The save's directory, <root>/<user>/<title>/<dir>.
std::filesystem::path save_directory(const char* dir)
{
	char files[1024];
	if (!sd::stored_files_directory(USER, nullptr, dir, files, sizeof(files)))
		return {};
	// The platform names the save's "files" directory; its parent holds the parameters and the
	// icon as well.
	return std::filesystem::path(files).parent_path();
}

// Where the save `dir` is staged: <root>/<user>/<title>/.staging/<dir>.
std::filesystem::path staging_directory(const char* dir)
{
	const std::filesystem::path save = save_directory(dir);
	return save.parent_path() / ".staging" / save.filename();
}

// The regular files under the user's saves that lie outside the save `dir`:
// what a save left behind. The parameters of the bare tree a commit leaves
// where the save is staged, for the next save to write over, are not counted
// while that tree holds nothing else.
std::vector<std::string> files_outside(const char* dir)
{
	const std::filesystem::path save = save_directory(dir), staged = staging_directory(dir);
	std::vector<std::string> out;
	bool bare = true;
	// One entry besides param and files, at any depth, means the tree is not bare, and then its
	// param file is counted as left behind too.
	if (std::filesystem::exists(staged))
		for (const auto& e : std::filesystem::recursive_directory_iterator(staged))
			bare = bare && (e.path() == staged / "param" || e.path() == staged / "files");
	// The walk starts two levels above the save, at the user's directory, so leftovers under other
	// titles count as well. The slash after the save's path keeps a neighbour such as slot10 from
	// passing for a part of slot1.
	for (const auto& e : std::filesystem::recursive_directory_iterator(save.parent_path().parent_path()))
		if (e.is_regular_file() && e.path().string().rfind(save.string() + "/", 0) != 0 &&
		    !(bare && e.path() == staged / "param"))
			out.push_back(e.path().string());
	return out;
}

// user must point to a vector of strings that lives for as long as the hook is set.
void record_sync(const char* path, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(path); }

bool ends_with(const std::string& s, const std::string& end)
{
	// The length is compared first: for a shorter s the subtraction would wrap round to a huge
	// position.
	return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

TEST_F(SaveData, a_save_over_a_save_merges_their_directories_its_own_files_and_directories_winning)
{
	ASSERT_EQ(Status::COMPLETED, save("slot1", {{"world/north", "n"},
	                                            {"world/deep/a", "a"},
	                                            {"keep/x", "x"},
	                                            {"grid/cell", "c"},
	                                            {"tile", "t"}}));
	// A file where a directory was and a directory where a file was.
	ASSERT_EQ(Status::COMPLETED,
	          save("slot1", {{"world/south", "s"}, {"world/deep/b", "b"}, {"grid", "g"}, {"tile/part", "p"}}));
	std::vector<File> got;
	ASSERT_EQ(Status::COMPLETED,
	          load("slot1", {"world/north", "world/south", "world/deep/a", "world/deep/b", "keep/x", "grid", "tile/part"},
	               got));
	// In the order loaded: "g" is the file that replaced the directory grid, and "p" lies in the
	// directory that replaced the file tile.
	const char* expected[] = {"n", "s", "a", "b", "x", "g", "p"};
	for (unsigned i = 0; i < 7; ++i)
		EXPECT_EQ(expected[i], got[i].data) << got[i].path;
	ErrorType::Enum error = ErrorType::OTHER;
	// What lost is really gone: grid is a file now, so nothing can lie below it, and tile is a
	// directory, which cannot be loaded as a file.
	EXPECT_EQ(Status::ERROR, load("slot1", {"grid/cell"}, got, &error));
	EXPECT_EQ(Status::ERROR, load("slot1", {"tile"}, got, &error));
	EXPECT_EQ(ErrorType::BROKEN, error);
	// The old save, swapped out, is gone but for the bare tree it leaves to
	// stage the next save in.
	EXPECT_EQ(std::vector<std::string>{}, files_outside("slot1"));
}

TEST_F(SaveData, every_file_and_directory_a_save_publishes_is_synced_before_and_its_title_after)
{
	ASSERT_EQ(Status::COMPLETED, save("slot1", {{"a", "1"}, {"keep/x", "2"}, {"world/north", "3"}}));
	std::vector<std::string> synced;
	sd::set_sync_hook(&record_sync, &synced);
	// New files and directories, and the kept ones linked in from the old save.
	ASSERT_EQ(Status::COMPLETED, save("slot1", {{"b", "4"}, {"world/south", "5"}, {"new/deep/y", "6"}}));
	sd::set_sync_hook(nullptr, nullptr);

	const std::filesystem::path save = save_directory("slot1");
	ASSERT_FALSE(save.empty());
	// Synced where it was staged, which the rename then published.
	auto was_synced = [&](const std::string& below_save) {
		// A path counts when it ends like the entry but is not the published one:
		// .staging/slot1/files/a counts for /files/a, slot1/files/a does not. Syncing only after
		// the rename would therefore fail the test.
		for (const std::string& p : synced)
			if (ends_with(p, "/slot1" + below_save) && p != save.string() + below_save)
				return true;
		return false;
	};
	unsigned entries = 0;
	for (const auto& e : std::filesystem::recursive_directory_iterator(save)) {
		const std::string below = e.path().string().substr(save.string().size());
		EXPECT_TRUE(was_synced(below)) << below;
		++entries;
	}
	// param, files and a, b, keep, keep/x, world, world/north, world/south, new, new/deep, new/deep/y
	EXPECT_EQ(12u, entries);
	EXPECT_TRUE(was_synced("")) << "the save's directory";
	ASSERT_FALSE(synced.empty());
	// The rename changes an entry of the title's directory, so that directory is synced last;
	// without it a power loss could undo a save already reported as done.
	EXPECT_EQ(save.parent_path().string(), synced.back());
}

TEST_F(SaveData, what_a_crash_left_where_a_save_is_staged_is_not_saved)
{
	std::vector<std::string> synced;
	sd::set_sync_hook(&record_sync, &synced);
	ASSERT_EQ(Status::COMPLETED, save("slot1", {{"a", "1"}}));
	sd::set_sync_hook(nullptr, nullptr);
	// The parameters are synced where the save is staged.
	auto param = std::find_if(synced.begin(), synced.end(), [](const std::string& p) { return ends_with(p, "/param"); });
	ASSERT_NE(synced.end(), param);
	const std::filesystem::path staged = std::filesystem::path(*param).parent_path();
	// If staging happened in the slot itself, the torn file planted below would land in the
	// published save and the test would show nothing.
	ASSERT_NE(save_directory("slot1"), staged);

	// A crash in the middle of the next save leaves its staged files.
	std::filesystem::create_directories(staged / "files" / "half");
	// Stands for a file whose writing was cut off; its directory is not one that the next save
	// makes.
	FILE* f = fopen((staged / "files" / "half" / "written").c_str(), "wb");
	ASSERT_NE(nullptr, f);
	fputs("torn", f);
	fclose(f);
	// This save is staged where the torn file lies, so it has to clear the place first or publish
	// the file with its own.
	ASSERT_EQ(Status::COMPLETED, save("slot1", {{"b", "2"}}));
	std::vector<File> got;
	ASSERT_EQ(Status::COMPLETED, load("slot1", {"a", "b"}, got));
	EXPECT_EQ("1", got[0].data);
	EXPECT_EQ("2", got[1].data);
	EXPECT_EQ(Status::ERROR, load("slot1", {"half/written"}, got));
	EXPECT_EQ(std::vector<std::string>{}, files_outside("slot1"));
}

// A save through the platform's calls straight, with an icon when one is given.
void save_by_hand(const char* dir, const char* title, const std::vector<File>& files, const char* icon = nullptr)
{
	sd::DirName name{};
	// One byte less than the array is copied, so the zeroed last byte always ends the name.
	strncpy(name.data, dir, sizeof(name.data) - 1);
	sd::Mount m{};
	m.user_id = USER;
	m.dir_name = &name;
	m.blocks = 320;
	// The same mode serves a new slot and one that already holds a save.
	m.mount_mode = sd::MOUNT_MODE_RDWR | sd::MOUNT_MODE_CREATE;
	sd::MountResult result{};
	// An ASSERT in a helper returns only from the helper: the calling test goes on and fails at
	// its own checks.
	ASSERT_EQ(0, sd::mount(&m, &result));
	for (const File& f : files) {
		// No directories are made here, so paths must be plain file names.
		FILE* out = fopen((std::string(result.mount_point.data) + "/" + f.path).c_str(), "wb");
		ASSERT_NE(nullptr, out);
		fwrite(f.data.data(), 1, f.data.size(), out);
		fclose(out);
	}
	if (icon) {
		sd::Icon i{icon, strlen(icon), strlen(icon)};
		ASSERT_EQ(0, sd::save_icon(&result.mount_point, &i));
	}
	sd::Param param{};
	strncpy(param.title, title, sizeof(param.title) - 1);
	ASSERT_EQ(0, sd::set_param(&result.mount_point, sd::PARAM_TYPE_ALL, &param, sizeof(param)));
	// The save is published by the unmount; if that fails, the old save stays, as a later test
	// checks.
	ASSERT_EQ(0, sd::umount(&result.mount_point));
}

bool has(const std::vector<std::string>& paths, const std::filesystem::path& path)
{
	return std::find(paths.begin(), paths.end(), path.string()) != paths.end();
}

// Reads in binary, to the end. A file that cannot be opened gives an empty string, the same as an
// empty file.
std::string read_whole(const std::filesystem::path& path)
{
	std::string out;
	if (FILE* f = fopen(path.c_str(), "rb")) {
		char buffer[4096];
		for (size_t n; (n = fread(buffer, 1, sizeof(buffer), f)) > 0;)
			out.append(buffer, n);
		fclose(f);
	}
	return out;
}

TEST_F(SaveData, a_save_staged_in_the_bare_tree_the_last_one_left_syncs_what_it_changes)
{
	// The first save is renamed into place; the second swaps the first out
	// and leaves it bare where the third is staged.
	ASSERT_EQ(Status::COMPLETED, save("slot1", {{"a", "1"}, {"b", "2"}}));
	ASSERT_EQ(Status::COMPLETED, save("slot1", {{"b", "3"}}));
	const std::filesystem::path staged = staging_directory("slot1"), save_dir = save_directory("slot1");
	// The swapped-out save loses its files but keeps its param file and the empty "files"
	// directory.
	ASSERT_TRUE(std::filesystem::exists(staged / "files"));
	EXPECT_TRUE(std::filesystem::is_empty(staged / "files"));

	std::vector<std::string> synced;
	sd::set_sync_hook(&record_sync, &synced);
	// The same parameters: the bare tree holds them on the disk already.
	ASSERT_EQ(Status::COMPLETED, save("slot1", {{"a", "4"}}));
	EXPECT_TRUE(has(synced, staged / "files" / "a"));
	EXPECT_TRUE(has(synced, staged / "files" / "b")) << "linked in from the old save";
	EXPECT_TRUE(has(synced, staged / "files"));
	// The tree comes from the first save, whose info the helper set to the same texts, so the
	// param file needs no writing and no sync.
	EXPECT_FALSE(has(synced, staged / "param"));
	EXPECT_FALSE(has(synced, staged)) << "its entries are those the disk has";
	ASSERT_FALSE(synced.empty());
	EXPECT_EQ(save_dir.parent_path().string(), synced.back());
	std::vector<File> got;
	ASSERT_EQ(Status::COMPLETED, load("slot1", {"a", "b"}, got));
	EXPECT_EQ("4", got[0].data);
	EXPECT_EQ("3", got[1].data);
	sd::Param param{};
	ASSERT_TRUE(sd::stored_param(USER, nullptr, "slot1", &param, nullptr));
	EXPECT_STREQ("Chapter 3", param.title);

	// New parameters are written over the kept ones and synced.
	synced.clear();
	save_by_hand("slot1", "Chapter 4", {{"a", "5"}});
	EXPECT_TRUE(has(synced, staged / "param"));
	// The param file is overwritten in place: its content changes but not the directory's list of
	// entries, so only the file needs a sync.
	EXPECT_FALSE(has(synced, staged));
	ASSERT_TRUE(sd::stored_param(USER, nullptr, "slot1", &param, nullptr));
	EXPECT_STREQ("Chapter 4", param.title);

	// An icon is a new entry of the staged save's own directory.
	synced.clear();
	save_by_hand("slot1", "Chapter 4", {{"a", "6"}}, "icon one");
	EXPECT_TRUE(has(synced, staged));
	EXPECT_EQ("icon one", read_whole(save_dir / "icon.png"));
	// Kept from the old save, it is linked in: a new entry again. The old
	// save's icon, cleared from the bare tree, leaves no entry behind.
	synced.clear();
	save_by_hand("slot1", "Chapter 4", {{"a", "7"}});
	EXPECT_TRUE(has(synced, staged));
	EXPECT_EQ("icon one", read_whole(save_dir / "icon.png"));
	// The tree staged next is the save that had the icon a moment ago. Left there, the icon would
	// be an entry the next save did not make.
	EXPECT_FALSE(std::filesystem::exists(staged / "icon.png"));
	sd::set_sync_hook(nullptr, nullptr);
	ASSERT_EQ(Status::COMPLETED, load("slot1", {"a", "b"}, got));
	EXPECT_EQ("7", got[0].data);
	// b was last written by the second save, and every save since then has carried it along.
	EXPECT_EQ("3", got[1].data);
	EXPECT_EQ(std::vector<std::string>{}, files_outside("slot1"));
}

TEST_F(SaveData, a_bare_staging_tree_is_used_again_only_as_this_process_left_it)
{
	ASSERT_EQ(Status::COMPLETED, save("slot1", {{"a", "1"}}));
	ASSERT_EQ(Status::COMPLETED, save("slot1", {{"a", "2"}}));
	const std::filesystem::path staged = staging_directory("slot1");
	ASSERT_TRUE(std::filesystem::exists(staged / "param"));
	std::vector<std::string> synced;
	sd::set_sync_hook(&record_sync, &synced);

	// What a crash or anyone else left in it, or another process saving to
	// the slot (its param file written over, the tree still bare, the bytes
	// kept in memory here no longer what it holds): the tree is made anew.
	for (const char* left : {"files/torn", "stray", "param"}) {
		SCOPED_TRACE(left);
		// The planted param bytes have the same length as the real ones and the tree stays bare,
		// so only comparing the content can reveal the change.
		const std::string bytes = std::string(left) == "param" ? std::string(read_whole(staged / "param").size(), 'x')
		                                                        : std::string("torn");
		// "r+b" overwrites the param file without changing its length; the other two files do not
		// exist yet and are created.
		FILE* f = fopen((staged / left).c_str(), std::string(left) == "param" ? "r+b" : "wb");
		ASSERT_NE(nullptr, f);
		fwrite(bytes.data(), 1, bytes.size(), f);
		fclose(f);
		synced.clear();
		ASSERT_EQ(Status::COMPLETED, save("slot1", {{"b", "3"}}));
		// In a reused tree neither the param file nor the directory would be synced for unchanged
		// parameters, so these two syncs show that the tree was made anew.
		EXPECT_TRUE(has(synced, staged / "param"));
		EXPECT_TRUE(has(synced, staged));
		sd::Param param{};
		ASSERT_TRUE(sd::stored_param(USER, nullptr, "slot1", &param, nullptr));
		EXPECT_STREQ("Chapter 3", param.title);
		std::vector<File> got;
		EXPECT_EQ(Status::ERROR, load("slot1", {"torn"}, got));
		ASSERT_EQ(Status::COMPLETED, load("slot1", {"a", "b"}, got));
		// a comes from the published save through every round; b returns to "3" each time, after
		// the save at the end of the round before set it to "4".
		EXPECT_EQ("2", got[0].data);
		EXPECT_EQ("3", got[1].data);
		EXPECT_FALSE(std::filesystem::exists(save_directory("slot1") / "stray"));
		// Swapped out whole, the tree it was made in is bare again.
		ASSERT_EQ(Status::COMPLETED, save("slot1", {{"b", "4"}}));
	}

	// A bare tree this process did not leave may be what a killed one made
	// and never synced: a new process makes its first save's tree anew.
	ASSERT_TRUE(std::filesystem::exists(staged / "param"));
	save::shutdown_save();
	// Shutdown and reset together drop what the process remembers about the bare tree, while the
	// disk keeps it, as for a newly started program. The sync hook stays in place.
	sd::reset();
	sd::set_root(world.dir.c_str());
	save::setup_save(world.thread_manager(), resources);
	synced.clear();
	ASSERT_EQ(Status::COMPLETED, save("slot1", {{"b", "5"}}));
	EXPECT_TRUE(has(synced, staged));
	EXPECT_TRUE(has(synced, staged / "param"));
	sd::set_sync_hook(nullptr, nullptr);

	// A delete takes the bare tree, and the parameters it holds, with the save.
	ASSERT_EQ(Status::COMPLETED, save("slot1", {{"b", "6"}}));
	// The staged tree has to exist before the delete, or its absence afterwards would say nothing.
	ASSERT_TRUE(std::filesystem::exists(staged));
	SaveDataTitleId none{};
	unsigned id = m().start(m().make_job(JobType::DELETE, USER, false, none, dir_name("slot1")));
	EXPECT_EQ(Status::COMPLETED, wait(id));
	m().free_job(id);
	EXPECT_FALSE(std::filesystem::exists(staged));
	EXPECT_FALSE(std::filesystem::exists(save_directory("slot1")));
}

// A generation's save: two files and a title that all name it.
std::vector<File> generation_files(unsigned g)
{
	// The number is in both files, and save_generation puts it in the title too, so a mixture of
	// two generations cannot pass for a whole save.
	return {{"a", "gen " + std::to_string(g) + bytes_of(50000, g)}, {"dir/b", "gen " + std::to_string(g)}};
}

TEST_F(SaveData, a_process_killed_while_it_saves_leaves_the_old_save_or_the_new_one_whole)
{
	// A child started as a new process gets a directory of its own and finds the parent's here. It
	// is set only when absent, so that the child does not replace it with its own.
	if (!getenv("KV_SAVE_TEST_ROOT"))
		setenv("KV_SAVE_TEST_ROOT", world.dir.c_str(), 1);
	// Saves generation g in full, its title naming it; the status it ended with.
	auto save_generation = [this](unsigned g) {
		SaveDataTitleId none{};
		PS4SaveManagerJob* job = m().make_job(JobType::SAVE, USER, false, none, dir_name("slot1"));
		const std::string title = "gen " + std::to_string(g);
		m().set_info(job, title.c_str(), "", "", nullptr);
		const std::vector<File> files = generation_files(g);
		for (const File& f : files)
			m().save_file(job, f.path.c_str(), f.data.data(), static_cast<unsigned>(f.data.size()));
		unsigned id = m().start(job);
		Status::Enum s = wait(id);
		m().free_job(id);
		return s;
	};
	// Far above the generations a child reaches, which count from 1, so the parent's saves differ
	// from a child's.
	unsigned after = 1000;
	// The kill lands at a different point of a save each time, after the
	// first one is published: saves of this size take a few milliseconds.
	for (unsigned delay_us : {300u, 1100u, 2300u, 4700u, 9100u, 15700u}) {
		SCOPED_TRACE(delay_us);
		EXPECT_EXIT(
		    {
			    save::shutdown_save();
			    sd::set_root(getenv("KV_SAVE_TEST_ROOT"));
			    save::setup_save(world.thread_manager(), resources);
			    std::thread killer([delay_us] {
				    // In the first round this waits until a save is published, so there is one to
				    // fall back on. In later rounds the slot already holds the parent's save and
				    // the delay counts from the start of the thread.
				    while (!sd::stored_param(USER, nullptr, "slot1", nullptr, nullptr))
					    std::this_thread::sleep_for(std::chrono::microseconds(100));
				    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
				    raise(SIGKILL);
			    });
			    for (unsigned g = 1;; ++g)
				    save_generation(g);
		    },
		    testing::KilledBySignal(SIGKILL), "");
		// A child runs the test from the top to reach its own kill: the checks
		// of the kills before it are the parent's.
		if (testing::internal::InDeathTestChild())
			continue;
		sd::Param param{};
		ASSERT_TRUE(sd::stored_param(USER, nullptr, "slot1", &param, nullptr));
		// Skips "gen " and reads the number: "gen 17" gives 17. Text that is no number gives 0,
		// which the next check refuses, since generations start at 1.
		const unsigned g = static_cast<unsigned>(atoi(param.title + 4));
		ASSERT_GT(g, 0u) << param.title;
		std::vector<File> got;
		ASSERT_EQ(Status::COMPLETED, load("slot1", {"a", "dir/b"}, got));
		// The title says which generation is published, old or new; both files must then belong to
		// exactly that one.
		const std::vector<File> expected = generation_files(g);
		EXPECT_TRUE(expected[0].data == got[0].data) << param.title;
		EXPECT_EQ(expected[1].data, got[1].data);
		// The next save, in whatever the kill left where saves are staged.
		ASSERT_EQ(Status::COMPLETED, save_generation(++after));
		ASSERT_EQ(Status::COMPLETED, load("slot1", {"a", "dir/b"}, got));
		EXPECT_TRUE(generation_files(after)[0].data == got[0].data);
	}
	// Later tests in this process must not find the variable, or their children would work in this
	// test's directory.
	unsetenv("KV_SAVE_TEST_ROOT");
}

TEST_F(SaveData, saves_of_another_title_are_kept_apart)
{
	SaveDataTitleId other = title_id("ABCD12345");
	// The flag is true here, so the title id counts and the save goes under that title.
	PS4SaveManagerJob* job = m().make_job(JobType::SAVE, USER, true, other, dir_name("slot1"));
	m().set_info(job, "t", "s", "d", nullptr);
	m().save_file(job, "a", "theirs", 6);
	unsigned id = m().start(job);
	ASSERT_EQ(Status::COMPLETED, wait(id));
	m().free_job(id);

	std::vector<File> got;
	ErrorType::Enum error = ErrorType::OTHER;
	// The same slot name under the program's own title stays empty.
	EXPECT_EQ(Status::ERROR, load("slot1", {"a"}, got, &error));
	EXPECT_EQ(ErrorType::NOT_FOUND, error);
	EXPECT_TRUE(sd::stored_param(USER, "ABCD12345", "slot1", nullptr, nullptr));
}

TEST_F(SaveData, paths_and_names_that_would_leave_the_save_fail_the_job)
{
	ASSERT_EQ(Status::COMPLETED, save("slot1", {{"a", "kept"}}));
	// Climbing out at once, climbing out after a step down, an absolute path, the parent itself,
	// and no name at all.
	const char* bad_paths[] = {"../escape", "a/../../escape", "/tmp/escape", "..", ""};
	for (const char* p : bad_paths) {
		IPS4SaveManager::SaveErrorResult error{};
		// The good file comes before the bad one in the same job: "lost" must not reach the slot
		// even though its own path is fine.
		EXPECT_EQ(Status::ERROR, save("slot1", {{"a", "lost"}, {p, "x"}}, &error)) << p;
		EXPECT_EQ(ErrorType::OTHER, error.type);
		std::vector<File> got;
		EXPECT_EQ(Status::ERROR, load("slot1", {p}, got)) << p;
	}
	EXPECT_FALSE(std::filesystem::exists(world.dir / "escape"));
	std::vector<File> got;
	ASSERT_EQ(Status::COMPLETED, load("slot1", {"a"}, got));
	EXPECT_EQ("kept", got[0].data);

	// A directory name is a single plain component. One with a leading dot could meet .staging,
	// which lies beside the saves.
	const char* bad_dirs[] = {"..", "a/b", "", ".hidden", "a b"};
	for (const char* d : bad_dirs)
		EXPECT_EQ(Status::ERROR, save(d, {{"a", "x"}})) << d;
	SaveDataTitleId none{};
	// Taken literally, this delete would remove the directory above the saves instead of one save.
	unsigned id = m().start(m().make_job(JobType::DELETE, USER, false, none, dir_name("..")));
	EXPECT_EQ(Status::ERROR, wait(id));
	m().free_job(id);
	EXPECT_TRUE(std::filesystem::exists(world.dir.c_str()));
	EXPECT_EQ(0u, sd::mounted());

	// What the check takes: relative paths, directories included.
	EXPECT_TRUE(save_processing::is_save_file_path("a"));
	EXPECT_TRUE(save_processing::is_save_file_path("a/b/c.bin"));
	// Dots inside a name are allowed; only a whole component of ".." leads upwards.
	EXPECT_TRUE(save_processing::is_save_file_path("..a/b.."));
	EXPECT_FALSE(save_processing::is_save_file_path(nullptr));
}

// Both hooks ignore their arguments and fail each write they are asked about, so a save stops at
// its first one.
int full_disk(int, uint64_t, void*) { return platform::fs::ERROR_ENOSPC; }
int broken_disk(int, uint64_t, void*) { return platform::fs::ERROR_EIO; }

TEST_F(SaveData, a_write_that_fails_fails_the_save_and_leaves_the_data_it_had)
{
	ASSERT_EQ(Status::COMPLETED, save("slot1", {{"a", "before"}}));
	// Only a full disk is reported as OUT_OF_SPACE, which a player can act on by freeing blocks;
	// other write errors are OTHER.
	struct Case {
		platform::fs::WriteHook hook;
		ErrorType::Enum type;
	} cases[] = {{&full_disk, ErrorType::OUT_OF_SPACE}, {&broken_disk, ErrorType::OTHER}};
	for (const Case& c : cases) {
		platform::fs::set_write_hook(c.hook, nullptr);
		IPS4SaveManager::SaveErrorResult error{};
		EXPECT_EQ(Status::ERROR, save("slot1", {{"a", "after"}, {"b", "new"}}, &error));
		// The hook comes off before the checks, so that what follows runs on a working disk.
		platform::fs::set_write_hook(nullptr, nullptr);
		EXPECT_EQ(c.type, error.type);
		EXPECT_EQ(0u, sd::mounted());

		std::vector<File> got;
		ASSERT_EQ(Status::COMPLETED, load("slot1", {"a"}, got));
		EXPECT_EQ("before", got[0].data);
		// b belonged only to the failed save, so finding it would mean that part of that save was
		// published.
		EXPECT_EQ(Status::ERROR, load("slot1", {"b"}, got));
	}
}

TEST_F(SaveData, failed_platform_steps_fail_the_save_without_changing_it)
{
	ASSERT_EQ(Status::COMPLETED, save("slot1", {{"a", "before"}}));
	// Failures before, during and after the writing. The two mount cases show that the error type
	// follows the platform's code, not the step that failed.
	struct Case {
		const char* call;
		int code;
		ErrorType::Enum type;
	} cases[] = {
	    {"mount", sd::ERROR_BUSY, ErrorType::OTHER},
	    {"mount", sd::ERROR_NO_SPACE_FS, ErrorType::OUT_OF_SPACE},
	    {"set_param", sd::ERROR_INTERNAL, ErrorType::OTHER},
	    {"umount", sd::ERROR_INTERNAL, ErrorType::OTHER},
	};
	for (const Case& c : cases) {
		sd::inject_failure(c.call, c.code);
		IPS4SaveManager::SaveErrorResult error{};
		EXPECT_EQ(Status::ERROR, save("slot1", {{"a", "after"}}, &error)) << c.call;
		EXPECT_EQ(c.type, error.type) << c.call;
		sd::clear_injected_failures();
		// Drops whatever the failed step left in the platform, such as a mount that could not be
		// released. The reset also undoes the initialization from setup_save, so it is repeated
		// before the load.
		sd::reset();
		sd::InitParams params{700};
		sd::initialize(&params);
		std::vector<File> got;
		ASSERT_EQ(Status::COMPLETED, load("slot1", {"a"}, got)) << c.call;
		EXPECT_EQ("before", got[0].data) << c.call;
	}

	// An icon no resource supplies fails the save once it is mounted.
	unsigned id = start_save("slot1", {{"a", "after"}}, "icons/missing");
	EXPECT_EQ(Status::ERROR, wait(id));
	EXPECT_EQ(ErrorType::OTHER, m().save_error_result(id).type);
	m().free_job(id);
	// This failure comes after the mount, so the job has to release it on its way out.
	EXPECT_EQ(0u, sd::mounted());
	std::vector<File> got;
	ASSERT_EQ(Status::COMPLETED, load("slot1", {"a"}, got));
	EXPECT_EQ("before", got[0].data);
}

TEST_F(SaveDataThreaded, more_jobs_than_the_queue_holds_all_finish_in_order)
{
	std::vector<unsigned> ids;
	// All jobs are started before one is collected, and each writes its own number to the same
	// file.
	for (unsigned i = 0; i < 40; ++i)
		ids.push_back(start_save("slot1", {{"n", std::to_string(i)}}));
	for (unsigned id : ids) {
		EXPECT_EQ(Status::COMPLETED, wait(id));
		m().free_job(id);
	}
	std::vector<File> got;
	ASSERT_EQ(Status::COMPLETED, load("slot1", {"n"}, got));
	// The last job started must also be the last to write: another number would mean that jobs
	// overtook each other.
	EXPECT_EQ("39", got[0].data);
}

TEST_F(SaveData, data_saved_by_one_process_is_loaded_by_the_next)
{
	std::string big = bytes_of(200000, 9);
	// A child that starts the test program again runs this test from the top,
	// in a directory of its own: it is told this one.
	if (!getenv("KV_SAVE_TEST_ROOT"))
		setenv("KV_SAVE_TEST_ROOT", world.dir.c_str(), 1);
	// The child shuts its manager down before it exits, so the parent sees only what reached the
	// disk. exit() skips the fixture's destructor, so the child removes its own directory by hand,
	// unless that is the parent's, which holds the save loaded below.
	EXPECT_EXIT(
	    {
		    save::shutdown_save();
		    sd::set_root(getenv("KV_SAVE_TEST_ROOT"));
		    save::setup_save(world.thread_manager(), resources);
		    Status::Enum s = save("slot1", {{"big", big}, {"dir/small", "small"}});
		    save::shutdown_save();
		    if (sd::root() != world.dir.c_str())
			    std::filesystem::remove_all(world.dir.c_str());
		    exit(s == Status::COMPLETED ? 0 : 2);
	    },
	    testing::ExitedWithCode(0), "");
	unsetenv("KV_SAVE_TEST_ROOT");
	std::vector<File> got;
	ASSERT_EQ(Status::COMPLETED, load("slot1", {"big", "dir/small"}, got));
	// The bytes come from the same seed in both processes, so the parent can tell what the child
	// wrote.
	EXPECT_TRUE(big == got[0].data);
	EXPECT_EQ("small", got[1].data);
}

TEST_F(SaveDataDeathTest, misuse_is_an_assertion)
{
	SaveDataTitleId none{};
	PS4SaveManagerJob* s = m().make_job(JobType::SAVE, USER, false, none, dir_name("slot1"));
	PS4SaveManagerJob* l = m().make_job(JobType::LOAD, USER, false, none, dir_name("slot1"));
	// 127 characters and the terminator fill 128 bytes and are accepted; 128 characters are one
	// too many, as are 1024 for the detail.
	std::string title127(127, 't'), title128(128, 't'), detail1024(1024, 'd');
	m().set_info(s, title127.c_str(), "", "", nullptr);
	EXPECT_STREQ(title127.c_str(), s->save_data_param.title);
	EXPECT_EXIT(m().set_info(s, title128.c_str(), "", "", nullptr), testing::ExitedWithCode(1),
	            "strlen\\(title\\) < SCE_SAVE_DATA_TITLE_MAXSIZE\n\nTitle too long");
	EXPECT_EXIT(m().set_info(s, "", title128.c_str(), "", nullptr), testing::ExitedWithCode(1), "Subtitle too long");
	EXPECT_EXIT(m().set_info(s, "", "", detail1024.c_str(), nullptr), testing::ExitedWithCode(1), "Detail too long");
	EXPECT_EXIT(m().set_info(l, "", "", "", nullptr), testing::ExitedWithCode(1), "Can only set info for save job");
	EXPECT_EXIT(m().save_file(l, "a", "", 0), testing::ExitedWithCode(1), "Can only save file in save job");
	EXPECT_EXIT(m().load_file(s, "a"), testing::ExitedWithCode(1), "Can only load file in load job");
	// Fills both jobs to the limit in the parent, so that each child below adds the one file too
	// many. A path may be repeated, and each call counts.
	for (unsigned i = 0; i < MAX_FILES_IN_SAVE; ++i) {
		m().save_file(s, "a", "x", 1);
		m().load_file(l, "a");
	}
	EXPECT_EXIT(m().save_file(s, "a", "x", 1), testing::ExitedWithCode(1),
	            "job->num_files < MAX_FILES_IN_SAVE\n\nToo many save files in job");
	EXPECT_EXIT(m().load_file(l, "a"), testing::ExitedWithCode(1), "Too many load files in job");
	// No job has the id 99; unlike status(), which answers UNKNOWN, these calls assert on it.
	EXPECT_EXIT(m().save_error_result(99), testing::ExitedWithCode(1), "idx != UINT_MAX");
	EXPECT_EXIT(m().free_job(99), testing::ExitedWithCode(1), "idx != UINT_MAX");
	EXPECT_EXIT(m().close_dialog(), testing::ExitedWithCode(1), "SCE_COMMON_DIALOG_STATUS_RUNNING");
	EXPECT_EXIT(save::setup_save(world.thread_manager(), resources), testing::ExitedWithCode(1),
	            "manager == nullptr");
	// The two jobs made at the top are still there, although neither was started.
	EXPECT_EXIT(save::shutdown_save(), testing::ExitedWithCode(1), "All save jobs should be freed before shutting down.");
	// Freed by the ids a new manager gives out first; otherwise the shutdown in TearDown would
	// assert as well.
	m().free_job(1);
	m().free_job(2);
}

TEST_F(SaveDataDeathTest, a_running_job_cannot_be_freed_or_started_again)
{
	SaveDataTitleId none{};
	PS4SaveManagerJob* job = m().make_job(JobType::DELETE, USER, false, none, dir_name("slot1"));
	unsigned id = m().start(job);
	// Not collected yet, so still STARTED whatever the command thread did.
	EXPECT_EXIT(m().free_job(id), testing::ExitedWithCode(1), "You cannot free a job that hasn't finished");
	EXPECT_EXIT(m().start(job), testing::ExitedWithCode(1), "Cannot start job more than once.");
	// The delete ends in an error because there is no such save, but any end will do: the job only
	// has to be finished before it can be freed.
	wait(id);
	m().free_job(id);
}

TEST_F(SaveDataDeathTest, a_failed_set_up_step_is_an_assertion)
{
	// The fixture's manager has to go first, or setup_save would assert on it before it reached
	// the failing step.
	save::shutdown_save();
	EXPECT_EXIT(
	    {
		    platform::system::inject_failure("load_module", static_cast<int>(0x80020002u));
		    save::setup_save(world.thread_manager(), resources);
	    },
	    testing::ExitedWithCode(1), "res >= SCE_OK");
	// The failure injected above stayed in its child, so here the module loads and only the
	// initialization fails.
	EXPECT_EXIT(
	    {
		    sd::inject_failure("initialize", sd::ERROR_PARAMETER);
		    save::setup_save(world.thread_manager(), resources);
	    },
	    testing::ExitedWithCode(1), "res == 0");
}

}  // namespace
