#include "platform/save_data/save_data.h"

#include "platform/fault/injected_failure.h"
#include "platform/kernel/local_data.h"
#include "platform/kernel/system_allocator.h"
#include "platform/save_data/save_data_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::save_data {

namespace save_data_internal {

using save_data_files::Status;

constexpr char OWN_TITLE[] = "_own";
constexpr char FILES[] = "files";
constexpr char PARAM_FILE[] = "param";
constexpr char ICON_FILE[] = "icon.png";
constexpr char STAGING[] = ".staging";
constexpr uint32_t PARAM_MAGIC = 0x4453564bu;  // "KVSD"
constexpr uint32_t PARAM_VERSION = 1;
// Far above any quota, far below where a sum of saves overflows.
constexpr Blocks MAX_SAVE_BLOCKS = Blocks(1) << 40;

// What the param file holds: a header, then the parameters.
struct StoredParam {
	uint32_t magic;
	uint32_t version;
	Blocks blocks;
	Param param;
};

struct Slot {
	bool used = false;
	bool writable = false;
	bool discarded = false;
	SystemString save;
	SystemString staging;
	SystemString mount_point;
	// A writable mount's parameters, written into the staging directory when
	// the save is committed: set_param changes them without a read or a write.
	StoredParam param{};
	// Whether the staging path may still hold a directory to remove: not once
	// a commit has published it, or left the old save it was swapped with bare.
	bool staged = false;
	// Whether the staging directory is the bare tree an earlier commit left,
	// its own entries on the disk; save_icon adds one.
	bool staging_kept = false;
	bool icon_written = false;
	// What the param file of the kept tree holds, when that is known.
	bool kept_param_known = false;
	StoredParam kept_param{};
	// What the stored save's param file held at the mount, when it was
	// readable: the bare tree it becomes after a commit keeps it.
	bool old_param_known = false;
	StoredParam old_param{};
};

std::mutex _lock;
fault::InjectedFailure _failures;
bool _initialized = false;
SystemString _root;
Blocks _quota = DEFAULT_QUOTA_BLOCKS;
Slot _slots[MOUNT_MAX];
// A staging directory a commit of this process left bare, after a sync of
// every entry it keeps; what its param file holds when that is known, and
// that file as it was then.
struct BareStaging {
	SystemString path;
	bool param_known;
	StoredParam param;
	save_data_files::FileIdentity param_file;
};
// Only these are written into again: one found on the disk may be what a
// killed process made and never synced.
SystemVector<BareStaging> _bare_staging;

// Whether the staging path holds the bare tree this process left there, as
// it left it, forgetting it: the caller writes into it or removes it. `slot`
// gets what its param file holds.
bool take_bare_staging(const SystemString& staging, Slot* slot = nullptr)
{
	for (size_t i = 0; i < _bare_staging.size(); ++i) {
		BareStaging& b = _bare_staging[i];
		if (b.path != staging)
			continue;
		// Another process saving to the same slot since would have changed
		// the tree or its param file.
		save_data_files::FileIdentity now{};
		const bool same = save_data_files::is_bare_tree(staging.c_str(), FILES, PARAM_FILE) &&
		                  save_data_files::file_identity((staging + "/" + PARAM_FILE).c_str(), now) &&
		                  now == b.param_file;
		if (same && slot) {
			slot->kept_param_known = b.param_known;
			slot->kept_param = b.param;
		}
		b = std::move(_bare_staging.back());
		_bare_staging.pop_back();
		return same;
	}
	return false;
}

int injected(const char* call) { return _failures.take(call); }

int error_of(Status s)
{
	switch (s) {
	case Status::OK: return 0;
	case Status::NO_SPACE: return ERROR_NO_SPACE_FS;
	default: return ERROR_INTERNAL;
	}
}

bool name_char(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The characters of a fixed-size name up to its terminator or its end; false
// when it is empty or holds anything a directory name could escape with.
bool read_name(const char* data, size_t size, bool alphanumeric_only, SystemString& out)
{
	out.clear();
	for (size_t i = 0; i < size && data[i]; ++i) {
		char c = data[i];
		if (!name_char(c) || (alphanumeric_only && (c == '_' || c == '-')))
			return false;
		out.push_back(c);
	}
	return !out.empty();
}

SystemString root_locked() { return _root.empty() ? default_local_data_directory("save_data") : _root; }

SystemString user_directory(UserId user)
{
	char u[16];
	snprintf(u, sizeof(u), "%d", static_cast<int>(user));
	return root_locked() + "/" + u;
}

// The save's directory and its title's; false for names that are not valid.
bool save_path(UserId user, const TitleId* title_id, const DirName* dir_name, SystemString& title_dir,
               SystemString& save)
{
	SystemString title, dir;
	if (title_id) {
		if (!read_name(title_id->data, sizeof(title_id->data), true, title))
			return false;
	} else {
		title = OWN_TITLE;
	}
	if (!dir_name || !read_name(dir_name->data, sizeof(dir_name->data), false, dir))
		return false;
	title_dir = user_directory(user) + "/" + title;
	save = title_dir + "/" + dir;
	return true;
}

SystemString staging_path(const SystemString& title_dir, const SystemString& save)
{
	return title_dir + "/" + STAGING + save.substr(title_dir.size());
}

bool read_param(const SystemString& save, StoredParam& out)
{
	SystemBytes bytes;
	if (save_data_files::read_file((save + "/" + PARAM_FILE).c_str(), bytes, sizeof(StoredParam) + 1) != Status::OK)
		return false;
	if (bytes.size() != sizeof(StoredParam))
		return false;
	memcpy(&out, bytes.data(), sizeof(out));
	// No save is larger than any quota can hold: a size past that is no size we wrote.
	return out.magic == PARAM_MAGIC && out.version == PARAM_VERSION && out.blocks <= MAX_SAVE_BLOCKS;
}

Status write_param(const SystemString& dir, const StoredParam& p)
{
	// Synced with the rest of the save.
	return save_data_files::write_file((dir + "/" + PARAM_FILE).c_str(), &p, sizeof(p), false);
}

// The slot's parameters into its staging directory. The param file of a bare
// tree an earlier commit left is on the disk: left as it is when it holds them
// already (`synced` says so), else written over in place.
Status write_staged_param(const Slot& s, bool& synced)
{
	synced = false;
	if (!s.staging_kept || !s.kept_param_known)
		return write_param(s.staging, s.param);
	if (memcmp(&s.kept_param, &s.param, sizeof(s.param)) == 0) {
		synced = true;
		return Status::OK;
	}
	return save_data_files::overwrite_file((s.staging + "/" + PARAM_FILE).c_str(), &s.param, sizeof(s.param));
}

// The blocks of the user's saves, but for the one at `except`.
Blocks used_blocks(UserId user, const SystemString& except)
{
	Blocks used = 0;
	SystemString users = user_directory(user);
	SystemVector<SystemString> titles;
	save_data_files::list_directories(users.c_str(), titles);
	for (const SystemString& title : titles) {
		SystemString title_dir = users + "/" + title;
		SystemVector<SystemString> saves;
		save_data_files::list_directories(title_dir.c_str(), saves);
		for (const SystemString& s : saves) {
			SystemString path = title_dir + "/" + s;
			StoredParam p;
			if (s[0] != '.' && path != except && read_param(path, p))
				used += p.blocks;
		}
	}
	return used;
}

Slot* find_slot_locked(const MountPoint* mount_point)
{
	if (!mount_point)
		return nullptr;
	size_t n = strnlen(mount_point->data, sizeof(mount_point->data));
	SystemString mp(mount_point->data, n);
	for (Slot& s : _slots)
		if (s.used && s.mount_point == mp)
			return &s;
	return nullptr;
}

void release(Slot& s)
{
	if (s.writable && s.staged)
		save_data_files::remove_tree(s.staging.c_str());
	s = Slot{};
}

// The staging directory becomes the save: what it did not write comes from
// the save as it was, then the two change places in one step.
Status commit(Slot& s)
{
	// Before the old save's files are linked in, or its param file would be.
	bool param_synced = false;
	if (Status st = write_staged_param(s, param_synced); st != Status::OK)
		return st;
	bool existed = false;
	// What the old save held, to clear it without listing it again.
	save_data_files::Entries old_save;
	const bool root_entries_synced = s.staging_kept && !s.icon_written;
	if (Status st = save_data_files::merge_and_sync(s.save.c_str(), s.staging.c_str(), root_entries_synced,
	                                                param_synced ? PARAM_FILE : nullptr, existed, old_save);
	    st != Status::OK)
		return st;
	if (existed) {
		if (Status st = save_data_files::exchange(s.staging.c_str(), s.save.c_str()); st != Status::OK)
			return st;
		// The staging path holds the old save now. Its directories and param
		// file stay for the next save of this slot to write into: made anew
		// for each save, they cost as much again as the data's own sync. What
		// it keeps is only ever published after a commit has written and
		// synced it again; release removes what a failure here leaves.
		s.staged =
		    save_data_files::clear_listed(s.staging.c_str(), old_save, FILES, PARAM_FILE) != Status::OK;
		save_data_files::FileIdentity param_file{};
		if (!s.staged && save_data_files::file_identity((s.staging + "/" + PARAM_FILE).c_str(), param_file))
			_bare_staging.push_back({s.staging, s.old_param_known, s.old_param, param_file});
	} else if (Status st = save_data_files::rename(s.staging.c_str(), s.save.c_str()); st != Status::OK) {
		return st;
	} else {
		s.staged = false;
	}
	size_t slash = s.save.rfind('/');
	return save_data_files::sync_directory(s.save.substr(0, slash).c_str());
}

}  // namespace save_data_internal

using namespace save_data_internal;

int initialize(const InitParams* params)
{
	if (int r = injected("initialize"))
		return r;
	if (!params)
		return ERROR_PARAMETER;
	std::lock_guard<std::mutex> hold(_lock);
	_initialized = true;
	return 0;
}

int terminate()
{
	if (int r = injected("terminate"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	if (!_initialized)
		return ERROR_NOT_INITIALIZED;
	for (Slot& s : _slots)
		if (s.used)
			return ERROR_BUSY;
	_initialized = false;
	return 0;
}

int mount(const Mount* m, MountResult* result)
{
	if (int r = injected("mount"))
		return r;
	if (!m || !result)
		return ERROR_PARAMETER;
	memset(result, 0, sizeof(*result));
	uint32_t access = m->mount_mode & (MOUNT_MODE_RDONLY | MOUNT_MODE_RDWR);
	if (access != MOUNT_MODE_RDONLY && access != MOUNT_MODE_RDWR)
		return ERROR_PARAMETER;
	bool writable = access == MOUNT_MODE_RDWR;
	SystemString title_dir, save;
	if (!save_path(m->user_id, m->title_id, m->dir_name, title_dir, save))
		return ERROR_PARAMETER;

	std::lock_guard<std::mutex> hold(_lock);
	if (!_initialized)
		return ERROR_NOT_INITIALIZED;
	Slot* free_slot = nullptr;
	for (Slot& s : _slots) {
		if (s.used && s.save == save && (writable || s.writable))
			return ERROR_BUSY;
		if (!s.used && !free_slot)
			free_slot = &s;
	}
	if (!free_slot)
		return ERROR_MOUNT_FULL;

	StoredParam stored{};
	// A save whose parameters are gone or unreadable cannot be read; a save
	// written over it writes them anew and keeps its files. Readable
	// parameters show the save is there without a look-up of its directory.
	const bool has_stored = read_param(save, stored);
	const bool exists = has_stored || save_data_files::is_directory(save.c_str());
	const bool broken = exists && !has_stored;
	if (broken && !writable)
		return ERROR_BROKEN;
	Slot slot;
	slot.used = true;
	slot.writable = writable;
	slot.save = save;
	if (!writable) {
		if (!exists)
			return ERROR_NOT_FOUND;
		slot.mount_point = save + "/" + FILES;
	} else {
		if (!exists && !(m->mount_mode & MOUNT_MODE_CREATE))
			return ERROR_NOT_FOUND;
		const bool has_param = exists && !broken;
		if (!has_param && m->blocks == 0)
			return ERROR_PARAMETER;
		Blocks blocks = has_param && stored.blocks > m->blocks ? stored.blocks : m->blocks;
		Blocks used = used_blocks(m->user_id, save);
		if (blocks > _quota || used > _quota - blocks) {
			const Blocks wanted = used > UINT64_MAX - blocks ? UINT64_MAX : used + blocks;
			result->required_blocks = wanted - _quota;
			return ERROR_NO_SPACE;
		}
		slot.staging = staging_path(title_dir, save);
		slot.staged = true;
		slot.param = has_param ? stored : StoredParam{PARAM_MAGIC, PARAM_VERSION, 0, Param{}};
		slot.param.blocks = blocks;
		// The bare tree the last commit of this slot left is written into
		// again. Anything else, such as what a crash left, goes; the staging
		// directory lies in the title's directory, which this makes too.
		slot.old_param_known = has_param;
		slot.old_param = stored;
		slot.staging_kept = take_bare_staging(slot.staging, &slot);
		Status st = Status::OK;
		if (!slot.staging_kept) {
			st = save_data_files::make_empty_directory(slot.staging.c_str());
			if (st == Status::OK)
				st = save_data_files::make_tree((slot.staging + "/" + FILES).c_str());
		}
		if (st != Status::OK) {
			save_data_files::remove_tree(slot.staging.c_str());
			return error_of(st);
		}
		if (broken)
			fprintf(stderr, "[SaveData] The save %s has no readable parameters: they are written anew, its files kept\n",
			        save.c_str());
		slot.mount_point = slot.staging + "/" + FILES;
	}
	if (slot.mount_point.size() >= sizeof(result->mount_point.data)) {
		release(slot);
		return ERROR_INTERNAL;
	}
	memcpy(result->mount_point.data, slot.mount_point.c_str(), slot.mount_point.size() + 1);
	*free_slot = slot;
	return 0;
}

int umount(const MountPoint* mount_point)
{
	if (int r = injected("umount"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	Slot* s = find_slot_locked(mount_point);
	if (!s)
		return ERROR_NOT_MOUNTED;
	int r = 0;
	if (s->writable && !s->discarded)
		r = error_of(commit(*s));
	release(*s);
	return r;
}

int discard(const MountPoint* mount_point)
{
	if (int r = injected("discard"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	Slot* s = find_slot_locked(mount_point);
	if (!s)
		return ERROR_NOT_MOUNTED;
	if (!s->writable)
		return ERROR_PARAMETER;
	s->discarded = true;
	return 0;
}

int save_icon(const MountPoint* mount_point, const Icon* icon)
{
	if (int r = injected("save_icon"))
		return r;
	if (!icon || !icon->buf || icon->data_size == 0 || icon->data_size > icon->buf_size)
		return ERROR_PARAMETER;
	std::lock_guard<std::mutex> hold(_lock);
	Slot* s = find_slot_locked(mount_point);
	if (!s)
		return ERROR_NOT_MOUNTED;
	if (!s->writable)
		return ERROR_PARAMETER;
	s->icon_written = true;
	return error_of(
	    save_data_files::write_file((s->staging + "/" + ICON_FILE).c_str(), icon->buf, icon->data_size, false));
}

int set_param(const MountPoint* mount_point, uint32_t type, const void* buffer, size_t size)
{
	if (int r = injected("set_param"))
		return r;
	if (type != PARAM_TYPE_ALL || !buffer || size != sizeof(Param))
		return ERROR_PARAMETER;
	std::lock_guard<std::mutex> hold(_lock);
	Slot* s = find_slot_locked(mount_point);
	if (!s)
		return ERROR_NOT_MOUNTED;
	if (!s->writable)
		return ERROR_PARAMETER;
	memcpy(&s->param.param, buffer, sizeof(Param));
	return 0;
}

int delete_data(const Delete* del)
{
	if (int r = injected("delete_data"))
		return r;
	if (!del)
		return ERROR_PARAMETER;
	SystemString title_dir, save;
	if (!save_path(del->user_id, del->title_id, del->dir_name, title_dir, save))
		return ERROR_PARAMETER;
	std::lock_guard<std::mutex> hold(_lock);
	if (!_initialized)
		return ERROR_NOT_INITIALIZED;
	for (Slot& s : _slots)
		if (s.used && s.save == save)
			return ERROR_BUSY;
	if (!save_data_files::is_directory(save.c_str()))
		return ERROR_NOT_FOUND;
	// The bare staging tree a save of it left goes too, with the parameters
	// it still holds.
	const SystemString staging = staging_path(title_dir, save);
	take_bare_staging(staging);
	if (Status st = save_data_files::remove_tree(staging.c_str()); st != Status::OK)
		return error_of(st);
	return error_of(save_data_files::remove_tree(save.c_str()));
}

void set_root(const char* root)
{
	std::lock_guard<std::mutex> hold(_lock);
	_root = root ? root : "";
	_bare_staging.clear();
	while (_root.size() > 1 && _root.back() == '/')
		_root.pop_back();
}

SystemString root()
{
	std::lock_guard<std::mutex> hold(_lock);
	return root_locked();
}

void set_quota_blocks(Blocks blocks)
{
	std::lock_guard<std::mutex> hold(_lock);
	_quota = blocks;
}

bool stored_param(UserId user, const char* title_id, const char* dir_name, Param* param, Blocks* blocks)
{
	TitleId t{};
	DirName d{};
	if (title_id)
		strncpy(t.data, title_id, sizeof(t.data));
	strncpy(d.data, dir_name ? dir_name : "", sizeof(d.data));
	SystemString title_dir, save;
	if (!save_path(user, title_id ? &t : nullptr, &d, title_dir, save))
		return false;
	std::lock_guard<std::mutex> hold(_lock);
	StoredParam p;
	if (!read_param(save, p))
		return false;
	if (param)
		*param = p.param;
	if (blocks)
		*blocks = p.blocks;
	return true;
}

bool stored_files_directory(UserId user, const char* title_id, const char* dir_name, char* path, size_t size)
{
	TitleId t{};
	DirName d{};
	if (title_id)
		strncpy(t.data, title_id, sizeof(t.data));
	strncpy(d.data, dir_name ? dir_name : "", sizeof(d.data));
	SystemString title_dir, save;
	if (!save_path(user, title_id ? &t : nullptr, &d, title_dir, save))
		return false;
	SystemString files = save + "/" + FILES;
	if (files.size() >= size)
		return false;
	memcpy(path, files.c_str(), files.size() + 1);
	return true;
}

unsigned mounted()
{
	std::lock_guard<std::mutex> hold(_lock);
	unsigned n = 0;
	for (const Slot& s : _slots)
		n += s.used ? 1 : 0;
	return n;
}

void set_sync_hook(SyncHook hook, void* user) { save_data_files::set_sync_hook(hook, user); }

void inject_failure(const char* call, int code) { _failures.set(call, code); }

void clear_injected_failures() { _failures.clear(); }

void reset()
{
	std::lock_guard<std::mutex> hold(_lock);
	for (Slot& s : _slots)
		if (s.used)
			release(s);
	_initialized = false;
	_quota = DEFAULT_QUOTA_BLOCKS;
	_bare_staging.clear();
	_failures.clear();
}

}  // namespace platform::save_data
