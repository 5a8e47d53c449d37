#include "engine/renderer/device/render_device.h"

#include "engine/renderer/resources/render_resource_context.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"

namespace kelvaron {

namespace render_device_internal {

using Command = RenderContext::Command;

inline unsigned key_byte(const Command& c, unsigned b) { return static_cast<unsigned>(c.sort_key >> (8 * b)) & 0xFF; }

// Stable least-significant-byte radix sort by sort_key. All eight histograms
// come from one pass over the commands; a byte on which every key agrees costs
// no pass.
void radix_sort(RenderDevice::Commands& commands, RenderDevice::Commands& scratch)
{
	unsigned count = commands.size();
	if (count == 0)
		return;
	scratch.resize(count);

	unsigned histogram[8][256] = {};
	for (const Command& c : commands) {
		uint64_t k = c.sort_key;
		for (unsigned b = 0; b < 8; ++b)
			++histogram[b][(k >> (8 * b)) & 0xFF];
	}

	Command* src = commands.begin();
	Command* dst = scratch.begin();
	unsigned passes = 0;
	for (unsigned b = 0; b < 8; ++b) {
		const unsigned* counter = histogram[b];
		if (counter[key_byte(src[0], b)] == count)
			continue;
		Command* bucket[256];
		Command* next = dst;
		for (unsigned v = 0; v < 256; ++v) {
			bucket[v] = next;
			next += counter[v];
		}
		unsigned shift = 8 * b;
		for (const Command *p = src, *end = src + count; p != end; ++p)
			*bucket[(p->sort_key >> shift) & 0xFF]++ = *p;
		std::swap(src, dst);
		++passes;
	}
	if (passes & 1)
		commands.swap(scratch);
}

}  // namespace render_device_internal

RenderDevice::RenderDevice()
    : _handle_allocator(nullptr),
      _render_context_allocator(nullptr),
      _allocator("RenderDevice", memory_globals::default_allocator(), true),
      _back_buffer(nullptr),
      _render_contexts(_allocator),
      _unused_render_contexts(_allocator),
      _render_targets(_allocator)
{
	_render_context_allocator = &_allocator;
	_handle_allocator = _allocator.make_new<RenderResourceHandleAllocator>(_allocator);
	_back_buffer = _allocator.make_new<BackBufferWrapper>();
	_unused_render_contexts.reserve(MAX_UNUSED_RENDER_CONTEXTS);
}

RenderDevice::~RenderDevice()
{
	_allocator.make_delete(_handle_allocator);
	_allocator.make_delete(_back_buffer);
	destroy_render_contexts();
}

RenderContext* RenderDevice::new_context()
{
	CriticalSectionHolder hold(_render_context_cs);
	if (!_unused_render_contexts.empty()) {
		RenderContext* rc = _unused_render_contexts.front();
		_unused_render_contexts.pop_front();
		return rc;
	}
	RenderContext* rc = _allocator.make_new<RenderContext>(*_render_context_allocator);
	_render_contexts.push_back(rc);
	return rc;
}

void RenderDevice::release_context(RenderContext* rc)
{
	CriticalSectionHolder hold(_render_context_cs);
	rc->reset();
	if (_unused_render_contexts.size() >= MAX_UNUSED_RENDER_CONTEXTS) {
		RenderContext* oldest = _unused_render_contexts.front();
		_unused_render_contexts.pop_front();
		_render_contexts.erase(oldest);
		_allocator.make_delete(oldest);
	}
	_unused_render_contexts.push_back(rc);
}

void RenderDevice::release_resource_context(RenderResourceContext* rrc) { _allocator.make_delete(rrc); }

void RenderDevice::destroy_render_contexts()
{
	CriticalSectionHolder hold(_render_context_cs);
	for (RenderContext* rc : _render_contexts)
		_allocator.make_delete(rc);
	_render_contexts.clear();
	_unused_render_contexts.clear();
}

void RenderDevice::register_render_target(RenderTarget* rt)
{
	if (rt->type == RenderResource::DEPENDENT_RENDER_TARGET)
		static_cast<DependentRenderTarget*>(rt)->update_properties(this);
	RenderTarget** rit = _render_targets.find(rt);
	KV_ASSERT(rit == _render_targets.end(), "");
	if (rit == _render_targets.end())
		_render_targets.push_back(rt);
}

void RenderDevice::unregister_render_target(RenderTarget* rt)
{
	RenderTarget** rit = _render_targets.find(rt);
	KV_ASSERT(rit != _render_targets.end(), "");
	if (rit != _render_targets.end())
		_render_targets.erase(rit);
}

void RenderDevice::prepare_command_list(Commands& commands, Commands& scratch, unsigned n, RenderContext** contexts)
{
	Profile profile("prepare_command_list");
	commands.clear();
	unsigned total = 0;
	for (unsigned i = 0; i < n; ++i)
		total += contexts[i]->commands().size();
	commands.reserve(total);
	for (unsigned i = 0; i < n; ++i) {
		Commands& c = contexts[i]->commands();
		commands.insert(commands.end(), c.begin(), c.end());
	}
	render_device_internal::radix_sort(commands, scratch);
}

}  // namespace kelvaron
