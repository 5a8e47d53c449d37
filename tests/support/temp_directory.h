#pragma once
// A fresh directory under the system's temporary folder for one test, removed
// with everything in it when the test ends, plus small file helpers.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kelvaron::io_test {

class TempDirectory {
public:
	TempDirectory()
	{
		// A death test's child runs the test again from its start and dies
		// before any destructor, so its directories carry the parent's pid
		// and the parent removes them.
		const std::string prefix = ::testing::internal::InDeathTestChild()
		    ? child_prefix(static_cast<long>(getppid()))
		    : own_prefix(static_cast<long>(getpid()));
		std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
		std::vector<char> buf(pattern.begin(), pattern.end());
		buf.push_back(0);
		char* made = mkdtemp(buf.data());
		if (made)
			_path = made;
	}
	~TempDirectory()
	{
		std::error_code ec;
		if (!_path.empty())
			std::filesystem::remove_all(_path, ec);
		if (!::testing::internal::InDeathTestChild())
			remove_children_of(static_cast<long>(getpid()));
	}
	const char* c_str() const { return _path.c_str(); }
	std::string operator/(const std::string& name) const { return _path + "/" + name; }

	// A test program that ends without unwinding (an engine assertion, a
	// sanitizer's report, a timeout's kill) cannot remove its directories: the
	// next test program removes those in `where` whose process is gone.
	static void remove_orphans(const std::filesystem::path& where)
	{
		std::error_code ec;
		std::filesystem::directory_iterator it(where, ec);
		for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
			const long pid = owner(it->path().filename().string());
			if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
				std::error_code ignored;
				std::filesystem::remove_all(it->path(), ignored);
			}
		}
	}

private:
	static std::string own_prefix(long pid) { return "kv_io_" + std::to_string(pid) + "_"; }
	static std::string child_prefix(long parent_pid)
	{
		return "kv_io_child_" + std::to_string(parent_pid) + "_";
	}

	// The process named by a directory of ours, or 0 for any other name.
	static long owner(const std::string& name)
	{
		size_t at = 0;
		for (const char* prefix : {"kv_io_child_", "kv_io_"}) {
			const size_t n = strlen(prefix);
			if (name.compare(0, n, prefix) == 0) {
				at = n;
				break;
			}
		}
		if (at == 0)
			return 0;
		long pid = 0;
		size_t i = at;
		for (; i < name.size() && i - at < 10 && name[i] >= '0' && name[i] <= '9'; ++i)
			pid = pid * 10 + (name[i] - '0');
		return i > at && i < name.size() && name[i] == '_' ? pid : 0;
	}

	static void remove_children_of(long pid)
	{
		const std::string prefix = child_prefix(pid);
		std::error_code ec;
		std::filesystem::directory_iterator it(std::filesystem::temp_directory_path(), ec);
		for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
			if (it->path().filename().string().rfind(prefix, 0) == 0) {
				std::error_code ignored;
				std::filesystem::remove_all(it->path(), ignored);
			}
		}
	}

	std::string _path;

	friend class ChildDirectorySweep;
};

// Death-test children of a test that holds no directory of its own would leave
// theirs behind; the parent sweeps them once more after its last test. Before
// its first, it removes what programs that are gone left.
class ChildDirectorySweep : public ::testing::Environment {
public:
	void SetUp() override
	{
		std::error_code ec;
		const std::filesystem::path where = std::filesystem::temp_directory_path(ec);
		if (!ec)
			TempDirectory::remove_orphans(where);
	}
	void TearDown() override
	{
		if (!::testing::internal::InDeathTestChild())
			TempDirectory::remove_children_of(static_cast<long>(getpid()));
	}
};
inline ::testing::Environment* const child_directory_sweep =
    ::testing::AddGlobalTestEnvironment(new ChildDirectorySweep);

inline void write_file(const std::string& path, const std::string& bytes)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path)
{
	std::ifstream f(path, std::ios::binary);
	return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// n bytes whose value at position i is a function of i, so any misplaced byte shows.
inline std::string pattern_bytes(size_t n)
{
	std::string s(n, 0);
	for (size_t i = 0; i < n; ++i)
		s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
	return s;
}

}  // namespace kelvaron::io_test
