#include "engine/renderer/device/render_device.h"

#include "engine/renderer/resources/render_resource_context.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"

#include <cstring>
#include <utility>

namespace kelvaron {

namespace render_device_internal {

using Command = RenderContext::Command;

using Histograms = unsigned[8][256];

// One pass over the keys of every context gives all eight histograms.
void count_key_bytes(Histograms& histogram, unsigned n, RenderContext** contexts)
{
	for (unsigned i = 0; i < n; ++i)
		for (const Command& c : contexts[i]->commands()) {
			const uint64_t k = c.sort_key;
			for (unsigned b = 0; b < 8; ++b)
				++histogram[b][(k >> (8 * b)) & 0xFF];
		}
}

// The first place of each value of one key byte in `out`.
void bucket_starts(Command* (&bucket)[256], const unsigned* counter, Command* out)
{
	Command* next = out;
	for (unsigned v = 0; v < 256; ++v) {
		bucket[v] = next;
		next += counter[v];
	}
}

// Stable least-significant-byte radix sort by sort_key of the contexts'
// commands, in context and recording order, into `commands`. A byte on which
// every key agrees costs no pass. The first pass reads the contexts' own
// commands, so they are not first copied into one list: the frame's commands
// are read and written once less, which is a third of the traffic of a sort
// on two key bytes. The first pass writes into the scratch storage and the
// passes alternate from there, so after an odd number of passes the list is
// the scratch storage, swapped in.
void sort_contexts(RenderDevice::Commands& commands, RenderDevice::Commands& scratch, unsigned count, unsigned n,
                   RenderContext** contexts)
{
	Histograms histogram = {};
	count_key_bytes(histogram, n, contexts);
	const uint64_t first_key = [&] {
		for (unsigned i = 0; i < n; ++i)
			if (!contexts[i]->commands().empty())
				return contexts[i]->commands()[0].sort_key;
		return uint64_t(0);
	}();
	unsigned sorted_bytes[8];
	unsigned passes = 0;
	for (unsigned b = 0; b < 8; ++b)
		if (histogram[b][(first_key >> (8 * b)) & 0xFF] != count)
			sorted_bytes[passes++] = b;

	commands.resize(count);
	if (passes == 0) {
		Command* out = commands.begin();
		for (unsigned i = 0; i < n; ++i) {
			const RenderDevice::Commands& c = contexts[i]->commands();
			if (!c.empty())
				memcpy(static_cast<void*>(out), c.begin(), c.size() * sizeof(Command));
			out += c.size();
		}
		return;
	}
	scratch.resize(count);
	Command* bucket[256];
	{
		const unsigned b = sorted_bytes[0];
		const unsigned shift = 8 * b;
		bucket_starts(bucket, histogram[b], scratch.begin());
		for (unsigned i = 0; i < n; ++i)
			for (const Command& c : contexts[i]->commands())
				*bucket[(c.sort_key >> shift) & 0xFF]++ = c;
	}
	Command* src = scratch.begin();
	Command* dst = commands.begin();
	for (unsigned p = 1; p < passes; ++p) {
		const unsigned b = sorted_bytes[p];
		const unsigned shift = 8 * b;
		bucket_starts(bucket, histogram[b], dst);
		for (const Command *c = src, *end = src + count; c != end; ++c)
			*bucket[(c->sort_key >> shift) & 0xFF]++ = *c;
		std::swap(src, dst);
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
	if (total == 0)
		return;
	render_device_internal::sort_contexts(commands, scratch, total, n, contexts);
}

}  // namespace kelvaron
