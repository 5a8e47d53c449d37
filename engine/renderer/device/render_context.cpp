/*
 * Builds a frame's render work as two parallel records: packages written into the stream `_rps`,
 * and commands in `_commands` that name slices of it by offset and size. A recording method reads
 * the write head, writes its package, then pushes a command whose size is the distance the head
 * has moved. Methods that take a shader context go through push_pass_commands, which can turn one
 * package into several commands or none. Mapped writes hand out memory inside the stream itself,
 * so the stream must not grow until they are unmapped. Sorting and appending work on the small
 * commands and leave the package contents as they are.
 */
#include "engine/renderer/device/render_context.h"

#include "engine/renderer/device/command_sort.h"
#include "engine/renderer/layer_configuration.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_data.h"
#include "foundation/error/error.h"

#include <cmath>

namespace kelvaron {

namespace render_context_internal {

constexpr unsigned INITIAL_STREAM_SIZE = 10240;

// The 16-bit depth field of a key: trunc(depth x 65536) as an unsigned 32-bit
// number, complemented for back-to-front sorting, its low 16 bits. Depths of
// 1 and more take the largest field: cut to 16 bits they would wrap to small
// values and sort among the nearest objects.
render_sorting::SortKey depth_field(float sort_depth, render_sorting::DepthSort mode)
{
	// Half-way depth gives 0.5 x 65536 = 32768, the middle of the 16-bit field. A NaN fails both
	// this comparison with 65535 and the range test below it, so it ends up as 0.
	double t = std::trunc(static_cast<double>(sort_depth) * 65536.0);
	uint32_t d;
	if (t >= 65535.0) {
		d = 0xFFFFu;
	} else {
		// Out of range the conversion has no defined value; such depths sort as 0.
		int64_t i = (t > -9.2e18 && t < 9.2e18) ? static_cast<int64_t>(t) : 0;
		d = static_cast<uint32_t>(i);
	}
	// Complementing reverses the order: 0.25 becomes 0x4000 and then 0xBFFF, 0.75 becomes 0xC000
	// and then 0x3FFF, so the farther object gets the smaller key and is drawn first.
	if (mode == render_sorting::BACK_FRONT)
		d = ~d;
	// The mask is needed because the complement also sets the upper 16 bits of `d`, which would
	// otherwise spill into the key bits above the depth field.
	return render_sorting::SortKey(d & 0xFFFFu) << render_sorting::DEPTH_START_BIT;
}

}  // namespace render_context_internal

using namespace render_context_internal;

// `surface_offset` counts from the start of the payload, so the address is formed from `update`
// itself. The index is not checked here: `i` must be below `n_surfaces`.
const void* RenderContext::surface(const TextureImageUpdate* update, unsigned i)
{
	return RenderPackageStream::read_pointer(reinterpret_cast<const char*>(update) + update->surface_offset +
	                                         sizeof(void*) * i);
}

// Members are built in declaration order, so `_allocator` exists before the stream and the lists
// that draw on it. The layer configuration stays null until setup(), which has to come before any
// call that passes a shader context, as push_pass_commands reads through it.
RenderContext::RenderContext(Allocator& allocator)
    : _allocator("RenderContext", allocator, false),
      _rps(_allocator, INITIAL_STREAM_SIZE),
      _commands(_allocator),
      _sort_scratch(_allocator),
      _sorted_commands(0),
      _layer_config(nullptr),
      _resource_set(nullptr),
      _state_command_scope(false),
      _state_command_sort_key(0),
      _shader_context(UNITIALIZED_CONTEXT),
      _mapped_addresses{},
      _n_maps(0)
{
	// The stream keeps this object's address for the callback, so the context must stay where it
	// was constructed.
	_rps.set_resize_callback(rps_resize_callback, this);
}

RenderContext::~RenderContext() {}

unsigned RenderContext::shader_context() const
{
	KV_ASSERT(_shader_context != UNITIALIZED_CONTEXT, "");
	return _shader_context;
}

// An open state command is not closed here, so end_state_command belongs before the reset: it
// sizes the last command of the list, which is gone afterwards.
void RenderContext::reset()
{
	_rps.reset_write_head();
	_rps.reset_read_head();
	_commands.clear();
	_sorted_commands = 0;
	_shader_context = UNITIALIZED_CONTEXT;
}

void RenderContext::sort_commands()
{
	if (_state_command_scope)
		return;
	const unsigned n = _commands.size();
	// A list already in order costs one pass over the keys and leaves the scratch list untouched.
	if (!command_sort::is_sorted(_commands.begin(), n)) {
		// A resize and not just a reserve: after a swap this list becomes `_commands`, and its
		// size is then the number of commands.
		_sort_scratch.resize(n);
		// Ending in the scratch list, the lists change places instead of
		// copying back.
		if (command_sort::sort(_commands.begin(), n, _sort_scratch.begin()) != _commands.begin())
			_commands.swap(_sort_scratch);
	}
	// The size doubles as the marker. With 10 commands sorted, recording another makes the list 11
	// long, and commands_sorted() turns false without the recording methods having to clear
	// anything.
	_sorted_commands = n;
}

void RenderContext::rps_resize_callback(void* user)
{
	auto* rc = static_cast<RenderContext*>(user);
	// With no map open the stream may move freely, because commands refer to it by offset and not
	// by address.
	if (rc->_n_maps == 0)
		return;
	KV_ASSERT_TEXT(false, "((RenderContext*)user)->_n_maps == 0",
	               "[RenderContext] An RPS resize occured while resource memory still being mapped.");
	// The move would leave the open maps writing into freed memory.
	panic_stop();
}

void RenderContext::check_state_command_scope() const { KV_ASSERT(_state_command_scope, ""); }

// Call this only once the package is completely allocated, as the size is taken from the current
// write head: a package begun at 128 with the head now at 200 gives a command of 72.
void RenderContext::push_update_command(unsigned offset)
{
	_commands.push_back(Command{0, &_rps, offset, _rps.write_head() - offset, RESOURCE_UPDATE});
}

void RenderContext::update(RenderResource* resource)
{
	switch (resource->type) {
	case RenderResource::TEXTURE:
		update_texture_image(static_cast<TextureImage*>(resource));
		break;
	case RenderResource::CONSTANT_BUFFER:
		update_constant_buffer(static_cast<ShaderConstantBuffer*>(resource));
		break;
	case RenderResource::VERTEX_STREAM:
		update_vertex_stream(static_cast<VertexStream*>(resource));
		break;
	case RenderResource::INDEX_STREAM:
		update_index_stream(static_cast<IndexStream*>(resource));
		break;
	case RenderResource::RAW_BUFFER:
		update_raw_buffer(static_cast<RawBuffer*>(resource));
		break;
	case RenderResource::VERTEX_DECLARATION:
		update_vertex_declaration(static_cast<VertexDeclaration*>(resource));
		break;
	default:
		break;
	}
}

void RenderContext::update_vertex_stream(VertexStream* vs)
{
	KV_ASSERT(vs->validity == geometry::UPDATABLE, "Only supported for VertexStreams tagged as UPDATABLE");
	// A stream the device keeps as static is never written again.
	if (vs->validity != geometry::UPDATABLE)
		return;
	// Read before alloc_message moves the head, otherwise the command would start behind its own
	// package.
	unsigned offset = _rps.write_head();
	VertexBufferUpdate* p;
	_rps.alloc_message(UPDATE_VERTEX_BUFFER, &p);
	RenderPackageStream::copy_into(p->vs, *vs);
	p->data = vs->data();
	push_update_command(offset);
}

void RenderContext::update_index_stream(IndexStream* is)
{
	KV_ASSERT(is->validity == geometry::UPDATABLE, "Only supported for IndexStreams tagged as UPDATABLE");
	if (is->validity != geometry::UPDATABLE)
		return;
	unsigned offset = _rps.write_head();
	IndexBufferUpdate* p;
	_rps.alloc_message(UPDATE_INDEX_BUFFER, &p);
	RenderPackageStream::copy_into(p->is, *is);
	p->data = is->data();
	push_update_command(offset);
}

void RenderContext::update_vertex_declaration(VertexDeclaration* vd)
{
	unsigned offset = _rps.write_head();
	VertexDeclUpdate* p;
	_rps.alloc_message(UPDATE_VERTEX_DECLARATION, &p);
	RenderPackageStream::copy_into(p->vd, *vd);
	push_update_command(offset);
}

void RenderContext::update_texture_image(TextureImage* texture)
{
	unsigned offset = _rps.write_head();
	unsigned n = texture->surfaces.size();
	unsigned size = sizeof(TextureImageUpdate), surface_offset = 0;
	// Extends the size to cover the pointer array behind the fixed part: with the array at 48, six
	// 8-byte pointers end at byte 96.
	RenderPackageStream::calc_size_and_offset<void*>(&size, &surface_offset, n, alignof(void*));
	TextureImageUpdate* p;
	_rps.alloc_message(UPDATE_TEXTURE, &p, size);
	// The cast narrows the copy to the Texture part; the surface list itself stays out of the
	// payload and only its pointers follow.
	RenderPackageStream::copy_into(p->texture, static_cast<const Texture&>(*texture));
	p->n_surfaces = n;
	p->surface_offset = surface_offset;
	// An empty list may have a null begin(), which memcpy does not accept even for zero bytes.
	if (n)
		memcpy(reinterpret_cast<char*>(p) + surface_offset, texture->surfaces.begin(), sizeof(void*) * n);
	push_update_command(offset);
}

// As the bytes are copied, the caller may change or free the buffer's data as soon as this
// returns, unlike the data of a vertex or index stream update.
void RenderContext::update_raw_buffer(RawBuffer* rb)
{
	unsigned offset = _rps.write_head();
	RawBufferUpdate* p;
	_rps.alloc_message(UPDATE_RAW_BUFFER, &p, RenderPackageStream::checked_size(uint64_t(sizeof(RawBufferUpdate)) + rb->size));
	RenderPackageStream::copy_into(p->rb, *rb);
	p->data_offset = sizeof(RawBufferUpdate);
	if (rb->size)
		memcpy(reinterpret_cast<char*>(p) + p->data_offset, rb->buffer_data->begin(), rb->size);
	push_update_command(offset);
}

// Each call takes a snapshot of the constants, so updating one buffer twice records two packages
// with their own values.
void RenderContext::update_constant_buffer(ShaderConstantBuffer* scb)
{
	unsigned offset = _rps.write_head();
	ConstantBufferUpdate* p;
	_rps.alloc_message(UPDATE_CONSTANT_BUFFER, &p,
	                   RenderPackageStream::checked_size(uint64_t(sizeof(ConstantBufferUpdate)) + scb->size));
	RenderPackageStream::copy_into(p->scb, *scb);
	p->data_offset = sizeof(ConstantBufferUpdate);
	if (scb->size)
		memcpy(reinterpret_cast<char*>(p) + p->data_offset, scb->buffer, scb->size);
	push_update_command(offset);
}

void* RenderContext::map_write(RenderResource* resource, SortKey sort_key,
                               const ShaderTemplate::Context* shader_context, Flags shader_pass_branch_key)
{
	// Every slot is taken only after a full set was let through by a report
	// that returned: there is nowhere to keep this map.
	if (_n_maps >= MAX_MAP_SLOTS) {
		KV_ASSERT(_n_maps < MAX_MAP_SLOTS, "[RenderContext] Too many mapped addresses.");
		return nullptr;
	}
	void* ptr = nullptr;
	switch (resource->type) {
	case RenderResource::RAW_BUFFER:
		ptr = map_update_raw_buffer(static_cast<RawBuffer*>(resource), sort_key, shader_context,
		                            shader_pass_branch_key);
		break;
	case RenderResource::INDEX_STREAM:
		ptr = map_update_index_stream(static_cast<IndexStream*>(resource), sort_key, shader_context,
		                              shader_pass_branch_key);
		break;
	case RenderResource::VERTEX_STREAM:
		ptr = map_update_vertex_stream(static_cast<VertexStream*>(resource), sort_key, shader_context,
		                               shader_pass_branch_key);
		break;
	default:
		break;
	}
	// A resource type without a case above leaves `ptr` null: no package was written, and no slot
	// or count is taken.
	KV_ASSERT(ptr, "");
	if (!ptr)
		return nullptr;
	++_n_maps;
	// The fifteenth open map passes. The sixteenth raises the count to 16 and is reported, yet if
	// the report returns it still gets the last slot and a usable address.
	KV_ASSERT(_n_maps < MAX_MAP_SLOTS, "[RenderContext] Too many mapped addresses.");
	// The map_update_ methods do not register their address themselves; the count and slot kept
	// here are what let rps_resize_callback notice an open map.
	for (void*& slot : _mapped_addresses) {
		if (!slot) {
			slot = ptr;
			break;
		}
	}
	return ptr;
}

void RenderContext::push_map_commands(SortKey sort_key, const ShaderTemplate::Context* shader_context,
                                      Flags shader_pass_branch_key, unsigned offset)
{
	unsigned size = _rps.write_head() - offset;
	// The result is ignored on purpose of the contract with the caller: when no pass applies, the
	// package stays in the stream with no command naming it, and the caller still gets room it can
	// write to.
	if (shader_context)
		commands_from_shader_context(*shader_context, sort_key, shader_pass_branch_key, offset, size,
		                             RESOURCE_UPDATE);
	else
		_commands.push_back(Command{sort_key, &_rps, offset, size, RESOURCE_UPDATE});
}

void* RenderContext::map_update_vertex_stream(VertexStream* vs, SortKey sort_key,
                                              const ShaderTemplate::Context* shader_context,
                                              Flags shader_pass_branch_key)
{
	unsigned offset = _rps.write_head();
	// Widened before multiplying so that checked_size sees the true total: 64 bytes x 67108864
	// vertices is 2^32, which a 32-bit product would turn into 0.
	uint64_t data = uint64_t(vs->stride) * vs->vertices;
	MapVertexBufferUpdate* p;
	_rps.alloc_message(MAP_UPDATE_VERTEX_BUFFER, &p,
	                   RenderPackageStream::checked_size(sizeof(MapVertexBufferUpdate) + data));
	RenderPackageStream::copy_into(p->vs, *vs);
	p->data_offset = sizeof(MapVertexBufferUpdate);
	// The commands are recorded before the caller has filled the room. That works because they
	// hold only offset and size, and pushing them does not touch the stream, so `p` stays valid
	// for the return below.
	push_map_commands(sort_key, shader_context, shader_pass_branch_key, offset);
	return reinterpret_cast<char*>(p) + p->data_offset;
}

void* RenderContext::map_update_index_stream(IndexStream* is, SortKey sort_key,
                                             const ShaderTemplate::Context* shader_context,
                                             Flags shader_pass_branch_key)
{
	unsigned offset = _rps.write_head();
	uint64_t data = uint64_t(is->indices) * is->index_size();
	MapIndexBufferUpdate* p;
	_rps.alloc_message(MAP_UPDATE_INDEX_BUFFER, &p,
	                   RenderPackageStream::checked_size(sizeof(MapIndexBufferUpdate) + data));
	RenderPackageStream::copy_into(p->is, *is);
	p->data_offset = sizeof(MapIndexBufferUpdate);
	push_map_commands(sort_key, shader_context, shader_pass_branch_key, offset);
	return reinterpret_cast<char*>(p) + p->data_offset;
}

void* RenderContext::map_update_raw_buffer(RawBuffer* rb, SortKey sort_key,
                                           const ShaderTemplate::Context* shader_context,
                                           Flags shader_pass_branch_key)
{
	unsigned offset = _rps.write_head();
	// Rounds up to a multiple of 16: a 40-byte struct gives (40 + 15) / 16 = 3, so 48. This aligns
	// the data only together with the 16 passed to alloc_message, which aligns the payload start.
	constexpr unsigned DATA_OFFSET = (sizeof(MapRawBufferUpdate) + 15) / 16 * 16;
	MapRawBufferUpdate* p;
	_rps.alloc_message(MAP_UPDATE_RAW_BUFFER, &p, RenderPackageStream::checked_size(uint64_t(DATA_OFFSET) + rb->size),
	                   16);
	RenderPackageStream::copy_into(p->rb, *rb);
	p->data_offset = DATA_OFFSET;
	push_map_commands(sort_key, shader_context, shader_pass_branch_key, offset);
	return reinterpret_cast<char*>(p) + p->data_offset;
}

// Takes the exact address map_write returned. Slots are found by value, so maps may be closed in
// any order.
void RenderContext::unmap(void* ptr)
{
	bool found = false;
	for (void*& slot : _mapped_addresses) {
		if (slot == ptr) {
			slot = nullptr;
			found = true;
		}
	}
	KV_ASSERT(found, "[RenderContext] Unknown pointer passed as argument to unmap");
	// An address that was never mapped closes nothing: the count must not wrap.
	if (found)
		--_n_maps;
}

// Handles are read now and not when the frame runs, so both resources need theirs before this
// call. The box is copied, and the flag beside it tells a missing box from one that is all zeros.
void RenderContext::copy(RenderResource* dst_resource, RenderResource* src_resource, SortKey sort_key, Box* src_box)
{
	unsigned offset = _rps.write_head();
	ResourceCopy* p;
	_rps.alloc_message(COPY_RESOURCE, &p);
	*p = ResourceCopy{dst_resource->render_resource_handle, src_resource->render_resource_handle,
	                  src_box ? *src_box : Box{}, src_box != nullptr};
	_commands.push_back(Command{sort_key, &_rps, offset, _rps.write_head() - offset, 0});
}

void RenderContext::generate_mips(RenderResource* resource, SortKey sort_key)
{
	unsigned offset = _rps.write_head();
	GenerateMips m{resource->render_resource_handle};
	_rps.post_message(GENERATE_MIPS, &m);
	_commands.push_back(Command{sort_key, &_rps, offset, _rps.write_head() - offset, 0});
}

void RenderContext::render_inject(RenderResource*, SortKey sort_key, Callback callback_function, void* user_data)
{
	unsigned offset = _rps.write_head();
	CallbackMessage m{callback_function, user_data};
	_rps.post_message(RENDER_INJECT, &m);
	_commands.push_back(Command{sort_key, &_rps, offset, _rps.write_head() - offset, 0});
}

bool RenderContext::commands_from_shader_context(const ShaderTemplate::Context& shader_context, SortKey sort_key,
                                                 Flags shader_pass_branch_key, unsigned offset, unsigned size,
                                                 unsigned command_flag)
{
	return push_pass_commands(shader_context, sort_key, shader_pass_branch_key, offset, size, nullptr, command_flag);
}

bool RenderContext::commands_from_shader_context(const ShaderTemplate::Context& shader_context, SortKey sort_key,
                                                 Flags shader_pass_branch_key, unsigned offset, unsigned size,
                                                 float sort_depth, unsigned command_flag)
{
	// Passing the address lets null mean "no depth", which a depth of 0 could not express. It
	// points at this call's parameter and is used only until the call returns.
	return push_pass_commands(shader_context, sort_key, shader_pass_branch_key, offset, size, &sort_depth,
	                          command_flag);
}

bool RenderContext::push_pass_commands(const ShaderTemplate::Context& shader_context, SortKey sort_key,
                                       Flags shader_pass_branch_key, unsigned offset, unsigned size,
                                       const float* sort_depth, unsigned command_flag)
{
	// The per-pass arrays hold one entry per layer configuration; this picks the entry for the
	// context's own.
	unsigned idx = _layer_config->layer_config_index;
	bool any = false;
	for (const ShaderData::Pass& pass : shader_context.shader->shader_data().passes) {
		SortKey key = pass.sort_keys[idx];
		// A zero key marks a pass that takes no part in this layer configuration.
		if (key == 0)
			continue;
		Flags mask = pass.shader_pass_branch_key[idx];
		// A zero mask means the pass is unconditional. Otherwise one shared bit is enough: mask
		// 0110 accepts branch key 0100 and rejects 1001.
		if (mask != 0 && (mask & shader_pass_branch_key) == 0)
			continue;
		// The depth is or'ed in, so the pass's key must have its depth bits clear for the field to
		// order correctly.
		if (sort_depth && pass.depth_sort[idx] != render_sorting::EXPLICIT)
			key |= depth_field(*sort_depth, pass.depth_sort[idx]);
		// Several passes give several commands over the same slice, differing only in key, so the
		// package is stored once however often it is executed.
		_commands.push_back(Command{key | sort_key, &_rps, offset, size, command_flag});
		any = true;
	}
	return any;
}

void RenderContext::append(RenderContext* rc)
{
	// Must be read before the streams are joined, as it is where rc's packages begin: with a base
	// of 4096, a command at offset 128 in rc becomes 4224 here.
	unsigned base = _rps.write_head();
	_rps.append(rc->_rps);
	_commands.reserve(_commands.size() + rc->_commands.size());
	// Sizes are copied as they stand, so a state command in rc has to be ended first; until then
	// its size is 0. The copies name this context's stream and no longer depend on rc's.
	for (const Command& c : rc->_commands)
		_commands.push_back(Command{c.sort_key, &_rps, c.offset + base, c.size, c.command_flags});
}

}  // namespace kelvaron
