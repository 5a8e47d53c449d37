// The param file of a save as the save data stand-in keeps it on disk (a file
// the player's machine holds and anyone can change): any bytes give a save
// that mounts for reading with its parameters, or is broken; the quota counts
// it without overflowing; and a save written over it mounts, stores, and then
// reads back whole, the files it had kept. With its first byte odd the input
// edits a param file the stand-in wrote itself; the same bytes choose the
// sizes and parameters of the saves made over it.

#include "fuzz/fuzz_support.h"
#include "platform/save_data/save_data.h"
#include "tools/datagen/bytes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace sd = platform::save_data;

namespace {

constexpr sd::UserId USER = 1;
const std::string KEPT = "what the save held";

std::string root;

std::string save_path(const char* dir) { return root + "/" + std::to_string(USER) + "/_own/" + dir; }

sd::DirName dir_name(const char* dir)
{
	sd::DirName d{};
	snprintf(d.data, sizeof(d.data), "%s", dir);
	return d;
}

// Mounts the save; the result, and the mount point in `at`.
int mount(const char* dir, uint32_t mode, sd::Blocks blocks, std::string& at, sd::MountResult& result)
{
	const sd::DirName d = dir_name(dir);
	sd::Mount m{};
	m.user_id = USER;
	m.dir_name = &d;
	m.blocks = blocks;
	m.mount_mode = mode;
	const int r = sd::mount(&m, &result);
	at = r == 0 ? result.mount_point.data : "";
	return r;
}

std::string read_text(const std::string& path)
{
	const std::vector<uint8_t> b = kelvaron::fuzz::read_whole_file(path);
	return std::string(b.begin(), b.end());
}

bool write_text(const std::string& path, const std::string& text)
{
	return datagen::write_file(path, datagen::Bytes(text.begin(), text.end()));
}

// A save with one file and its parameters, as the stand-in writes it; its param file.
const std::vector<uint8_t>& written_param()
{
	static const std::vector<uint8_t> param = [] {
		std::string at;
		sd::MountResult result{};
		if (mount("slot", sd::MOUNT_MODE_RDWR | sd::MOUNT_MODE_CREATE, 320, at, result) != 0)
			abort();
		sd::Param p{};
		snprintf(p.title, sizeof(p.title), "Chapter 3");
		snprintf(p.detail, sizeof(p.detail), "Two hours in");
		const sd::MountPoint mp = result.mount_point;
		if (sd::set_param(&mp, sd::PARAM_TYPE_ALL, &p, sizeof(p)) != 0 || !write_text(at + "/kept", KEPT) ||
		    sd::umount(&mp) != 0)
			abort();
		return kelvaron::fuzz::read_whole_file(save_path("slot") + "/param");
	}();
	return param;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	root = kelvaron::fuzz::scratch_directory("save_param");
	sd::set_root(root.c_str());
	// The written file as it is, a byte of it, and edits of its magic,
	// version and sizes: small, past the quota, past any save.
	kelvaron::fuzz::write_seeds(*argc, *argv,
	                            {{1}, {0}, {3, 8, 0, 0xff}, {3, 0, 0, 0}, {3, 4, 0, 2}, {3, 9, 0, 0x40},
	                             {3, 12, 0, 1}, {3, 13, 0, 1}, {3, 30, 0, 0}, {1, 5}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	sd::InitParams params{700};
	sd::initialize(&params);
	const std::vector<uint8_t>& written = written_param();
	// The save as it was written, its param file replaced by the input's.
	std::error_code ec;
	std::filesystem::remove_all(root + "/" + std::to_string(USER), ec);
	if (!write_text(save_path("slot") + "/files/kept", KEPT) ||
	    !datagen::write_file(save_path("slot") + "/param", kelvaron::fuzz::edited_or_raw(data, size, written)))
		abort();
	kelvaron::fuzz::ByteChoices in(data, size);

	sd::Param stored{};
	sd::Blocks blocks = 0;
	const bool readable = sd::stored_param(USER, nullptr, "slot", &stored, &blocks);
	std::string at;
	sd::MountResult result{};
	const int read = mount("slot", sd::MOUNT_MODE_RDONLY, 0, at, result);
	if (read != (readable ? 0 : sd::ERROR_BROKEN))
		abort();
	if (read == 0 && (read_text(at + "/kept") != KEPT || sd::umount(&result.mount_point) != 0))
		abort();

	// Another save of the user counts this one against the quota.
	const sd::Blocks used = readable ? blocks : 0;
	const sd::Blocks other = 1 + in.next();
	const int counted = mount("other", sd::MOUNT_MODE_RDWR | sd::MOUNT_MODE_CREATE, other, at, result);
	if (used + other <= sd::DEFAULT_QUOTA_BLOCKS) {
		if (counted != 0 || sd::discard(&result.mount_point) != 0 || sd::umount(&result.mount_point) != 0)
			abort();
	} else if (counted != sd::ERROR_NO_SPACE || result.required_blocks != used + other - sd::DEFAULT_QUOTA_BLOCKS) {
		abort();
	}

	// A save over it stores and reads back whole, keeping the file it had.
	const sd::Blocks asked = 320 + in.next(4000);
	const int written_over = mount("slot", sd::MOUNT_MODE_RDWR, asked, at, result);
	if (used > sd::DEFAULT_QUOTA_BLOCKS) {
		if (written_over != sd::ERROR_NO_SPACE)
			abort();
	} else {
		sd::Param p{};
		snprintf(p.title, sizeof(p.title), "save %u", in.next());
		const sd::MountPoint mp = result.mount_point;
		if (written_over != 0 || sd::set_param(&mp, sd::PARAM_TYPE_ALL, &p, sizeof(p)) != 0 ||
		    !write_text(at + "/new", "new") || sd::umount(&mp) != 0)
			abort();
		if (!sd::stored_param(USER, nullptr, "slot", &stored, &blocks) || strcmp(stored.title, p.title) != 0 ||
		    blocks < asked || mount("slot", sd::MOUNT_MODE_RDONLY, 0, at, result) != 0 ||
		    read_text(at + "/kept") != KEPT || read_text(at + "/new") != "new" || sd::umount(&result.mount_point) != 0)
			abort();
	}
	sd::reset();
	return 0;
}
