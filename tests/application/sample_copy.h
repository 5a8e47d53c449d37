#pragma once
// A copy of the shipped sample game's sources, for tests that change them as
// a user would while the sample runs.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kelvaron::test {

// The sample's sources copied to `to`, set to run until it is told to quit;
// false when the sample's settings no longer name the frame count to change.
inline bool copy_sample_running_on(const std::filesystem::path& to)
{
	namespace fs = std::filesystem;
	fs::copy(KV_SAMPLE_SOURCE_DIR, to, fs::copy_options::recursive);
	const fs::path path = to / "settings.ini";
	std::ifstream in(path, std::ios::binary);
	std::string settings((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	in.close();
	const std::string sixty = "frames = 60";
	const size_t at = settings.find(sixty);
	if (at == std::string::npos)
		return false;
	settings.replace(at, sixty.size(), "frames = 100000000");
	std::ofstream(path, std::ios::binary | std::ios::trunc) << settings;
	return true;
}

}  // namespace kelvaron::test
