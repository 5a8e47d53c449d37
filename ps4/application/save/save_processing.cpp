/*
 * Carries out one save, load or delete against the platform's save data library, blocking the
 * calling thread until it is done. Saving and loading check the paths, mount the save, use
 * ordinary file calls under the mount point and unmount again. Once a mount has succeeded, every
 * way out has to unmount; a save that fails midway discards its changes first. The job is the sole
 * channel for results: error_type keeps the OTHER it was made with unless a more specific cause is
 * recognised.
 */
#include "ps4/application/save/save_processing.h"

#include "foundation/collection/id_string.h"
#include "foundation/memory/arena_allocator.h"
#include "foundation/resource/resource_manager.h"
#include "platform/fs/fs.h"
#include "platform/save_data/save_data.h"
#include "ps4/application/save/save.h"

#include <cstring>

namespace kelvaron::save_processing {

namespace save_processing_internal {

namespace sd = platform::save_data;
namespace fs = platform::fs;
using ErrorType = IPS4SaveManager::SaveLoadErrorType;

// Floor for the size requested when mounting for a save, however little data there is.
constexpr uint64_t MIN_BLOCKS = 320;
// Where an icon's bytes begin in its resource; the size is read from the front of the same blob.
constexpr unsigned DATA_OFFSET = 16;
// Largest single read or write, 1 MiB: a file of 2.5 MiB goes through in at least three calls.
constexpr unsigned IO_CHUNK = 1u << 20;

enum class FileResult { OK, NO_SPACE, FAILED };

// Singles out a full disk, the one file error that callers turn into OUT_OF_SPACE.
FileResult result_of(int code) { return code == fs::ERROR_ENOSPC ? FileResult::NO_SPACE : FileResult::FAILED; }

// path joined to the mount point, or false when it does not fit.
bool join(const sd::MountPoint& mount_point, const char* path, size_t prefix, char* out, size_t size)
{
	// Bounded, so a mount point that fills its array without a terminator isn't read past its end.
	size_t mp = strnlen(mount_point.data, sizeof(mount_point.data));
	// prefix is how many characters of path to use, which lets make_tree join just the leading
	// directories.
	size_t n = prefix;
	// The extra two are the slash and the terminator: a 10-character mount point and "a/b" need 10
	// + 1 + 3 + 1 = 15 bytes.
	if (mp + 1 + n + 1 > size)
		return false;
	memcpy(out, mount_point.data, mp);
	out[mp] = '/';
	memcpy(out + mp + 1, path, n);
	out[mp + 1 + n] = 0;
	return true;
}

// Creates the directories named by the first length characters of path, parents first. For
// "a/b/c.dat" write_file passes length 3: i = 1 stops at the slash and makes "a", i = 3 reaches
// the end and makes "a/b".
FileResult make_tree(const sd::MountPoint& mount_point, const char* path, size_t length)
{
	char full[sd::MOUNT_POINT_DATA_MAXSIZE + 1024];
	for (size_t i = 1; i <= length; ++i) {
		if (i != length && path[i] != '/')
			continue;
		if (!join(mount_point, path, i, full, sizeof(full)))
			return FileResult::FAILED;
		// An existing directory is normal, left by an earlier file or an earlier save.
		if (fs::mkdir(full, 0755) != 0 && fs::last_error() != fs::ERROR_EEXIST)
			return result_of(fs::last_error());
	}
	return FileResult::OK;
}

// Every byte written, or why not.
FileResult write_file(const sd::MountPoint& mount_point, const char* path, const void* data, uint32_t size)
{
	if (const char* slash = strrchr(path, '/'))
		if (FileResult r = make_tree(mount_point, path, static_cast<size_t>(slash - path)); r != FileResult::OK)
			return r;
	char full[sd::MOUNT_POINT_DATA_MAXSIZE + 1024];
	if (!join(mount_point, path, strlen(path), full, sizeof(full)))
		return FileResult::FAILED;
	// Truncating matters when a file shrinks: otherwise the tail of the older contents would
	// remain.
	int fd = fs::open(full, fs::OPEN_WRITE_ONLY | fs::OPEN_CREATE | fs::OPEN_TRUNCATE, 0644);
	// open returns its error code as the negative descriptor, whereas mkdir and write leave theirs
	// in last_error.
	if (fd < 0)
		return result_of(fd);
	FileResult r = FileResult::OK;
	const char* p = static_cast<const char*>(data);
	uint32_t done = 0;
	// A write may take fewer bytes than asked, so each pass resumes at done. A return of 0 counts
	// as failure, or the loop would never end. With size 0 the file is simply left empty.
	while (done < size) {
		uint32_t n = size - done < IO_CHUNK ? size - done : IO_CHUNK;
		int64_t w = fs::write(fd, p + done, n);
		if (w <= 0) {
			r = w < 0 ? result_of(fs::last_error()) : FileResult::FAILED;
			break;
		}
		done += static_cast<uint32_t>(w);
	}
	// A failing close spoils an otherwise good write, but doesn't replace an earlier error such as
	// NO_SPACE.
	if (fs::close(fd) != 0 && r == FileResult::OK)
		r = FileResult::FAILED;
	return r;
}

// title_id_of and dir_name_of copy these records byte for byte, which requires equal sizes.
static_assert(sizeof(SaveDataTitleId) == sizeof(sd::TitleId));
static_assert(sizeof(SaveDataDirName) == sizeof(sd::DirName));
// save passes the job's record straight to set_param. 1328 is 128 + 128 + 1024 of text, 4 for
// user_param, 4 of padding, 8 for mtime and 32 reserved.
static_assert(sizeof(SaveDataParam) == sizeof(sd::Param) && sizeof(sd::Param) == 1328);

// The platform's records of a job's save, which the mount request points to.
struct Names {
	sd::TitleId title_id;
	sd::DirName dir_name;
};

// Fills what saving and loading share; the caller sets blocks and mount_mode. The request points
// into names, which must therefore live until the mount calls are over.
sd::Mount mount_request(const PS4SaveManagerJob& job, Names& names)
{
	names.title_id = title_id_of(job.title_id);
	names.dir_name = dir_name_of(job.dir_name);
	sd::Mount m;
	memset(&m, 0, sizeof(m));
	m.user_id = job.user_id;
	m.title_id = job.has_title_id ? &names.title_id : nullptr;
	m.dir_name = &names.dir_name;
	m.fingerprint = nullptr;
	return m;
}

// Rounds up by always adding a block: data of exactly 400 blocks asks for 401, while 10 blocks
// give 11, raised to 320.
uint64_t blocks_for(uint64_t size)
{
	uint64_t blocks = size / sd::BLOCK_SIZE + 1;
	return blocks > MIN_BLOCKS ? blocks : MIN_BLOCKS;
}

// The icon's bytes from its "data" resource; false when it cannot be had.
bool icon_bytes(const PS4SaveManagerJob& job, const void*& bytes, uint32_t& size)
{
	const IdString64 type("data");
	const IdString64 name(job.icon);
	if (!job.resource_manager || !job.resource_manager->can_get(type, name))
		return false;
	const char* blob = static_cast<const char*>(job.resource_manager->get_void_ptr(type, name));
	if (!blob)
		return false;
	memcpy(&size, blob, sizeof(size));
	// Points into the resource without copying, so the resource must stay loaded while the job
	// runs.
	bytes = blob + DATA_OFFSET;
	return true;
}

// Leaves the save as it was before this mount, then unmounts.
void abandon(const sd::MountPoint& mount_point)
{
	// Has to happen while the save is still mounted.
	sd::discard(&mount_point);
	sd::umount(&mount_point);
}

// Running out of space can surface as late as the unmount, so a save counts as successful only
// after this returns true.
bool unmount(PS4SaveManagerJob& job, const sd::MountPoint& mount_point)
{
	int r = sd::umount(&mount_point);
	if (r == sd::ERROR_NO_SPACE_FS)
		job.error_type = ErrorType::OUT_OF_SPACE;
	return r == 0;
}

}  // namespace save_processing_internal

using namespace save_processing_internal;

sd::TitleId title_id_of(const SaveDataTitleId& title_id)
{
	sd::TitleId t;
	memcpy(&t, &title_id, sizeof(t));
	return t;
}

sd::DirName dir_name_of(const SaveDataDirName& dir_name)
{
	sd::DirName d;
	memcpy(&d, &dir_name, sizeof(d));
	return d;
}

bool is_save_file_path(const char* path)
{
	if (!path || !path[0] || path[0] == '/')
		return false;
	// Compares whole parts: "a/../b" is refused at its second part, while "a..b/c" passes because
	// the dots are not a part by themselves.
	for (const char* part = path; *part;) {
		const char* end = strchr(part, '/');
		size_t n = end ? static_cast<size_t>(end - part) : strlen(part);
		if (n == 2 && part[0] == '.' && part[1] == '.')
			return false;
		if (!end)
			break;
		part = end + 1;
	}
	return true;
}

bool save(PS4SaveManagerJob& job)
{
	// Checked before mounting, so a bad path fails the job without touching the save.
	for (uint32_t i = 0; i < job.num_files; ++i)
		if (!is_save_file_path(job.file_paths[i]))
			return false;

	uint64_t size = 0;
	for (uint32_t i = 0; i < job.num_files; ++i)
		size += job.file_sizes[i];
	// reserved_size is a lower bound on the data size, not an addition to it.
	if (size < job.reserved_size)
		size = job.reserved_size;

	Names names;
	sd::Mount m = mount_request(job, names);
	m.blocks = blocks_for(size);
	m.mount_mode = sd::MOUNT_MODE_RDWR;
	sd::MountResult result;
	memset(&result, 0, sizeof(result));
	int r = sd::mount(&m, &result);
	// An existing save is opened as it is; creation is requested only after the platform reports
	// there is none.
	if (r == sd::ERROR_NOT_FOUND) {
		m.mount_mode |= sd::MOUNT_MODE_CREATE;
		r = sd::mount(&m, &result);
	}
	if (r == sd::ERROR_NO_SPACE || r == sd::ERROR_NO_SPACE_FS) {
		job.error_type = ErrorType::OUT_OF_SPACE;
		job.required_blocks = result.required_blocks;
		return false;
	}
	if (r != 0)
		return false;
	const sd::MountPoint& mount_point = result.mount_point;

	if (job.icon) {
		const void* bytes = nullptr;
		uint32_t count = 0;
		if (!icon_bytes(job, bytes, count)) {
			abandon(mount_point);
			return false;
		}
		sd::Icon icon;
		memset(&icon, 0, sizeof(icon));
		icon.buf = bytes;
		icon.buf_size = count;
		icon.data_size = count;
		if (sd::save_icon(&mount_point, &icon) != 0) {
			abandon(mount_point);
			return false;
		}
	}
	// If set_info was never called the record is still zeroed, so the texts are written empty.
	if (sd::set_param(&mount_point, sd::PARAM_TYPE_ALL, &job.save_data_param, sizeof(job.save_data_param)) != 0) {
		abandon(mount_point);
		return false;
	}
	// Files already in the save that the job doesn't name are left alone. If a path appears twice,
	// the later entry overwrites the earlier.
	for (uint32_t i = 0; i < job.num_files; ++i) {
		FileResult w = write_file(mount_point, job.file_paths[i], job.file_data[i], job.file_sizes[i]);
		if (w != FileResult::OK) {
			if (w == FileResult::NO_SPACE)
				job.error_type = ErrorType::OUT_OF_SPACE;
			abandon(mount_point);
			return false;
		}
	}
	return unmount(job, mount_point);
}

bool load(PS4SaveManagerJob& job)
{
	for (uint32_t i = 0; i < job.num_files; ++i)
		if (!is_save_file_path(job.file_paths[i]))
			return false;

	Names names;
	sd::Mount m = mount_request(job, names);
	m.blocks = 0;
	m.mount_mode = sd::MOUNT_MODE_RDONLY;
	sd::MountResult result;
	memset(&result, 0, sizeof(result));
	int r = sd::mount(&m, &result);
	if (r < 0) {
		if (r == sd::ERROR_NOT_FOUND)
			job.error_type = ErrorType::NOT_FOUND;
		else if (r == sd::ERROR_BROKEN)
			job.error_type = ErrorType::BROKEN;
		return false;
	}
	const sd::MountPoint& mount_point = result.mount_point;

	for (uint32_t i = 0; i < job.num_files; ++i) {
		char full[sd::MOUNT_POINT_DATA_MAXSIZE + 1024];
		fs::Stat st;
		// A missing file, a directory and a size beyond 32 bits are all reported as BROKEN.
		if (!join(mount_point, job.file_paths[i], strlen(job.file_paths[i]), full, sizeof(full)) ||
		    fs::stat(full, &st) != 0 || (st.mode & fs::MODE_TYPE_MASK) != fs::MODE_REGULAR ||
		    st.size > static_cast<int64_t>(UINT32_MAX)) {
			job.error_type = ErrorType::BROKEN;
			sd::umount(&mount_point);
			return false;
		}
		int fd = fs::open(full, fs::OPEN_READ_ONLY, 0);
		if (fd < 0) {
			sd::umount(&mount_point);
			return false;
		}
		uint32_t size = static_cast<uint32_t>(st.size);
		// Taken from the job's arena, so the data lasts until the job is freed. An empty file gets
		// a non-null buffer, which tells it apart from one that wasn't reached.
		char* buffer = static_cast<char*>(job.arena->allocate(size ? size : 1, 16));
		uint32_t done = 0;
		while (done < size) {
			uint32_t n = size - done < IO_CHUNK ? size - done : IO_CHUNK;
			int64_t got = fs::read(fd, buffer + done, n);
			// End of file and a read error both stop here; the comparison of done with size then
			// rejects the file.
			if (got <= 0)
				break;
			done += static_cast<uint32_t>(got);
		}
		fs::close(fd);
		// A file that changed size under us is not what the save held.
		if (done != size) {
			job.error_type = ErrorType::BROKEN;
			sd::umount(&mount_point);
			return false;
		}
		job.file_sizes[i] = size;
		job.file_data[i] = buffer;
	}
	// A failed unmount makes the job an ERROR even though its files have been read.
	return sd::umount(&mount_point) == 0;
}

// Works without a mount. Any non-zero result fails the job, with error_type left at OTHER.
bool remove(PS4SaveManagerJob& job)
{
	sd::TitleId title = title_id_of(job.title_id);
	sd::DirName dir = dir_name_of(job.dir_name);
	sd::Delete d;
	memset(&d, 0, sizeof(d));
	d.user_id = job.user_id;
	d.dir_name = &dir;
	d.title_id = job.has_title_id ? &title : nullptr;
	return sd::delete_data(&d) == 0;
}

}  // namespace kelvaron::save_processing
