#pragma once
// Render work of one frame, recorded by one thread at a time: a list of
// commands, each a 64-bit sort key naming a slice of packages in the context's
// own package stream. The device merges the contexts of a frame and executes
// the commands in ascending key order, so only keys decide the order.
//
// Pointers in packages (update data, surfaces, render targets, marker names,
// callbacks) are not copied: what they point to must stay valid until the
// device has executed the frame.

#include "engine/renderer/device/render_job.h"
#include "engine/renderer/device/render_package_stream.h"
#include "engine/renderer/render_sorting.h"
#include "engine/renderer/resources/index_stream.h"
#include "engine/renderer/resources/raw_buffer.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader_constant_buffer.h"
#include "engine/renderer/resources/shader_template.h"
#include "engine/renderer/resources/vertex_declaration.h"
#include "engine/renderer/resources/vertex_stream.h"
#include "engine/renderer/shader_pass_flags.h"
#include "foundation/collection/array.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

struct LayerConfiguration;
class RenderResourceSet;

class RenderContext {
public:
	using SortKey = render_sorting::SortKey;
	using Flags = shader_pass_branching::Flags;
	using Callback = void (*)(void* user_data);

	enum CommandFlag : unsigned { STATE_COMMAND = 1, RESOURCE_UPDATE = 2 };

	// A command: the device reads packages of `rps` from `offset` while its
	// read position is below `offset + size`.
	struct Command {
		SortKey sort_key;
		RenderPackageStream* rps;
		unsigned offset;
		unsigned size;
		unsigned command_flags;
	};
	static_assert(sizeof(Command) == 32);

	// Package types of the context's stream.
	enum : unsigned {
		UPDATE_VERTEX_BUFFER = 0,
		UPDATE_INDEX_BUFFER = 1,
		UPDATE_VERTEX_DECLARATION = 2,
		UPDATE_TEXTURE = 3,
		UPDATE_RAW_BUFFER = 4,
		UPDATE_CONSTANT_BUFFER = 5,
		COPY_RESOURCE = 6,
		MAP_UPDATE_VERTEX_BUFFER = 7,
		MAP_UPDATE_INDEX_BUFFER = 8,
		MAP_UPDATE_RAW_BUFFER = 9,
		SET_RENDER_TARGET = 10,
		SET_DEPTH_STENCIL_TARGET = 11,
		SET_VIEWPORTS = 12,
		SET_SCISSOR_RECTS = 13,
		CLEAR = 14,
		INVALIDATE_RENDER_TARGETS = 15,
		RENDER = 16,
		SET_MAX_RESOLVE_COUNT = 17,
		GENERATE_MIPS = 18,
		RENDER_INJECT = 19,
		SET_SO_TARGET = 20,  // reserved: nothing records it
		MARKER = 21,
		DUMP_STATE = 22,  // reserved: nothing records it
	};

	enum : unsigned { UNITIALIZED_CONTEXT = 0xFFFFFFFFu };
	// At most MAX_MAP_SLOTS - 1 maps may be open at once.
	enum : unsigned { MAX_MAP_SLOTS = 16 };

	struct SurfaceInfo {
		unsigned array_index;
		unsigned slice;
		unsigned mip_level;
	};
	struct Viewport {
		float x, y, width, height, min_depth, max_depth;
	};
	struct ScissorRect {
		float x, y, width, height;
	};
	struct Box {
		unsigned left, top, front, right, bottom, back;
	};
	enum ClearFlags : unsigned { CLEAR_SURFACE = 1, CLEAR_DEPTH = 2, CLEAR_STENCIL = 4 };

	// Payloads. Offsets inside payloads are relative to the payload start.
	struct VertexBufferUpdate {
		VertexStream vs;
		void* data;  // the caller's vertex bytes
	};
	struct IndexBufferUpdate {
		IndexStream is;
		void* data;  // the caller's index bytes
	};
	struct VertexDeclUpdate {
		VertexDeclaration vd;
	};
	// Followed at surface_offset (48) by n_surfaces surface pointers; the payload
	// is only 4-aligned, so read them with surface().
	struct TextureImageUpdate {
		Texture texture;
		unsigned n_surfaces;
		unsigned surface_offset;
	};
	// Followed at data_offset (40) by a copy of the buffer's size bytes.
	struct RawBufferUpdate {
		RawBuffer rb;
		unsigned data_offset;
	};
	// Followed at data_offset (32) by a copy of the constants.
	struct ConstantBufferUpdate {
		ShaderConstantBuffer scb;
		unsigned data_offset;
	};
	struct ResourceCopy {
		unsigned dest;  // handles
		unsigned src;
		Box src_box;
		bool has_src_box;
	};
	// Each followed at data_offset by the bytes the caller writes after map_write.
	struct MapVertexBufferUpdate {
		VertexStream vs;
		unsigned data_offset;  // 56; stride x vertices bytes
	};
	struct MapIndexBufferUpdate {
		IndexStream is;
		unsigned data_offset;  // 48; indices x 2 or 4 bytes
	};
	struct MapRawBufferUpdate {
		RawBuffer rb;
		// 48: the data starts 16-aligned, as shaders read it as float4 elements
		// and a GPU binds a buffer only at such an address; size bytes.
		unsigned data_offset;
	};
	struct SetRenderTargetMessage {
		RenderTarget* target;  // null unbinds
		SurfaceInfo surface_info;  // array_index is the output slot 0 to 7
	};
	struct SetDepthStencilTargetMessage {
		RenderTarget* target;
		SurfaceInfo surface_info;
	};
	// Followed at viewports_offset (8) by the viewports.
	struct SetViewportsMessage {
		unsigned n_viewports;
		unsigned viewports_offset;
	};
	// Followed at scissor_rects_offset (8) by the rectangles.
	struct SetScissorRectsMessage {
		unsigned n_scissor_rects;
		unsigned scissor_rects_offset;
	};
	struct ClearMessage {
		ClearFlags flags;
	};
	struct GenerateMips {
		unsigned target;  // handle
	};
	struct CallbackMessage {
		Callback callback_function;
		void* user_data;
	};
	struct MarkerMessage {
		enum Operation : unsigned { PUSH = 0, POP = 1 };
		unsigned operation;
		const char* name;  // the caller's text
	};
	// What INVALIDATE_RENDER_TARGETS carries; it means nothing.
	static constexpr unsigned INVALIDATE_MARK = 0xBEEFF00Du;

	// Surface pointer i of a TextureImageUpdate payload (and of the resource
	// context's texture allocation, which shares the layout).
	static const void* surface(const TextureImageUpdate* update, unsigned i);

	explicit RenderContext(Allocator& allocator);
	~RenderContext();

	void setup(LayerConfiguration& lc, RenderResourceSet& rrs)
	{
		_layer_config = &lc;
		_resource_set = &rrs;
	}
	LayerConfiguration* layer_config() const { return _layer_config; }
	RenderResourceSet* resource_set() const { return _resource_set; }
	void set_shader_context(unsigned shader_context) { _shader_context = shader_context; }
	// Asserts that a shader context has been set.
	unsigned shader_context() const;

	// Handing the list out for writing forgets that it was sorted.
	Array<Command>& commands()
	{
		_sorted_commands = NOT_SORTED;
		return _commands;
	}
	const Array<Command>& commands() const { return _commands; }
	// Orders the commands stably by key (equal keys keep their recording
	// order), which leaves the frame's order as it was, and remembers it until
	// a command is added or the list is handed out for writing. Does nothing
	// while a state command is open, as that one must stay the last.
	void sort_commands();
	bool commands_sorted() const { return _commands.empty() || _sorted_commands == _commands.size(); }
	RenderPackageStream& render_package_stream() { return _rps; }
	unsigned n_maps() const { return _n_maps; }

	// Empties the stream and the commands and forgets the shader context; the
	// layer configuration, the resource set and the map slots stay.
	void reset();

	// State commands: one command covering every package written between its
	// begin and its end. Nothing that adds a command may be recorded in between.
	void begin_state_command(SortKey sort_key)
	{
		_state_command_scope = true;
		_state_command_sort_key = sort_key;
		_commands.push_back(Command{sort_key, &_rps, _rps.write_head(), 0, STATE_COMMAND});
	}
	// Without a matching begin there is no command of its own to size: the
	// last command may be another kind, or there may be none at all.
	void end_state_command()
	{
		check_state_command_scope();
		if (!_state_command_scope)
			return;
		_state_command_scope = false;
		Command& c = _commands.back();
		c.size = _rps.write_head() - c.offset;
	}

	// Each writes one package into the open state command.
	void set_viewports(unsigned n_viewports, const Viewport* viewports)
	{
		check_state_command_scope();
		write_array<SetViewportsMessage, Viewport>(SET_VIEWPORTS, n_viewports, viewports);
	}
	void set_scissor_rects(unsigned n_scissor_rects, const ScissorRect* scissor_rects)
	{
		check_state_command_scope();
		write_array<SetScissorRectsMessage, ScissorRect>(SET_SCISSOR_RECTS, n_scissor_rects, scissor_rects);
	}
	void set_marker(const char* name, unsigned op)
	{
		check_state_command_scope();
		MarkerMessage m{op, name};
		_rps.post_message(MARKER, &m);
	}
	void push_marker(const char* name) { set_marker(name, MarkerMessage::PUSH); }
	void pop_marker(const char* name) { set_marker(name, MarkerMessage::POP); }
	void set_render_target(RenderTarget* target, const SurfaceInfo& surface_info)
	{
		check_state_command_scope();
		SetRenderTargetMessage m{target, surface_info};
		_rps.post_message(SET_RENDER_TARGET, &m);
	}
	void set_render_target(unsigned index, RenderTarget* target, unsigned slice, unsigned mip_level)
	{
		set_render_target(target, SurfaceInfo{index, slice, mip_level});
	}
	void set_depth_stencil_target(RenderTarget* target, const SurfaceInfo& surface_info)
	{
		check_state_command_scope();
		SetDepthStencilTargetMessage m{target, surface_info};
		_rps.post_message(SET_DEPTH_STENCIL_TARGET, &m);
	}
	void set_depth_stencil_target(RenderTarget* target, unsigned slice, unsigned mip_level)
	{
		set_depth_stencil_target(target, SurfaceInfo{0, slice, mip_level});
	}
	void clear(ClearFlags flags)
	{
		check_state_command_scope();
		ClearMessage m{flags};
		_rps.post_message(CLEAR, &m);
	}
	void invalidate_render_targets()
	{
		check_state_command_scope();
		_rps.post_message(INVALIDATE_RENDER_TARGETS, &INVALIDATE_MARK);
	}
	void set_max_resolve_count(unsigned count)
	{
		check_state_command_scope();
		_rps.post_message(SET_MAX_RESOLVE_COUNT, &count);
	}
	// Declared for SET_SO_TARGET; records nothing.
	void set_stream_out_target(unsigned, RenderResource*, unsigned) {}

	// Resource updates: one package and one command with key 0 each, so they
	// run before everything else of the frame, in recording and context order.
	// Other resource types are ignored.
	void update(RenderResource* resource);
	// Only UPDATABLE streams may be updated; the device reads the caller's data.
	void update_vertex_stream(VertexStream* vs);
	void update_index_stream(IndexStream* is);
	void update_vertex_declaration(VertexDeclaration* vd);
	void update_texture_image(TextureImage* texture);
	// These two copy the data into the package.
	void update_raw_buffer(RawBuffer* rb);
	void update_constant_buffer(ShaderConstantBuffer* scb);

	// Records a MAP_UPDATE_ package with room for the resource's whole contents
	// (raw buffers, index and vertex streams) and returns that room; the caller
	// writes its data there and calls unmap before recording anything else into
	// this context, because growing the stream would move the room. With a
	// shader context the update gets one command per applicable shader pass.
	void* map_write(RenderResource* resource, SortKey sort_key, const ShaderTemplate::Context* shader_context,
	                Flags shader_pass_branch_key);
	void* map_update_vertex_stream(VertexStream* vs, SortKey sort_key, const ShaderTemplate::Context* shader_context,
	                               Flags shader_pass_branch_key);
	void* map_update_index_stream(IndexStream* is, SortKey sort_key, const ShaderTemplate::Context* shader_context,
	                              Flags shader_pass_branch_key);
	void* map_update_raw_buffer(RawBuffer* rb, SortKey sort_key, const ShaderTemplate::Context* shader_context,
	                            Flags shader_pass_branch_key);
	void unmap(void* ptr);

	// One package and one command each, with the given key and no flags. A
	// null box copies the whole resource.
	void copy(RenderResource* dst_resource, RenderResource* src_resource, SortKey sort_key, Box* src_box);
	void generate_mips(RenderResource* resource, SortKey sort_key);
	// The device calls back on the render thread at this point of the sorted
	// frame. The resource is not recorded.
	void render_inject(RenderResource* resource, SortKey sort_key, Callback callback_function, void* user_data);

	// One command per pass of the context's shader that takes part in this
	// context's layer configuration and whose branch mask meets
	// shader_pass_branch_key, each naming the stream slice (offset, size) with
	// the pass's key or'ed with sort_key. True when any was added.
	bool commands_from_shader_context(const ShaderTemplate::Context& shader_context, SortKey sort_key,
	                                  Flags shader_pass_branch_key, unsigned offset, unsigned size,
	                                  unsigned command_flag);
	// The same with the batch depth folded into each key, as the pass's layer
	// sorts it (nothing for EXPLICIT).
	bool commands_from_shader_context(const ShaderTemplate::Context& shader_context, SortKey sort_key,
	                                  Flags shader_pass_branch_key, unsigned offset, unsigned size, float sort_depth,
	                                  unsigned command_flag);

	// Draws: one RENDER package holding the job, its resources, a copy of the
	// shader resource data and the platform data, and one command per
	// applicable shader pass (as commands_from_shader_context with the batch
	// depth), all naming that package. They return the address of the shader
	// resource data copy inside the package, for per-object values; null, with
	// nothing recorded, when no pass applies.
	void* render(const RenderJob& job, const ShaderTemplate::Context& sc, SortKey sort_key,
	             Flags shader_pass_branch_key, float batch_sort_depth);
	// From a ready package; its size and resource offset are kept. The bind
	// offsets (one per resource) and the platform data are optional.
	void* render(const RenderJobPackage* job, const ShaderTemplate::Context& shader_context,
	             unsigned* resource_bind_offsets, const PlatformData* platform_data, SortKey interleave_sort_key,
	             Flags shader_pass_branch_key, float batch_sort_depth);
	void* render(const RenderJobPackage* job, const ShaderTemplate::Context& shader_context,
	             SortKey interleave_sort_key, Flags shader_pass_branch_key, float batch_sort_depth)
	{
		return render(job, shader_context, nullptr, nullptr, interleave_sort_key, shader_pass_branch_key,
		              batch_sort_depth);
	}
	// A compute dispatch: one command with the key and a RENDER package of a
	// zeroed job followed by the platform data.
	void dispatch(const PlatformData& platform_data, SortKey sort_key);

	// Appends rc's packages behind this context's and copies its commands,
	// re-pointed at this context's stream.
	void append(RenderContext* rc);

	RenderContext(const RenderContext&) = delete;
	RenderContext& operator=(const RenderContext&) = delete;

private:
	static void rps_resize_callback(void* user);

	void check_state_command_scope() const;
	void push_update_command(unsigned offset);
	template <class Message, class Element>
	void write_array(unsigned type, unsigned n, const Element* elements);
	// Both forms of commands_from_shader_context; no depth without sort_depth.
	bool push_pass_commands(const ShaderTemplate::Context& shader_context, SortKey sort_key,
	                        Flags shader_pass_branch_key, unsigned offset, unsigned size, const float* sort_depth,
	                        unsigned command_flag);
	void push_map_commands(SortKey sort_key, const ShaderTemplate::Context* shader_context,
	                       Flags shader_pass_branch_key, unsigned offset);

	static constexpr unsigned NOT_SORTED = 0xFFFFFFFFu;

	TraceAllocator _allocator;
	RenderPackageStream _rps;
	Array<Command> _commands;
	// Kept with the context as it is pooled: sorting allocates nothing once
	// the context has seen a frame as large.
	Array<Command> _sort_scratch;
	// The size of the list when it was last sorted, or NOT_SORTED.
	unsigned _sorted_commands;
	LayerConfiguration* _layer_config;
	RenderResourceSet* _resource_set;
	bool _state_command_scope;
	SortKey _state_command_sort_key;
	unsigned _shader_context;
	void* _mapped_addresses[MAX_MAP_SLOTS];
	unsigned _n_maps;
};

template <class Message, class Element>
void RenderContext::write_array(unsigned type, unsigned n, const Element* elements)
{
	unsigned size = sizeof(Message), offset = 0;
	RenderPackageStream::calc_size_and_offset<Element>(&size, &offset, n, alignof(Element));
	static_assert(sizeof(Message) == 8, "a count and the offset of the array");
	Message* m;
	_rps.alloc_message(type, &m, size, alignof(Message));
	*m = Message{n, offset};
	if (n)
		memcpy(reinterpret_cast<char*>(m) + offset, elements, sizeof(Element) * n);
}

}  // namespace kelvaron
