/*
 * Answers the title user storage calls from one local file per owner. A public call turns its
 * target into an Owner and hands it to a shared worker, which takes _lock, resolves the request to
 * its context, reads the owner's file into a Call and works on that copy; sets and deletes finish
 * by replacing the file. Slot contents are not cached between calls, and the lock is held from the
 * read to the write, so two threads cannot lose each other's changes. A context and then a request
 * must exist before any slot can be reached. Functions ending in _locked expect the caller to hold
 * _lock.
 */
#include "platform/np_tus/np_tus.h"

#include "platform/fault/injected_failure.h"
#include "platform/kernel/local_data.h"
#include "platform/kernel/system_allocator.h"
#include "platform/np/title_contexts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::np_tus {

namespace np_tus_internal {

constexpr unsigned CONTEXT_MAX = 32;
constexpr unsigned REQUEST_MAX = 64;
const char FILE_MAGIC[4] = {'T', 'U', 'S', '1'};

// Whose slots a call reads or writes: a player's online id or a virtual user's
// id, the 16 characters of either.
struct Owner {
	// 'r' for a player, 'v' for a virtual user. It becomes part of the file name, so the same 16
	// characters used both ways name two separate files.
	char kind;
	char key[16];
};

// One slot as the file keeps it, followed by data_size bytes of data.
struct SlotRecord {
	// The record is written and read back as raw memory, padding included. A changed field, order
	// or alignment changes the file layout, and files written before would then be misread or
	// refused.
	SlotId slot;
	int32_t has_variable;
	int64_t variable;
	int64_t old_variable;
	Tick variable_date;
	np::NpId variable_author;
	int32_t has_data;
	Tick data_date;
	np::NpId data_author;
	uint32_t info_size;
	uint8_t info[DATA_INFO_MAX_SIZE];
	// Must equal the size of Slot::data: the reader uses this number to find where the next record
	// starts.
	uint32_t data_size;
};

struct Slot {
	SlotRecord record;
	SystemVector<uint8_t> data;
};

struct Storage {
	// Whether the owner ever stored anything.
	bool exists = false;
	SystemVector<Slot> slots;
};

// The element type _titles keeps its requests in; the workers only pass it on to context_of().
struct RequestSlot {
	bool used = false;
	int32_t ctx = 0;
};

std::mutex _lock;
fault::InjectedFailure _failures;
SystemString _root;
// Built from _lock and _failures, so it stays below them: objects of one source file are
// constructed in the order they are declared.
np::TitleContexts<RequestSlot, CONTEXT_MAX, REQUEST_MAX> _titles(_lock, _failures, ERROR_INVALID_ARGUMENT,
                                                                 ERROR_TOO_MANY_OBJECTS, ERROR_INVALID_ID);
unsigned _slots_max = STORAGE_SLOTS_MAX;
size_t _data_max = STORAGE_DATA_MAX;

// The one bound of what an owner's file holds: the writer refuses to store
// what the reader would refuse to read. 0 or the request's refusal.
int check_bounds_locked(size_t slots, size_t data_bytes)
{
	// The slot count is tested first, so storage over both bounds answers ERROR_TOO_MANY_SLOTID.
	// The bounds themselves are allowed: with the usual one, 4096 slots pass and 4097 do not.
	if (slots > _slots_max)
		return ERROR_TOO_MANY_SLOTID;
	return data_bytes > _data_max ? SERVER_ERROR_TOO_LARGE_DATA : 0;
}

size_t file_bytes_max_locked()
{
	// The largest file write_storage_locked() can produce: magic, slot count, a full set of
	// records and all the data. read_storage_locked() refuses anything longer before it allocates
	// memory for it.
	return sizeof(FILE_MAGIC) + sizeof(uint32_t) + _slots_max * sizeof(SlotRecord) + _data_max;
}

Owner real_owner(const np::NpId& id)
{
	Owner o;
	o.kind = 'r';
	memcpy(o.key, id.handle.data, sizeof(o.key));
	return o;
}

Owner virtual_owner(const VirtualUserId& id)
{
	Owner o;
	o.kind = 'v';
	memcpy(o.key, id.data, sizeof(o.key));
	return o;
}

SystemString owner_path_locked(uint32_t service_label, const Owner& o)
{
	// Enough for the longest tail: two slashes, ten digits of label, the kind and a dash make 14
	// characters, the key adds 32, and the terminator brings it to 47.
	char tail[64];
	int n = snprintf(tail, sizeof(tail), "/%u/%c-", service_label, o.kind);
	// All 16 bytes go into the name, also those after a terminator, so two ids that differ only
	// there have different files. The cast keeps a negative char from printing as eight hex digits
	// instead of two.
	for (unsigned i = 0; i < sizeof(o.key); ++i)
		n += snprintf(tail + n, sizeof(tail) - n, "%02x", static_cast<unsigned char>(o.key[i]));
	return (_root.empty() ? default_local_data_directory("tus") : _root) + tail;
}

// Reads exactly size bytes. One read() may return fewer, so it loops; an interrupted read is tried
// again, and an end of file before the last byte counts as failure. A size of 0 succeeds without
// reading.
bool read_all(int fd, void* out, size_t size)
{
	char* p = static_cast<char*>(out);
	while (size > 0) {
		ssize_t n = ::read(fd, p, size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		p += n;
		size -= static_cast<size_t>(n);
	}
	return true;
}

// The owner's slots; false when the file is not one this stand-in wrote.
bool parse_storage(const SystemVector<uint8_t>& bytes, Storage& out)
{
	// Walks the file with one offset, which never passes bytes.size(), so the subtractions below
	// cannot wrap around. The bounds it checks are shared state, so it too runs with _lock held.
	size_t at = sizeof(FILE_MAGIC) + sizeof(uint32_t);
	if (bytes.size() < at || memcmp(bytes.data(), FILE_MAGIC, sizeof(FILE_MAGIC)) != 0)
		return false;
	uint32_t count = 0;
	memcpy(&count, bytes.data() + sizeof(FILE_MAGIC), sizeof(count));
	// The count comes from the file, so it is checked before resize(); a damaged one would
	// otherwise ask for a huge allocation.
	if (check_bounds_locked(count, 0) != 0)
		return false;
	out.slots.resize(count);
	size_t data_bytes = 0;
	for (Slot& s : out.slots) {
		if (bytes.size() - at < sizeof(SlotRecord))
			return false;
		memcpy(&s.record, bytes.data() + at, sizeof(SlotRecord));
		at += sizeof(SlotRecord);
		// Both sizes are checked before use: info_size later sets the length of a copy out of the
		// fixed info array, and data_size must fit in what is left of the file.
		if (s.record.info_size > DATA_INFO_MAX_SIZE || s.record.data_size > DATA_MAX_SIZE ||
		    bytes.size() - at < s.record.data_size)
			return false;
		s.data.assign(bytes.begin() + at, bytes.begin() + at + s.record.data_size);
		at += s.record.data_size;
		data_bytes += s.record.data_size;
	}
	// The last record must end exactly at the end of the file; trailing bytes make it invalid.
	// Only now is the data total known, so the bounds are checked a second time.
	return at == bytes.size() && check_bounds_locked(count, data_bytes) == 0;
}

// Fills out from the file. A missing file is a success with exists left false, which is how the
// callers tell an owner who never stored anything from one whose file cannot be read. On failure
// out is empty again, not half filled.
bool read_storage_locked(const SystemString& path, Storage& out)
{
	out = Storage{};
	int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return errno == ENOENT;
	struct stat st;
	bool ok = ::fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<size_t>(st.st_size) <= file_bytes_max_locked();
	SystemVector<uint8_t> bytes;
	if (ok) {
		bytes.resize(static_cast<size_t>(st.st_size));
		ok = read_all(fd, bytes.data(), bytes.size());
	}
	::close(fd);
	if (!ok || !parse_storage(bytes, out)) {
		out = Storage{};
		return false;
	}
	out.exists = true;
	return true;
}

// 0, the bound the storage would break (nothing is written then), or a
// failed write.
int write_storage_locked(const SystemString& path, const Storage& storage)
{
	size_t data_bytes = 0;
	for (const Slot& s : storage.slots)
		data_bytes += s.data.size();
	// Checked before any byte is laid out, so a refused call leaves the old file as it was.
	if (int r = check_bounds_locked(storage.slots.size(), data_bytes))
		return r;
	SystemVector<uint8_t> bytes(FILE_MAGIC, FILE_MAGIC + sizeof(FILE_MAGIC));
	uint32_t count = static_cast<uint32_t>(storage.slots.size());
	const uint8_t* c = reinterpret_cast<const uint8_t*>(&count);
	bytes.insert(bytes.end(), c, c + sizeof(count));
	for (const Slot& s : storage.slots) {
		const uint8_t* r = reinterpret_cast<const uint8_t*>(&s.record);
		bytes.insert(bytes.end(), r, r + sizeof(SlotRecord));
		bytes.insert(bytes.end(), s.data.begin(), s.data.end());
	}
	// The file is handed over in one piece; a false answer is reported as ERROR_OUT_OF_MEMORY.
	return replace_local_data_file(path, bytes.data(), bytes.size()) ? 0 : ERROR_OUT_OF_MEMORY;
}

Slot* find_slot(Storage& storage, SlotId id)
{
	for (Slot& s : storage.slots)
		if (s.record.slot == id)
			return &s;
	return nullptr;
}

// Finds the slot or appends an empty one. Appending may move the vector's elements, so a reference
// from an earlier call must not be used after the next one.
Slot& slot_for(Storage& storage, SlotId id)
{
	if (Slot* s = find_slot(storage, id))
		return *s;
	storage.slots.emplace_back();
	Slot& s = storage.slots.back();
	// Clears the padding as well as the fields, since the whole record goes to disk as raw bytes.
	memset(&s.record, 0, sizeof(s.record));
	s.record.slot = id;
	return s;
}

// Drops slots that hold neither a variable nor data.
void compact(Storage& storage)
{
	// Keeps slots that still have one of the two: deleting the variable of a slot that also holds
	// data leaves the slot in place.
	storage.slots.erase(std::remove_if(storage.slots.begin(), storage.slots.end(),
	                                   [](const Slot& s) { return !s.record.has_variable && !s.record.has_data; }),
	                    storage.slots.end());
}

// Microseconds since the start of 1970, with the rest cut off: 2 s and 1,500,999 ns give 2001500.
Tick now_tick()
{
	timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return static_cast<Tick>(ts.tv_sec) * 1000000u + static_cast<Tick>(ts.tv_nsec / 1000);
}

// Gives a virtual user an all-zero id, because only a player's key is an online id.
np::NpId owner_np_id(const Owner& o)
{
	np::NpId id;
	memset(&id, 0, sizeof(id));
	if (o.kind == 'r')
		memcpy(id.handle.data, o.key, sizeof(o.key));
	return id;
}

// What one call works on once its request is known: the owner's slots, read
// from disk, and the context's player, who is the author of what it writes.
struct Call {
	SystemString path;
	Storage storage;
	np::NpId self;
};

// The request's storage; the call's answer when it cannot go on.
int begin_locked(const char* name, int32_t request, const Owner& owner, Call& call)
{
	if (int r = _failures.take(name))
		return r;
	const RequestSlot* q = _titles.find_request_locked(request);
	if (!q)
		return ERROR_INVALID_ID;
	const np::TitleContext& ctx = _titles.context_of(*q);
	call.self = ctx.self;
	call.path = owner_path_locked(ctx.service_label, owner);
	return read_storage_locked(call.path, call.storage) ? 0 : ERROR_BAD_RESPONSE;
}

bool valid_slots(const SlotId* slots, int count) { return slots && count >= 1 && count <= MAX_SLOT_NUM_PER_TRANS; }

int set_variables(int32_t request, const Owner& owner, const SlotId* slots, const int64_t* values, int count)
{
	std::lock_guard<std::mutex> hold(_lock);
	Call call;
	if (int r = begin_locked("set_multi_slot_variable", request, owner, call))
		return r;
	if (!valid_slots(slots, count) || !values)
		return ERROR_INVALID_ARGUMENT;
	// One time for the whole call, so the slots set together carry the same date.
	Tick now = now_tick();
	for (int i = 0; i < count; ++i) {
		// The reference is used within this pass only, as the next slot_for() may move the slots.
		SlotRecord& r = slot_for(call.storage, slots[i]).record;
		// A slot without a variable gets 0 as its old value. Slots are handled in order, so a
		// repeated id sees its own earlier write: slot 3 holding 5, set with ids 3, 3 and values
		// 7, 9, ends at 9 with old value 7.
		r.old_variable = r.has_variable ? r.variable : 0;
		r.variable = values[i];
		r.has_variable = 1;
		r.variable_date = now;
		r.variable_author = call.self;
	}
	return write_storage_locked(call.path, call.storage);
}

int get_variables(int32_t request, const Owner& owner, const SlotId* slots, Variable* out, size_t size, int count)
{
	std::lock_guard<std::mutex> hold(_lock);
	Call call;
	if (int r = begin_locked("get_multi_slot_variable", request, owner, call))
		return r;
	// The buffer may be larger than needed, but not smaller.
	if (!valid_slots(slots, count) || !out || size < sizeof(Variable) * static_cast<size_t>(count))
		return ERROR_INVALID_ARGUMENT;
	if (!call.storage.exists)
		return SERVER_ERROR_USER_NOT_ASSIGNED;
	for (int i = 0; i < count; ++i) {
		Variable& v = out[i];
		memset(&v, 0, sizeof(v));
		v.owner_id = owner_np_id(owner);
		const Slot* s = find_slot(call.storage, slots[i]);
		// An empty slot is no error: its entry keeps the owner and has_data 0, and it is still
		// part of the returned count.
		if (!s || !s->record.has_variable)
			continue;
		v.has_data = 1;
		v.last_changed_date = s->record.variable_date;
		v.last_changed_author_id = s->record.variable_author;
		v.variable = s->record.variable;
		v.old_variable = s->record.old_variable;
	}
	return count;
}

// The shared body of both deletes; change receives each named slot that exists and clears its own
// half of it. Ids without a slot are skipped.
template <class F>
int change_slots(const char* name, int32_t request, const Owner& owner, const SlotId* slots, int count, F change)
{
	std::lock_guard<std::mutex> hold(_lock);
	Call call;
	if (int r = begin_locked(name, request, owner, call))
		return r;
	if (!valid_slots(slots, count))
		return ERROR_INVALID_ARGUMENT;
	// Returns before the write, so that deleting from an unknown owner creates no file. Such a
	// file would turn later reads from SERVER_ERROR_USER_NOT_ASSIGNED into empty answers.
	if (!call.storage.exists)
		return 0;
	for (int i = 0; i < count; ++i)
		if (Slot* s = find_slot(call.storage, slots[i]))
			change(*s);
	// Runs after the loop, so slots are not moved while ids are still looked up. When the last
	// slot goes, the file stays with a count of 0 and the owner still counts as one who stored
	// something.
	compact(call.storage);
	return write_storage_locked(call.path, call.storage);
}

int delete_variables(int32_t request, const Owner& owner, const SlotId* slots, int count)
{
	return change_slots("delete_multi_slot_variable", request, owner, slots, count, [](Slot& s) {
		// The date and author stay in the record, but get_variables() does not read them while
		// has_variable is 0.
		s.record.has_variable = 0;
		s.record.variable = 0;
		s.record.old_variable = 0;
	});
}

int delete_data(int32_t request, const Owner& owner, const SlotId* slots, int count)
{
	return change_slots("delete_multi_slot_data", request, owner, slots, count, [](Slot& s) {
		s.record.has_data = 0;
		s.record.info_size = 0;
		// Cleared together with the bytes below; a size left behind would make the next read of
		// the file take the following records for data.
		s.record.data_size = 0;
		s.data.clear();
	});
}

int store_data(int32_t request, const Owner& owner, SlotId slot, size_t total_size, size_t send_size,
               const void* data, const DataInfo* info, size_t info_struct_size)
{
	std::lock_guard<std::mutex> hold(_lock);
	Call call;
	if (int r = begin_locked("set_data", request, owner, call))
		return r;
	// An empty block is valid and may come with a null pointer. It still marks the slot as holding
	// data, so a later read reports has_data 1 and size 0.
	if (send_size != total_size || total_size > DATA_MAX_SIZE || (total_size > 0 && !data))
		return ERROR_INVALID_ARGUMENT;
	// info_size is the caller's number and sets the length of the copy below, so it may not exceed
	// the fixed array.
	if (info && (info_struct_size != sizeof(DataInfo) || info->info_size > DATA_INFO_MAX_SIZE))
		return ERROR_INVALID_ARGUMENT;
	Slot& s = slot_for(call.storage, slot);
	const uint8_t* bytes = static_cast<const uint8_t*>(data);
	s.data.assign(bytes, bytes + total_size);
	s.record.has_data = 1;
	s.record.data_size = static_cast<uint32_t>(total_size);
	s.record.data_date = now_tick();
	s.record.data_author = call.self;
	s.record.info_size = info ? static_cast<uint32_t>(info->info_size) : 0;
	// Cleared first, so a shorter info block does not leave the end of the previous one in the
	// file.
	memset(s.record.info, 0, sizeof(s.record.info));
	if (info)
		memcpy(s.record.info, info->data, s.record.info_size);
	return write_storage_locked(call.path, call.storage);
}

void fill_status(const Owner& owner, const Slot* s, DataStatus& out)
{
	// Leaves the data pointer null; read_data() sets it afterwards, while read_statuses() keeps it
	// null.
	memset(&out, 0, sizeof(out));
	out.owner_id = owner_np_id(owner);
	if (!s || !s->record.has_data)
		return;
	out.has_data = 1;
	out.last_changed_date = s->record.data_date;
	out.last_changed_author_id = s->record.data_author;
	out.data_size = s->record.data_size;
	out.info.info_size = s->record.info_size;
	memcpy(out.info.data, s->record.info, s->record.info_size);
}

int read_data(int32_t request, const Owner& owner, SlotId slot, DataStatus* status, size_t status_size, void* data,
              size_t size)
{
	std::lock_guard<std::mutex> hold(_lock);
	Call call;
	if (int r = begin_locked("get_data", request, owner, call))
		return r;
	if (!status || status_size != sizeof(DataStatus) || (size > 0 && !data))
		return ERROR_INVALID_ARGUMENT;
	if (!call.storage.exists)
		return SERVER_ERROR_USER_NOT_ASSIGNED;
	const Slot* s = find_slot(call.storage, slot);
	fill_status(owner, s, *status);
	// The status is already filled at this point, so asking without a buffer, or for a slot
	// without data, still tells the caller what is there.
	if (!data || !s || !s->record.has_data)
		return 0;
	// A small buffer gets the start of the block: 100 bytes stored and a size of 40 copy and
	// return 40, while data_size in the status still says 100.
	size_t n = std::min(size, s->data.size());
	if (n)
		memcpy(data, s->data.data(), n);
	status->data = data;
	return static_cast<int>(n);
}

int read_statuses(int32_t request, const Owner& owner, const SlotId* slots, DataStatus* out, size_t size, int count)
{
	std::lock_guard<std::mutex> hold(_lock);
	Call call;
	if (int r = begin_locked("get_multi_slot_data_status", request, owner, call))
		return r;
	if (!valid_slots(slots, count) || !out || size < sizeof(DataStatus) * static_cast<size_t>(count))
		return ERROR_INVALID_ARGUMENT;
	if (!call.storage.exists)
		return SERVER_ERROR_USER_NOT_ASSIGNED;
	for (int i = 0; i < count; ++i)
		fill_status(owner, find_slot(call.storage, slots[i]), out[i]);
	return count;
}

}  // namespace np_tus_internal

using namespace np_tus_internal;

int create_np_title_ctx(uint32_t service_label, const np::NpId* self)
{
	return _titles.create_np_title_ctx(service_label, self);
}

int delete_np_title_ctx(int32_t ctx) { return _titles.delete_np_title_ctx(ctx); }

int create_request(int32_t ctx) { return _titles.create_request(ctx); }

// Takes _lock itself because it calls the _locked form; the three functions above leave that to
// _titles, which was given the lock when it was built.
int delete_request(int32_t request)
{
	std::lock_guard<std::mutex> hold(_lock);
	return _titles.delete_request_locked(request);
}

int set_multi_slot_variable(int32_t request, const np::NpId* target, const SlotId* slots, const int64_t* values,
                            int count, void*)
{
	// A null target is refused before begin_locked(), so the request is not looked up and an
	// injected failure stays pending. The other slot calls below do the same.
	return target ? set_variables(request, real_owner(*target), slots, values, count) : ERROR_INVALID_ARGUMENT;
}

int set_multi_slot_variable_vuser(int32_t request, const VirtualUserId* target, const SlotId* slots,
                                  const int64_t* values, int count, void*)
{
	return target ? set_variables(request, virtual_owner(*target), slots, values, count) : ERROR_INVALID_ARGUMENT;
}

int get_multi_slot_variable(int32_t request, const np::NpId* target, const SlotId* slots, Variable* variables,
                            size_t size, int count, void*)
{
	return target ? get_variables(request, real_owner(*target), slots, variables, size, count)
	              : ERROR_INVALID_ARGUMENT;
}

int get_multi_slot_variable_vuser(int32_t request, const VirtualUserId* target, const SlotId* slots,
                                  Variable* variables, size_t size, int count, void*)
{
	return target ? get_variables(request, virtual_owner(*target), slots, variables, size, count)
	              : ERROR_INVALID_ARGUMENT;
}

int delete_multi_slot_variable(int32_t request, const np::NpId* target, const SlotId* slots, int count, void*)
{
	return target ? delete_variables(request, real_owner(*target), slots, count) : ERROR_INVALID_ARGUMENT;
}

int delete_multi_slot_variable_vuser(int32_t request, const VirtualUserId* target, const SlotId* slots, int count,
                                     void*)
{
	return target ? delete_variables(request, virtual_owner(*target), slots, count) : ERROR_INVALID_ARGUMENT;
}

int set_data(int32_t request, const np::NpId* target, SlotId slot, size_t total_size, size_t send_size,
             const void* data, const DataInfo* info, size_t info_struct_size, const np::NpId*, Tick*, void*)
{
	return target ? store_data(request, real_owner(*target), slot, total_size, send_size, data, info, info_struct_size)
	              : ERROR_INVALID_ARGUMENT;
}

int set_data_vuser(int32_t request, const VirtualUserId* target, SlotId slot, size_t total_size, size_t send_size,
                   const void* data, const DataInfo* info, size_t info_struct_size, const np::NpId*, Tick*, void*)
{
	return target ? store_data(request, virtual_owner(*target), slot, total_size, send_size, data, info,
	                           info_struct_size)
	              : ERROR_INVALID_ARGUMENT;
}

int get_data(int32_t request, const np::NpId* target, SlotId slot, DataStatus* status, size_t status_size,
             void* data, size_t size, void*)
{
	return target ? read_data(request, real_owner(*target), slot, status, status_size, data, size)
	              : ERROR_INVALID_ARGUMENT;
}

int get_data_vuser(int32_t request, const VirtualUserId* target, SlotId slot, DataStatus* status,
                   size_t status_size, void* data, size_t size, void*)
{
	return target ? read_data(request, virtual_owner(*target), slot, status, status_size, data, size)
	              : ERROR_INVALID_ARGUMENT;
}

int delete_multi_slot_data(int32_t request, const np::NpId* target, const SlotId* slots, int count, void*)
{
	return target ? delete_data(request, real_owner(*target), slots, count) : ERROR_INVALID_ARGUMENT;
}

int delete_multi_slot_data_vuser(int32_t request, const VirtualUserId* target, const SlotId* slots, int count,
                                 void*)
{
	return target ? delete_data(request, virtual_owner(*target), slots, count) : ERROR_INVALID_ARGUMENT;
}

int get_multi_slot_data_status(int32_t request, const np::NpId* target, const SlotId* slots, DataStatus* statuses,
                               size_t size, int count, void*)
{
	return target ? read_statuses(request, real_owner(*target), slots, statuses, size, count)
	              : ERROR_INVALID_ARGUMENT;
}

int get_multi_slot_data_status_vuser(int32_t request, const VirtualUserId* target, const SlotId* slots,
                                     DataStatus* statuses, size_t size, int count, void*)
{
	return target ? read_statuses(request, virtual_owner(*target), slots, statuses, size, count)
	              : ERROR_INVALID_ARGUMENT;
}

void set_root(const char* root)
{
	std::lock_guard<std::mutex> hold(_lock);
	// Files are not moved. The next slot call builds its path from the new root and finds only
	// what is stored there.
	_root = root ? root : "";
}

unsigned open_contexts() { return _titles.open_contexts(); }

unsigned open_requests() { return _titles.open_requests(); }

void inject_failure(const char* call, int code) { _failures.set(call, code); }

void set_storage_bounds(unsigned slots, size_t data_bytes)
{
	std::lock_guard<std::mutex> hold(_lock);
	// A bound below what a file already holds makes that file unreadable: with 2 slots allowed, an
	// owner with 3 gets ERROR_BAD_RESPONSE from every slot call until the bound is raised.
	_slots_max = slots ? slots : STORAGE_SLOTS_MAX;
	_data_max = data_bytes ? data_bytes : STORAGE_DATA_MAX;
}

// The root set by set_root() is kept, so later calls still use the same files.
void reset()
{
	std::lock_guard<std::mutex> hold(_lock);
	_titles.clear_locked();
	_failures.clear();
	_slots_max = STORAGE_SLOTS_MAX;
	_data_max = STORAGE_DATA_MAX;
}

}  // namespace platform::np_tus
