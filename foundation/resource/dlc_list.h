#pragma once
// The list of installed downloadable content for the game scripts: a scan on
// the "dlclist" thread reads one small descriptor (a name and a package name)
// per 16-hex-digit file of the folder "dlc".

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/thread_manager.h"

namespace kelvaron {

class InputArchive;

struct DLCConfig {
	explicit DLCConfig(Allocator& a) : allocator(a), name(a), package(a) {}
	DLCConfig(const DLCConfig& o) : allocator(o.allocator), name(o.name), package(o.package) {}
	DLCConfig& operator=(const DLCConfig& o)
	{
		name = o.name.c_str();
		package = o.package.c_str();
		return *this;
	}
	void serialize(InputArchive& a);

	Allocator& allocator;
	DynamicString name;
	DynamicString package;
};

class DLCList {
public:
	// The one instance, on the application's static allocator; get() asserts
	// that it exists. Main thread.
	static void setup(ThreadManager& tm, const char* data_dir);
	// Waits for a running scan first.
	static void shutdown();
	static DLCList* get();

	DLCList(ThreadManager& tm, const char* data_dir);
	~DLCList();

	// Clears the result and starts a scan on a new thread; only while none runs.
	void scan_for_dlc();
	// True while no scan runs.
	bool scan_done();
	// result becomes the last finished scan's descriptors.
	void get_result(Vector<DLCConfig>& result);

	DLCList(const DLCList&) = delete;
	DLCList& operator=(const DLCList&) = delete;

private:
	static void scan_entry(void* list);
	void scan();
	void join_finished_scan();

	static DLCList* __instance;
	TraceAllocator _allocator;
	ThreadManager& _thread_manager;
	FileSystem _file_system;
	CriticalSection _cs;
	bool _is_scanning;
	ThreadHandle _thread;
	// A started scan thread is always joined: before the next scan or at destruction.
	bool _thread_started;
	Vector<DLCConfig> _result;
};

}  // namespace kelvaron
