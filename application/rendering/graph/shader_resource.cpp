/*
 * Turns the bytes of a shader blob into shaders the shader manager can use, and takes them out
 * again. The resource callback reads the blob, check() tests its offsets, unpack() builds the
 * shader and device records, and the loading thread then posts a message whose callback registers
 * them on the render thread. Destroying sends the reverse message. Both threads share the Handle:
 * its handed_over flag is changed on the render thread, and the sender of a message waits on a
 * fence before going on. Navigation and unpacking do no bounds checks of their own, so check() has
 * to pass before either runs.
 */
#include "application/rendering/graph/shader_resource.h"

#include "application/rendering/render_interface.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/layer_manager.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/shader_data_block.h"
#include "engine/renderer/resources/shader_manager.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace kelvaron {

namespace shader_resource_internal {

// The least bytes a shader record takes in its stream.
constexpr unsigned SHADER_WIRE_SIZE = 4 + 4 + 4 + 4 + 4 + 4;

// [offset, offset + size) inside a blob of `blob_size` bytes, without wrapping.
bool inside(uint64_t offset, uint64_t size, uint64_t blob_size)
{
	// The subtraction runs only when offset is within the blob, so it cannot go below zero; adding
	// offset and size instead could wrap at 64 bits. For offset 40 and size 70 in a blob of 100,
	// 70 <= 60 fails.
	return offset <= blob_size && size <= blob_size - offset;
}

const char* blob_bytes(const void* blob) { return static_cast<const char*>(blob); }

// Walks the contexts the way next_context() does later, since they vary in length: one with 3
// permutations takes 8 + 3 * 8 = 32 bytes, and the next begins right after it. Returns the first
// problem, or null, also when there are no contexts.
const char* check_contexts(const shader_resource::Header& h, const char* blob, uint64_t size)
{
	uint64_t at = h.shader_contexts_offset;
	for (uint32_t c = 0; c < h.num_shader_contexts; ++c) {
		if (at % 4 != 0 || !inside(at, sizeof(shader_resource::ShaderContext), size))
			return "a shader context lies outside the data";
		shader_resource::ShaderContext context;
		memcpy(&context, blob + at, sizeof(context));
		// Widened to 64 bits first: a 32-bit count times 8 could wrap to a small number and pass
		// the test below.
		const uint64_t permutations = uint64_t(context.num_permutations) * sizeof(shader_resource::ShaderContextPermutation);
		if (!inside(at + sizeof(shader_resource::ShaderContext), permutations, size))
			return "a context's permutations lie outside the data";
		for (uint32_t i = 0; i < context.num_permutations; ++i) {
			shader_resource::ShaderContextPermutation p;
			memcpy(&p, blob + at + sizeof(shader_resource::ShaderContext) + uint64_t(i) * sizeof(p), sizeof(p));
			if (p.condition_expression_offset == shader_resource::NO_CONDITION)
				continue;
			const uint64_t start = uint64_t(h.condition_expressions_offset) + p.condition_expression_offset;
			if (start >= size || !memchr(blob + start, 0, size - start))
				return "a condition is not a string ending inside the data";
		}
		at += sizeof(shader_resource::ShaderContext) + permutations;
	}
	return nullptr;
}

// Reads `object` from an archive over the memory range.
template <class T>
void unserialize(T& object, void* data, uint32_t size)
{
	Allocator& a = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(data, size), a);
	InputArchive archive(buffer);
	object.serialize(archive);
}

struct ShaderRecords {
	Vector<ShaderData>& shaders;
	// A u32 count, checked against the stream before anything is made.
	void serialize(InputArchive& a)
	{
		unsigned count = 0;
		a & count;
		// Each record takes at least 24 bytes, so a count of 5 with 100 bytes left cannot be true.
		// It becomes 0 and no record is made.
		if (!a.check_count(count, SHADER_WIRE_SIZE))
			count = 0;
		shaders.resize(count);
		for (ShaderData& s : shaders)
			s.serialize(a);
	}
};

RenderInterface* render_interface_of(void* user_data)
{
	return user_data ? *static_cast<RenderInterface**>(user_data) : nullptr;
}

// The user message types of the two callbacks; registering again gives the
// same type, so every render interface of the process gets its own.
uint32_t add_message(RenderInterface& ri)
{
	return ri.register_user_callback(&shader_resource::add_shader_callback, &ri);
}
uint32_t remove_message(RenderInterface& ri)
{
	return ri.register_user_callback(&shader_resource::remove_shader_callback, &ri);
}

// Posts the record and returns once the render thread has handled it.
template <class T>
void post_and_wait(RenderInterface& ri, uint32_t type, const T* payload)
{
	ri.post_message(type, payload);
	// The fence is created after the post, so passing it means the message before it was handled.
	// AddData points to a template in the sender's temporary memory, which must live until then.
	ri.wait_for_fence(ri.create_fence());
}

RenderResourceContext& create_resource_context(void* device)
{
	return *static_cast<RenderDevice*>(device)->new_resource_context();
}

void dispatch_resource_context(void* device, RenderResourceContext& context)
{
	RenderDevice& d = *static_cast<RenderDevice*>(device);
	RenderResourceContext* contexts[1] = {&context};
	d.dispatch(1, contexts);
	d.release_resource_context(&context);
}

// The allocator reference is taken out first because make_delete() ends the handle that holds it.
// The blob is freed here since ~Handle() leaves it alone.
void free_handle(shader_resource::Handle* handle)
{
	Allocator& a = handle->allocator;
	a.deallocate(handle->header);
	a.make_delete(handle);
}

}  // namespace shader_resource_internal

namespace shader_resource {

using namespace shader_resource_internal;

Handle::Handle(Allocator& a, Allocator& gpu)
    : header(nullptr), resource_size(0), shader_data(a), device_data(a, gpu), allocator(a), handed_over(false)
{
}

Handle::~Handle()
{
	// Shaders point into the device data: it goes first.
	device_data.shaders.clear();
	shader_data.clear();
}

const char* check(const void* blob, uint64_t size)
{
	if (size < sizeof(Header))
		return "the data is shorter than its header";
	Header h;
	memcpy(&h, blob, sizeof(h));
	const char* b = blob_bytes(blob);
	if (const char* problem = check_contexts(h, b, size))
		return problem;
	if (h.render_config_dependencies_offset % 8 != 0 ||
	    !inside(h.render_config_dependencies_offset, uint64_t(h.num_render_config_dependencies) * 8, size))
		return "the render configuration list lies outside the data";
	// An offset equal to size gets through here, which leaves data_block::check() zero bytes to
	// judge; a larger one would make the subtraction below wrap.
	if (h.default_data_block_offset % 4 != 0 || h.default_data_block_offset > size)
		return "the default data block lies outside the data";
	if (const char* problem = data_block::check(b + h.default_data_block_offset, size - h.default_data_block_offset))
		return problem;
	if (!inside(h.shader_data_offset, h.shader_data_size, size))
		return "the shader stream lies outside the data";
	if (!inside(h.device_data_offset, h.device_data_size, size))
		return "the GPU stream lies outside the data";
	return nullptr;
}

// Does the reading and checking of unpack() on its own copy of the blob, with both allocators set
// to the default one, so no GPU pool is touched and no pointers are patched. The handle lives on
// the stack and is emptied before returning.
const char* check_contents(const void* blob, uint64_t size)
{
	// Must come before the casts to 32 bits below, which would otherwise cut a longer size down to
	// a wrong but plausible one.
	if (size > UINT32_MAX)
		return "the data is larger than its offsets can describe";
	Allocator& a = memory_globals::default_allocator();
	Handle handle(a, a);
	handle.header = static_cast<Header*>(a.allocate(size ? static_cast<uint32_t>(size) : 1u, 16));
	handle.resource_size = static_cast<uint32_t>(size);
	if (size)
		memcpy(handle.header, blob, size);
	const char* problem = check(handle.header, size);
	if (!problem) {
		char* bytes = reinterpret_cast<char*>(handle.header);
		ShaderRecords records{handle.shader_data};
		unserialize(records, bytes + handle.header->shader_data_offset, handle.header->shader_data_size);
		unserialize(handle.device_data, bytes + handle.header->device_data_offset, handle.header->device_data_size);
		problem = device_data::check(handle.device_data, handle.shader_data.begin(), handle.shader_data.size());
		device_data::clear(handle.device_data);
		handle.shader_data.clear();
	}
	a.deallocate(handle.header);
	return problem;
}

// The header must be the one at the start of the blob: offsets are added to its address, so a
// copied Header would lead to unrelated memory.
const ShaderContext* first_context(const Header& header)
{
	return reinterpret_cast<const ShaderContext*>(blob_bytes(&header) + header.shader_contexts_offset);
}

// The step depends on the current context's count: with 2 permutations it is 8 + 16 = 24 bytes.
// Nothing marks the last context, so the caller has to count up to num_shader_contexts.
const ShaderContext* next_context(const ShaderContext* context)
{
	return reinterpret_cast<const ShaderContext*>(reinterpret_cast<const char*>(context) + sizeof(ShaderContext) +
	                                              sizeof(ShaderContextPermutation) * context->num_permutations);
}

const ShaderContextPermutation* context_permutation(const ShaderContext* context, uint32_t i)
{
	return reinterpret_cast<const ShaderContextPermutation*>(context + 1) + i;
}

const char* condition_expression(const Header& header, const ShaderContextPermutation& permutation)
{
	if (permutation.condition_expression_offset == NO_CONDITION)
		return "";
	return blob_bytes(&header) + header.condition_expressions_offset + permutation.condition_expression_offset;
}

// An empty list matches nothing, so a resource that names no configuration is never handed over.
bool is_compatible_with_render_pipe(const Header* header, IdString64 render_config)
{
	const char* list = blob_bytes(header) + header->render_config_dependencies_offset;
	for (uint32_t i = 0; i < header->num_render_config_dependencies; ++i) {
		uint64_t id;
		memcpy(&id, list + 8 * i, sizeof(id));
		if (IdString64(id) == render_config)
			return true;
	}
	return false;
}

// The order matters: device_data::check() compares the device part with the shader records, so
// both are read first, and pointers are patched only after the check has passed. The false result
// keeps load() from handing over a failed unpack.
bool unpack(Handle& handle)
{
	char* blob = reinterpret_cast<char*>(handle.header);
	const Header& h = *handle.header;
	ShaderRecords records{handle.shader_data};
	unserialize(records, blob + h.shader_data_offset, h.shader_data_size);
	unserialize(handle.device_data, blob + h.device_data_offset, h.device_data_size);
	const char* problem =
	    device_data::check(handle.device_data, handle.shader_data.begin(), handle.shader_data.size());
	KV_ASSERT_TEXT(problem == nullptr, "problem == nullptr", "The shader resource %s has broken GPU data: %s",
	               h.name.to_string(), problem ? problem : "");
	if (problem) {
		device_data::clear(handle.device_data);
		handle.shader_data.clear();
		return false;
	}
	device_data::patch_platform_pointers(handle.device_data, handle.shader_data.begin(), handle.shader_data.size());
	return true;
}

void build_template(const Handle& handle, ShaderTemplateData& out)
{
	const Header& h = *handle.header;
	Allocator& a = out.contexts.allocator();
	out.name = h.name;
	const ShaderContext* c = first_context(h);
	for (uint32_t i = 0; i < h.num_shader_contexts; ++i, c = next_context(c)) {
		ShaderTemplateData::Context context(a);
		context.name = c->name;
		for (uint32_t k = 0; k < c->num_permutations; ++k) {
			const ShaderContextPermutation* p = context_permutation(c, k);
			ShaderTemplateData::Shader shader(a);
			shader.name = p->name;
			shader.condition_expression = condition_expression(h, *p);
			context.shaders.push_back(shader);
		}
		out.contexts.push_back(context);
	}
}

// Returns with handed_over still false when unpacking fails, so destroy() later frees the handle
// without a message. The template sits in this function's temporary memory and is gone once it
// returns; post_and_wait() keeps it alive until the callback has run.
void load(Handle* handle, RenderInterface& ri)
{
	if (!unpack(*handle))
		return;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	ShaderTemplateData template_data(ta);
	build_template(*handle, template_data);
	for (ShaderData& s : handle->shader_data)
		shader_data::update_sort_keys(s, ri.layer_manager());
	AddData add{&template_data, handle};
	post_and_wait(ri, add_message(ri), &add);
}

void add_shader_callback(void* user_data, uint32_t, const void* data)
{
	RenderInterface& ri = *static_cast<RenderInterface*>(user_data);
	AddData add;
	memcpy(&add, data, sizeof(add));
	Handle& handle = *add.shader_resource;
	const Header& h = *handle.header;
	const auto* defaults = reinterpret_cast<const ShaderDataBlockHeader*>(blob_bytes(&h) + h.default_data_block_offset);
	ri.shader_manager().add_shaders_and_templates(add.template_data, 1, handle.shader_data.begin(),
	                                              handle.shader_data.size(), defaults, &create_resource_context,
	                                              &dispatch_resource_context, ri.device());
	// Set before the loading thread's wait ends, so destroy() can later tell whether it must send
	// the remove message.
	handle.handed_over = true;
}

// The template is found by the name in the blob, so the blob must still exist here;
// remove_shader_callback() frees it only afterwards.
void unload(Handle* handle, RenderInterface& ri)
{
	RenderDevice& device = *ri.device();
	RenderResourceContext* rrc = device.new_resource_context();
	ri.shader_manager().remove_shaders(handle->shader_data.begin(), handle->shader_data.size(), rrc);
	ri.shader_manager().remove_shader_template(handle->header->name);
	dispatch_resource_context(&device, *rrc);
	handle->handed_over = false;
}

void remove_shader_callback(void* user_data, uint32_t, const void* data)
{
	RenderInterface& ri = *static_cast<RenderInterface*>(user_data);
	Handle* handle;
	// The message carries the handle's address as its value, so copying it out yields the handle
	// itself. After free_handle() nobody may use it.
	memcpy(&handle, data, sizeof(handle));
	if (handle->handed_over)
		unload(handle, ri);
	free_handle(handle);
}

// Returns a handle on every path, a broken or unused one included, so destroy() can treat all
// resources alike.
void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* context)
{
	ErrorContext ec("When loading shader:", name);
	RenderInterface* ri = render_interface_of(user_data);
	// Without a renderer there are no GPU pools: the resource's own memory serves.
	Handle* handle = allocator.make_new<Handle>(allocator, context ? context->garlic_allocator() : allocator);
	const int64_t size = archive.size();
	// A blob too large to describe itself with 32-bit offsets is broken.
	const uint32_t kept = size > 0 && size <= int64_t(UINT32_MAX) ? static_cast<uint32_t>(size) : 0;
	handle->header = static_cast<Header*>(allocator.allocate(kept ? kept : 1, 16));
	handle->resource_size = kept;
	if (kept)
		archive.read(handle->header, kept);
	// With kept at 0 this reports data shorter than the header, which is how an oversized or empty
	// archive is refused.
	const char* problem = check(handle->header, kept);
	KV_ASSERT_TEXT(problem == nullptr, "problem == nullptr", "Broken shader resource: %s", problem ? problem : "");
	// A broken blob stays inert; so does everything when nothing renders.
	if (problem || !ri || !ri->rendering())
		return handle;
	const char* config = ri->render_config_resource();
	if (config && is_compatible_with_render_pipe(handle->header, IdString64(config)))
		load(handle, *ri);
	return handle;
}

void destroy(void* user_data, void* resource, Allocator&, RenderResourceContext*)
{
	Handle* handle = static_cast<Handle*>(resource);
	RenderInterface* ri = render_interface_of(user_data);
	// Only a handed-over resource is known to the render thread; it frees the
	// handle after taking the shaders out, and this waits for that.
	if (!handle->handed_over || !ri) {
		free_handle(handle);
		return;
	}
	post_and_wait(*ri, remove_message(*ri), &handle);
}

}  // namespace shader_resource

}  // namespace kelvaron
