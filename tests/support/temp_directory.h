#pragma once
// A fresh directory under the system's temporary folder for one test, removed
// with everything in it when the test ends, plus small file helpers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
		    : std::string("kv_io_");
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

private:
	static std::string child_prefix(long parent_pid)
	{
		return "kv_io_child_" + std::to_string(parent_pid) + "_";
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
// theirs behind; the parent sweeps them once more after its last test.
class ChildDirectorySweep : public ::testing::Environment {
public:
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
