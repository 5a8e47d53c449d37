/*
 * Records what a renderer hands to its device instead of drawing it. Resource contexts are read
 * package by package into a log, while a map of live handles catches allocations and deallocations
 * that do not pair up. Render contexts are first merged into one sorted command list, and each
 * command is then stored with copies of its packages. The resource log and the errors grow over
 * dispatches, but the frame holds the last render dispatch alone.
 */
#include "tests/engine/support/test_render_device.h"

#include "engine/renderer/resources/shader.h"
#include "foundation/memory/memory_globals.h"

#include <cstdio>

namespace kelvaron::test {

namespace test_render_device_internal {

using Header = RenderPackageStream::MessageHeader;

TestRenderDevice::Package copy_package(const Header* h, const void* data)
{
	// `size` counts from the start of the header, so the payload is what remains after
	// `data_offset`: size 40 with offset 16 leaves 24 bytes.
	const char* payload = static_cast<const char*>(data);
	return TestRenderDevice::Package{h->type, h->size, h->data_offset,
	                                 std::string(payload, payload + (h->size - h->data_offset))};
}

}  // namespace test_render_device_internal

using namespace test_render_device_internal;

const char* resource_package_name(unsigned type)
{
	// Indexed by package type, so the order has to follow the enum of the resource context.
	// Allocations sit at even places and their deallocations at the odd ones after them.
	static const char* const names[] = {
	    "ALLOC_VERTEX_BUFFER", "DEALLOC_VERTEX_BUFFER", "ALLOC_VERTEX_DECLARATION", "DEALLOC_VERTEX_DECLARATION",
	    "ALLOC_INDEX_BUFFER",  "DEALLOC_INDEX_BUFFER",  "ALLOC_SHADER",             "DEALLOC_SHADER",
	    "ALLOC_RENDER_TARGET", "DEALLOC_RENDER_TARGET", "ALLOC_TEXTURE",            "DEALLOC_TEXTURE",
	    "ALLOC_RAW_BUFFER",    "DEALLOC_RAW_BUFFER",    "ALLOC_CONSTANT_BUFFER",    "DEALLOC_CONSTANT_BUFFER",
	};
	return type < sizeof(names) / sizeof(names[0]) ? names[type] : "UNKNOWN";
}

const char* render_package_name(unsigned type)
{
	// Indexed by package type as well; a type past the end gives "UNKNOWN" and no read outside the
	// table.
	static const char* const names[] = {
	    "UPDATE_VERTEX_BUFFER",     "UPDATE_INDEX_BUFFER",      "UPDATE_VERTEX_DECLARATION",
	    "UPDATE_TEXTURE",           "UPDATE_RAW_BUFFER",        "UPDATE_CONSTANT_BUFFER",
	    "COPY_RESOURCE",            "MAP_UPDATE_VERTEX_BUFFER", "MAP_UPDATE_INDEX_BUFFER",
	    "MAP_UPDATE_RAW_BUFFER",    "SET_RENDER_TARGET",        "SET_DEPTH_STENCIL_TARGET",
	    "SET_VIEWPORTS",            "SET_SCISSOR_RECTS",        "CLEAR",
	    "INVALIDATE_RENDER_TARGETS", "RENDER",                  "SET_MAX_RESOLVE_COUNT",
	    "GENERATE_MIPS",            "RENDER_INJECT",            "SET_SO_TARGET",
	    "MARKER",                   "DUMP_STATE",
	};
	return type < sizeof(names) / sizeof(names[0]) ? names[type] : "UNKNOWN";
}

std::string TestRenderDevice::ResourceEvent::line() const
{
	// "0x", eight digits and the terminator take 11 of the 16 bytes.
	char handle_text[16];
	snprintf(handle_text, sizeof(handle_text), "0x%08x", handle);
	return std::string(resource_package_name(package_type)) + " " + handle_text;
}

TestRenderDevice::TestRenderDevice()
    : _commands(_allocator),
      _scratch(_allocator),
      _garlic("garlic", memory_globals::default_allocator(), true),
      _onion("onion", memory_globals::default_allocator(), true),
      _presents(0)
{
}

// The lists go before the base destructor checks the device allocator.
TestRenderDevice::~TestRenderDevice()
{
	_commands.reset();
	_scratch.reset();
}

bool TestRenderDevice::open(RenderDeviceSettings*)
{
	// The handle is set first, so that the back buffer is registered with it.
	_back_buffer->render_resource_handle = _handle_allocator->new_handle(RenderResource::BACK_BUFFER_WRAPPER);
	register_back_buffer(_back_buffer);
	return true;
}

RenderResourceContext* TestRenderDevice::new_resource_context()
{
	RenderResourceContext::Allocators allocators{_allocator, _allocator, _garlic, _onion};
	return _allocator.make_new<RenderResourceContext>(allocators, *_handle_allocator, this);
}

void TestRenderDevice::dispatch(unsigned n, RenderResourceContext** contexts)
{
	for (unsigned i = 0; i < n; ++i) {
		RenderPackageStream& rps = contexts[i]->render_package_stream();
		Header* h;
		void* data;
		rps.reset_read_head();
		while (rps.get_message(&h, &data)) {
			RenderResource::Handle handle;
			// The payload of ALLOC_SHADER holds a pointer to the shader; the other packages are
			// read as a RenderResource themselves.
			if (h->type == RenderResourceContext::ALLOC_SHADER)
				handle = static_cast<RenderResourceContext::ShaderRes*>(data)->shader->render_resource_handle;
			else
				handle = static_cast<RenderResource*>(data)->render_resource_handle;
			ResourceEvent e{i, h->type, handle, copy_package(h, data)};
			// Odd types are deallocations: ALLOC_TEXTURE is 10, DEALLOC_TEXTURE 11. On a second
			// allocation emplace() keeps the first entry and reports the clash.
			if (h->type & 1) {
				if (_live.erase(handle) == 0)
					_errors.push_back("no object for " + e.line());
			} else if (!_live.emplace(handle, h->type).second) {
				_errors.push_back("object exists for " + e.line());
			}
			// Logged even when an error was noted, so the log stays complete.
			_resource_log.push_back(e);
		}
		// Leaves the stream rewound for whoever reads it next.
		rps.reset_read_head();
	}
}

void TestRenderDevice::dispatch(unsigned n, RenderContext** contexts)
{
	prepare_command_list(_commands, _scratch, n, contexts);
	_frame.clear();
	for (const RenderContext::Command& c : _commands) {
		// A command knows its stream but not its context, so the index is found by comparing
		// stream addresses. Without a match it ends up as n.
		unsigned context = 0;
		while (context < n && &contexts[context]->render_package_stream() != c.rps)
			++context;
		ExecutedCommand e{c.sort_key, c.command_flags, context, c.offset, c.size, {}};
		// Reads the command's own range of the stream alone, since one stream can hold the
		// packages of many commands.
		RenderPackageSubStream sub(*c.rps, c.offset, c.size);
		Header* h;
		void* data;
		while (sub.get_message(&h, &data))
			e.packages.push_back(copy_package(h, data));
		_frame.push_back(std::move(e));
	}
}

std::vector<std::string> TestRenderDevice::resource_lines() const
{
	std::vector<std::string> lines;
	for (const ResourceEvent& e : _resource_log)
		lines.push_back(e.line());
	return lines;
}

}  // namespace kelvaron::test
