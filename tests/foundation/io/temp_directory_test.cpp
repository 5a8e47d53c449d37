// The test directories of programs that ended without unwinding are removed
// by a later program; those of live programs, and names of any other shape,
// are left alone.

#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace kelvaron::io_test {

namespace temp_directory_test {

// The pid of a process that has ended and been reaped.
long gone_pid()
{
	const pid_t child = fork();
	if (child == 0)
		_exit(0);
	int status = 0;
	waitpid(child, &status, 0);
	return static_cast<long>(child);
}

}  // namespace temp_directory_test

TEST(TempDirectory, DirectoriesOfProgramsThatAreGoneAreRemoved)
{
	TempDirectory where;
	ASSERT_NE('\0', where.c_str()[0]);
	const std::string gone = std::to_string(temp_directory_test::gone_pid());
	const std::string live = std::to_string(static_cast<long>(getpid()));
	const std::string removed[] = {"kv_io_" + gone + "_a1b2c3", "kv_io_child_" + gone + "_x9y8z7"};
	const std::string kept[] = {"kv_io_" + live + "_a1b2c3", "kv_io_child_" + live + "_x9y8z7", "kv_io_Ab12Cd",
	                            "kv_io_" + gone + "x", "other_" + gone + "_a1b2c3"};
	for (const std::string& name : removed)
		ASSERT_TRUE(std::filesystem::create_directories(where / (name + "/loose")));
	for (const std::string& name : kept)
		ASSERT_TRUE(std::filesystem::create_directory(where / name));
	write_file(where / (removed[0] + "/loose/settings.ini"), "boot_package = \"boot\"\n");

	TempDirectory::remove_orphans(where.c_str());
	for (const std::string& name : removed)
		EXPECT_FALSE(std::filesystem::exists(where / name)) << name;
	for (const std::string& name : kept)
		EXPECT_TRUE(std::filesystem::exists(where / name)) << name;
}

}  // namespace kelvaron::io_test
