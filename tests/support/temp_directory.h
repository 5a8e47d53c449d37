#pragma once
// A fresh directory under the system's temporary folder for one test, removed
// with everything in it when the test ends, plus small file helpers.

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
		std::string pattern = (std::filesystem::temp_directory_path() / "kv_io_XXXXXX").string();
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
	}
	const char* c_str() const { return _path.c_str(); }
	std::string operator/(const std::string& name) const { return _path + "/" + name; }

private:
	std::string _path;
};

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
