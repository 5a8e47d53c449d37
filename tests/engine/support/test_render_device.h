#pragma once
// A render device for tests: real resource contexts whose ALLOC_/DEALLOC_
// packages it logs when they are dispatched, and render-context dispatch that
// keeps every command of the frame, with copies of its packages, in the order
// the sorted command list executes them. Contexts can be released right after
// dispatch; what was kept stays readable.

#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/render_resource_context.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kelvaron::test {

// The name of a resource-context package type ("ALLOC_TEXTURE") or of a
// render-context package type ("SET_VIEWPORTS").
const char* resource_package_name(unsigned type);
const char* render_package_name(unsigned type);

class TestRenderDevice : public RenderDevice {
public:
	// One package of a dispatched command or resource context: the header
	// fields and a copy of the payload.
	struct Package {
		unsigned type;
		unsigned size;
		unsigned data_offset;
		std::string payload;

		// The payload's first bytes as a T (copied: the copy keeps no alignment).
		template <class T>
		T as() const
		{
			T t;
			memcpy(static_cast<void*>(&t), payload.data(), sizeof(T));
			return t;
		}
	};
	struct ExecutedCommand {
		uint64_t sort_key;
		unsigned command_flags;
		unsigned context;  // index of its context in the dispatch
		unsigned offset;
		unsigned size;
		std::vector<Package> packages;
	};
	struct ResourceEvent {
		unsigned context;  // index of its context in the dispatch
		unsigned package_type;
		RenderResource::Handle handle;
		Package package;

		// "ALLOC_TEXTURE 0x00000001"
		std::string line() const;
	};

	TestRenderDevice();
	~TestRenderDevice() override;

	// Gives the back buffer a handle of type BACK_BUFFER_WRAPPER and registers it.
	bool open(RenderDeviceSettings* settings) override;
	void present(SwapChainHandle) override { ++_presents; }
	void dispatch(unsigned n, RenderContext** contexts) override;
	RenderResourceContext* new_resource_context() override;
	void dispatch(unsigned n, RenderResourceContext** contexts) override;

	RenderResourceHandleAllocator& handle_allocator() { return *_handle_allocator; }
	unsigned n_render_contexts() const { return _render_contexts.size(); }
	unsigned n_unused_render_contexts() const { return _unused_render_contexts.size(); }
	unsigned presents() const { return _presents; }

	// The commands of the last render-context dispatch, in execution order.
	const std::vector<ExecutedCommand>& frame() const { return _frame; }
	// Every ALLOC_/DEALLOC_ package dispatched so far, in dispatch order.
	const std::vector<ResourceEvent>& resource_log() const { return _resource_log; }
	std::vector<std::string> resource_lines() const;
	void clear_resource_log() { _resource_log.clear(); }
	// Device objects: handle -> resource-context package type that made it.
	const std::map<RenderResource::Handle, unsigned>& live_objects() const { return _live; }
	// Problems the device saw (a DEALLOC_ of a handle it never made, an
	// ALLOC_ of a live handle); empty when all is well.
	const std::vector<std::string>& errors() const { return _errors; }

private:
	Commands _commands;
	Commands _scratch;
	TraceAllocator _garlic;
	TraceAllocator _onion;
	std::vector<ExecutedCommand> _frame;
	std::vector<ResourceEvent> _resource_log;
	std::map<RenderResource::Handle, unsigned> _live;
	std::vector<std::string> _errors;
	unsigned _presents;
};

}  // namespace kelvaron::test
