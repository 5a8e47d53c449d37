/*
 * Scans the "dlc" folder on a thread of its own and keeps the parsed descriptors until the next
 * scan. A caller runs scan_for_dlc(), polls scan_done() and then copies the list with
 * get_result(). _cs guards _is_scanning and _result, the state both threads touch. The flag is set
 * before the thread exists and cleared as its last step, so a false value means the result is
 * complete. Unusable descriptors are logged and skipped without ending the scan.
 */
#include "foundation/resource/dlc_list.h"

#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/error/log.h"
#include "foundation/io/archive_containers.h"
#include "foundation/io/assert_resource_version.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/path.h"
#include "foundation/memory/memory_globals.h"

#include <cstring>

namespace kelvaron {

namespace dlc_list_internal {

// Exactly 16 hex digits in either case, with no extension; other files in the folder are passed
// over without a warning.
bool is_descriptor_name(const char* s)
{
	if (strlen(s) != 16)
		return false;
	for (const char* p = s; *p; ++p)
		if (!strchr("0123456789abcdefABCDEF", *p))
			return false;
	return true;
}

uint32_t u32_at(const char* p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

// Descriptors are user content: every length is checked against the bytes
// left, and what does not fit is a warning, never a fatal error.
const char* parse_descriptor(const char* data, uint32_t size, DLCConfig& out)
{
	// Layout: a 4-byte version, then name and package, each a 4-byte length and its bytes. "abc"
	// and "xy" take 4 + 4 + 3 + 4 + 2 = 17 bytes. Bytes after the package are ignored.
	uint32_t at = 0;
	if (size < 4)
		return "too short for its version";
	if (u32_at(data) != 1)
		return "version is not 1";
	at = 4;
	DynamicString* fields[2] = {&out.name, &out.package};
	for (DynamicString* field : fields) {
		if (size - at < 4)
			return "too short for a length";
		uint32_t n = u32_at(data + at);
		at += 4;
		// Compared with the bytes left rather than as at + n > size, because a huge n would wrap
		// that 32-bit sum. It also keeps at <= size, which the subtractions rely on.
		if (n > size - at)
			return "a length runs past the end";
		*field = DynamicString(out.allocator, data + at, n);
		at += n;
	}
	return nullptr;
}

}  // namespace dlc_list_internal

using namespace dlc_list_internal;

DLCList* DLCList::__instance = nullptr;

void DLCConfig::serialize(InputArchive& a)
{
	AssertResourceVersion guard(1);
	a & guard & name & package;
}

void DLCList::setup(ThreadManager& tm, const char* data_dir)
{
	KV_ASSERT_TEXT(__instance == nullptr, "__instance == 0", "Can only setup one DLCList");
	// An instance that already exists is kept, not replaced.
	if (!__instance)
		__instance = memory_globals::application_static_allocator().make_new<DLCList>(tm, data_dir);
}

void DLCList::shutdown()
{
	KV_ASSERT_TEXT(__instance != nullptr, "__instance != 0", "Can only shutdown DLCList once");
	memory_globals::application_static_allocator().make_delete(__instance);
	__instance = nullptr;
}

DLCList* DLCList::get()
{
	KV_ASSERT_TEXT(__instance != nullptr, "__instance != 0", "DLCList must be setup before use");
	return __instance;
}

DLCList::DLCList(ThreadManager& tm, const char* data_dir)
    : _allocator("dlclist", memory_globals::default_allocator(), true), _thread_manager(tm),
      _file_system(data_dir), _is_scanning(false), _thread(0), _thread_started(false), _result(_allocator)
{
}

DLCList::~DLCList()
{
	// The scan thread works on this object's members, so it must have ended before they are
	// destroyed.
	join_finished_scan();
	_result.clear();
}

// Blocks until the thread exits, even if its scan is still running, as it may be at destruction.
// Does nothing when no thread was started or it has been joined already.
void DLCList::join_finished_scan()
{
	if (_thread_started) {
		_thread_manager.wait_for_thread(_thread);
		_thread_started = false;
	}
}

// _is_scanning turns false slightly before the thread itself exits, so an idle list can still have
// a thread to join.
void DLCList::scan_for_dlc()
{
	{
		CriticalSectionHolder holder(_cs);
		KV_ASSERT_TEXT(!_is_scanning, "!_is_scanning", "Cannot scan for DLCs in parallel");
		if (_is_scanning)
			return;
	}
	// The last scan has ended: its thread is joined before the next one starts.
	join_finished_scan();
	CriticalSectionHolder holder(_cs);
	_result.clear();
	// Set before the thread is created: set afterwards, it could overwrite the false of a scan
	// that finished quickly, and scan_done() would never become true.
	_is_scanning = true;
	_thread = _thread_manager.handle(_thread_manager.create_thread("dlclist", &DLCList::scan_entry, this, 1001, 0x3F));
	_thread_started = true;
}

bool DLCList::scan_done()
{
	CriticalSectionHolder holder(_cs);
	return !_is_scanning;
}

// Hands out copies, so the caller's list is unaffected when a later scan clears _result.
void DLCList::get_result(Vector<DLCConfig>& result)
{
	CriticalSectionHolder holder(_cs);
	KV_ASSERT_TEXT(!_is_scanning, "!_is_scanning", "Cannot get results while scanning");
	result.clear();
	for (unsigned i = 0; i < _result.size(); ++i)
		result.push_back(_result[i]);
}

void DLCList::scan_entry(void* list) { static_cast<DLCList*>(list)->scan(); }

void DLCList::scan()
{
	// Made before the loop because ErrorContext is used on this thread. The inner block ends the
	// life of the names, archives and contexts before the stack is deleted again.
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	{
		Vector<DynamicString> names(_allocator);
		// No folder means no content, not a broken installation.
		Error<bool> folder = _file_system.is_directory("dlc");
		if (folder.is_some() && folder.value())
			_file_system.entries("dlc", names);
		for (unsigned i = 0; i < names.size(); ++i) {
			if (!is_descriptor_name(names[i].c_str()))
				continue;
			DynamicString path = path::join("dlc", names[i].c_str(), _allocator);
			ErrorContext context("Loading", path.c_str());
			Error<SharedPtr<InputBuffer>> opened = _file_system.open_input(path.c_str(), _allocator, false);
			if (opened.is_error()) {
				logging::warning("DLCList", "Skipping DLC descriptor %s: %s", path.c_str(), opened.error());
				continue;
			}
			InputArchive archive(opened.value());
			int64_t size = archive.size();
			// Descriptors above 65536 bytes are refused before memory is allocated for them; the
			// limit also lets the size fit the 32-bit casts below.
			if (size > 0x10000) {
				logging::warning("DLCList", "Skipping DLC descriptor %s: %lld bytes is too large", path.c_str(),
				                 static_cast<long long>(size));
				continue;
			}
			Vector<char> bytes(static_cast<unsigned>(size), _allocator);
			if (size)
				archive.read(bytes.begin(), static_cast<unsigned>(size));
			DLCConfig config(_allocator);
			const char* why = parse_descriptor(bytes.begin(), static_cast<uint32_t>(size), config);
			if (why) {
				logging::warning("DLCList", "Skipping DLC descriptor %s: %s", path.c_str(), why);
				continue;
			}
			// Locked only for the append, so scan_done() does not wait for file reads.
			CriticalSectionHolder holder(_cs);
			_result.push_back(config);
		}
	}
	// Everything the scan made is freed before the flag clears.
	error_context::delete_thread_error_context_stack(memory_globals::debug_allocator());
	CriticalSectionHolder holder(_cs);
	_is_scanning = false;
}

}  // namespace kelvaron
