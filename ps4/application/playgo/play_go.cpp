/*
 * Answers how far the chunks of a package have been installed, from the PlayGo library's to-do
 * list, which names the chunks still to come. The constructor opens the package and reads the
 * list; with an empty list, or a game not run from bundles, the library is not kept open and
 * queries return ChunkInfo's defaults. Otherwise a query refreshes the list, finds the chunk's
 * position in it and asks for the time and progress of everything up to there. Once the list has
 * run empty, update closes the library.
 */
#include "ps4/application/playgo/play_go.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/sort_set.h"
#include "foundation/collection/string_functions.h"
#include "foundation/collection/vector.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "platform/playgo/playgo.h"
#include "platform/system/system.h"

#include <cstdlib>
#include <cstring>

namespace kelvaron {

namespace play_go {
IPS4PlayGoManager* manager = nullptr;
}

namespace play_go_internal {

namespace pg = platform::playgo;

constexpr uint16_t PLAY_GO_MODULE = 0x83;
// Room in both fixed arrays, so a position in the to-do list also fits _chunk_ids.
constexpr uint32_t TO_DO_LIST_MAX = 100;
constexpr uint32_t BUFFER_SIZE = 0x200000;
constexpr uint64_t MIB = 1048576;
constexpr uint32_t LAST_CHUNK_ID = 0xFFFF;
const char* const SYSTEM = "PlayGo Manager";

// A failure is only reported and the caller goes on, so an output needs a sensible value before
// the call.
void check(const char* call, int res)
{
	KV_ASSERT_TEXT(res == 0, "res == SCE_OK", "%s: %x", call, static_cast<unsigned>(res));
}

uint32_t read_number(const char* s) { return static_cast<uint32_t>(strtoul(s, nullptr, 10)); }

class PS4PlayGoManager : public IPS4PlayGoManager {
public:
	explicit PS4PlayGoManager(bool from_bundles)
	    : _active(from_bundles), _to_do_list_size(0),
	      _allocator("ps4_play_go_manager", memory_globals::default_allocator(), true), _play_go_main_package(-1),
	      _unique_chunk_ids(_allocator), _playgo_buffer(nullptr)
	{
		memset(_chunk_ids, 0, sizeof(_chunk_ids));
		memset(_to_do_list, 0, sizeof(_to_do_list));
		if (_active) {
			_playgo_buffer = _allocator.allocate(BUFFER_SIZE, 4);
			pg::InitParams params;
			memset(&params, 0, sizeof(params));
			params.buf_addr = _playgo_buffer;
			params.buf_size = BUFFER_SIZE;
			check("scePlayGoInitialize", pg::initialize(&params));
		}
		logging::info(SYSTEM, "Initialized");
		if (_active) {
			check("scePlayGoOpen", pg::open(&_play_go_main_package, nullptr));
			check("scePlayGoGetToDoList",
			      pg::get_to_do_list(_play_go_main_package, _to_do_list, TO_DO_LIST_MAX, &_to_do_list_size));
		}
		if (_to_do_list_size == 0)
			close();
	}

	~PS4PlayGoManager() override { close(); }

	void update() override
	{
		if (_active && _to_do_list_size == 0)
			close();
	}

	// Collects the list's ids up to and including the wanted one: with 4, 7, 9 to do and 7 asked
	// for, _chunk_ids holds 4, 7 and n is 2. A chunk not in the list leaves n at 0 and is answered
	// as downloaded.
	ChunkInfo get_chunk_info(uint16_t chunk_id) override
	{
		ChunkInfo info;
		info.id = chunk_id;
		if (_to_do_list_size == 0)
			return info;
		refresh_to_do_list();
		uint32_t n = 0;
		for (uint32_t i = 0; i < _to_do_list_size; ++i) {
			_chunk_ids[i] = _to_do_list[i].chunk_id;
			if (_to_do_list[i].chunk_id == chunk_id) {
				n = i + 1;
				break;
			}
		}
		fill(info, n);
		return info;
	}

	// Ids found in the list are taken out of the set, so an id left over is no longer waiting and
	// is answered as downloaded: with "3-5" asked for and 4, 5 to do, the answer is 3. If none is
	// left over, the answer covers the list up to the first requested chunk in it.
	ChunkInfo get_chunk_info_overlap(const char* chunk_ids) override
	{
		ChunkInfo info;
		fill_chunk_set(chunk_ids);
		uint32_t n = 0;
		if (_to_do_list_size > 0) {
			refresh_to_do_list();
			for (uint32_t i = 0; i < _to_do_list_size && !_unique_chunk_ids.empty(); ++i) {
				uint16_t id = _to_do_list[i].chunk_id;
				_chunk_ids[i] = id;
				if (_unique_chunk_ids.has(id)) {
					_unique_chunk_ids.erase(id);
					if (n == 0) {
						info.id = id;
						n = i + 1;
					}
				}
			}
		}
		if (!_unique_chunk_ids.empty()) {
			info.id = *_unique_chunk_ids.begin();
			return info;
		}
		fill(info, n);
		return info;
	}

	void set_install_speed(InstallSpeed::Enum speed) override
	{
		logging::info(SYSTEM, "Set install speed: %d", static_cast<int>(speed));
		if (_active)
			check("scePlayGoSetInstallSpeed", pg::set_install_speed(_play_go_main_package, static_cast<int>(speed)));
	}

	InstallSpeed::Enum get_install_speed() override
	{
		logging::info(SYSTEM, "Get install");
		int speed = InstallSpeed::TRICKLE;
		if (_active)
			check("scePlayGoGetInstallSpeed", pg::get_install_speed(_play_go_main_package, &speed));
		return static_cast<InstallSpeed::Enum>(speed);
	}

	void prefetch(const char* chunk_ids) override
	{
		logging::info(SYSTEM, "Prefetch chunks %s", chunk_ids ? chunk_ids : "");
		fill_chunk_set(chunk_ids);
		// The set's storage is passed as a plain array, so its ids must lie next to each other in
		// memory.
		if (_active)
			check("scePlayGoPrefetch", pg::prefetch(_play_go_main_package, _unique_chunk_ids.begin(),
			                                        _unique_chunk_ids.size(), pg::LOCUS_LOCAL_FAST));
	}

	void prefetch(uint16_t chunk_id) override
	{
		logging::info(SYSTEM, "Prefetch chunks %d", static_cast<int>(chunk_id));
		if (_active)
			check("scePlayGoPrefetch", pg::prefetch(_play_go_main_package, &chunk_id, 1, pg::LOCUS_LOCAL_FAST));
	}

private:
	// Can be called repeatedly, as each step is guarded by state that is then reset. The buffer is
	// freed only after the library that was given it has been terminated.
	void close()
	{
		if (_play_go_main_package != -1) {
			check("scePlayGoClose", pg::close(_play_go_main_package));
			_play_go_main_package = -1;
		}
		if (_active)
			check("scePlayGoTerminate", pg::terminate());
		logging::info(SYSTEM, "Terminated");
		if (_playgo_buffer) {
			_allocator.deallocate(_playgo_buffer);
			_playgo_buffer = nullptr;
		}
		_active = false;
	}

	// The list only shrinks: its size so far is the room asked for.
	void refresh_to_do_list()
	{
		if (_active)
			check("scePlayGoGetToDoList", pg::get_to_do_list(_play_go_main_package, _to_do_list, _to_do_list_size,
			                                                 &_to_do_list_size));
	}

	// From the first n chunks of the to-do list, which _chunk_ids holds.
	void fill(ChunkInfo& info, uint32_t n)
	{
		if (n == 0 || !_active)
			return;
		pg::Locus locus = pg::LOCUS_LOCAL_FAST;
		check("scePlayGoGetLocus", pg::get_locus(_play_go_main_package, _chunk_ids, 1, &locus));
		info.status = locus != pg::LOCUS_NOT_DOWNLOADED ? ChunkStatus::DOWNLOADED : ChunkStatus::NOT_DOWNLOADED;
		check("scePlayGoGetEta", pg::get_eta(_play_go_main_package, _chunk_ids, n, &info.eta));
		pg::Progress progress;
		memset(&progress, 0, sizeof(progress));
		check("scePlayGoGetProgress", pg::get_progress(_play_go_main_package, _chunk_ids, n, &progress));
		// The division drops the fraction: 1.5 MiB reads as 1, and a total below 1 MiB as 0.
		info.progress_size = progress.progress_size / MIB;
		info.total_size = progress.total_size / MIB;
	}

	// Every id from a to b; the end is clamped to the last chunk id and the
	// count runs on 32 bits, so a range up to 65535 ends.
	void fill_chunks_from_range(const char* range)
	{
		Vector<DynamicString> parts(_allocator);
		string::split(range, "-", parts);
		KV_ASSERT(parts.size() == 2, "");
		if (parts.size() != 2)
			return;
		uint32_t a = read_number(parts[0].c_str());
		uint32_t b = read_number(parts[1].c_str());
		// With the clamp, 65530-70000 adds the six ids 65530 to 65535 and the cast below loses
		// nothing. A start above the end adds nothing.
		if (b > LAST_CHUNK_ID)
			b = LAST_CHUNK_ID;
		for (uint32_t id = a; id <= b; ++id)
			_unique_chunk_ids.insert(static_cast<uint16_t>(id));
	}

	void fill_chunk_set(const char* chunk_ids)
	{
		// The set is shared by the overlap query and prefetch, so the ids of the last call must go
		// first.
		_unique_chunk_ids.clear();
		Vector<DynamicString> parts(_allocator);
		string::split(chunk_ids ? chunk_ids : "", " ", parts);
		KV_ASSERT(!parts.empty(), "");
		for (const DynamicString& part : parts) {
			if (strchr(part.c_str(), '-'))
				fill_chunks_from_range(part.c_str());
			else
				_unique_chunk_ids.insert(static_cast<uint16_t>(read_number(part.c_str())));
		}
	}

	bool _active;
	uint32_t _to_do_list_size;
	// Declared before the set that is built on it, so it is constructed earlier and destroyed
	// later.
	TraceAllocator _allocator;
	pg::Handle _play_go_main_package;
	pg::ChunkId _chunk_ids[TO_DO_LIST_MAX];
	pg::ToDo _to_do_list[TO_DO_LIST_MAX];
	SortSet<uint16_t> _unique_chunk_ids;
	void* _playgo_buffer;
};

}  // namespace play_go_internal

using namespace play_go_internal;

namespace play_go {

void setup_play_go(bool from_bundles)
{
	KV_ASSERT(manager == nullptr, "");
	// The manager's constructor calls into the library, so the module has to be loaded first.
	check("sceSysmoduleLoadModule", platform::system::load_module(PLAY_GO_MODULE));
	manager = memory_globals::default_allocator().make_new<PS4PlayGoManager>(from_bundles);
}

void shutdown_play_go()
{
	KV_ASSERT(manager != nullptr, "");
	// The destructor closes the package and the library, which must happen while the module is
	// still loaded.
	memory_globals::default_allocator().make_delete(manager);
	manager = nullptr;
	check("sceSysmoduleUnloadModule", platform::system::unload_module(PLAY_GO_MODULE));
}

}  // namespace play_go

}  // namespace kelvaron
