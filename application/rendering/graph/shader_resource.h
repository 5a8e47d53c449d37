#pragma once
// The "shader" resource: one shader template with its engine shaders, their
// default constants and their GPU programs in a single blob, compiled for a
// list of render configurations. A resource compiled for the current
// configuration is handed to the shader manager on the render thread when it
// loads and taken out again when it is destroyed; any other stays inert.

#include "application/rendering/shader_library.h"
#include "engine/renderer/resources/shader_data.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderInterface;
class RenderResourceContext;

namespace shader_resource {

// Offsets are bytes from the start of the blob.
struct Header {
	uint32_t version;
	IdString32 name;
	uint32_t shader_contexts_offset;
	uint32_t num_shader_contexts;
	uint32_t condition_expressions_offset;
	uint32_t default_data_block_offset;
	uint32_t render_config_dependencies_offset;
	uint32_t num_render_config_dependencies;
	uint32_t shader_data_offset;
	uint32_t shader_data_size;
	uint32_t device_data_offset;
	uint32_t device_data_size;
};
static_assert(sizeof(Header) == 48);

// Followed directly by its num_permutations permutations.
struct ShaderContext {
	IdString32 name;
	uint32_t num_permutations;
};
static_assert(sizeof(ShaderContext) == 8);

constexpr uint32_t NO_CONDITION = 0xFFFFFFFFu;

struct ShaderContextPermutation {
	IdString32 name;  // the engine shader used when the condition holds
	uint32_t condition_expression_offset;
};
static_assert(sizeof(ShaderContextPermutation) == 8);

struct Handle {
	// Shader records on `allocator`; the GPU part's records there too, its
	// programs on `gpu`.
	Handle(Allocator& allocator, Allocator& gpu);
	~Handle();

	Header* header;  // the whole blob
	uint32_t resource_size;
	Vector<ShaderData> shader_data;
	DeviceDataGNM device_data;
	Allocator& allocator;
	// Whether the shader manager holds this resource's shaders. Destroying
	// takes out exactly what was handed over, whatever the render
	// configuration has become since.
	bool handed_over;

	Handle(const Handle&) = delete;
	Handle& operator=(const Handle&) = delete;
};

// The payload of the add message; the template lives on the loading thread,
// which waits until the render thread has handled the message.
struct AddData {
	ShaderTemplateData* template_data;
	Handle* shader_resource;
};

// Resource callbacks; user_data is the address of the application's
// RenderInterface pointer (the renderer is made after the resource types).
void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* context);
void destroy(void* user_data, void* resource, Allocator& allocator, RenderResourceContext* context);

// Unpacks a compatible resource and hands it over, waiting for the render
// thread; a resource whose streams do not hold is reported and stays inert.
void load(Handle* resource, RenderInterface& ri);
// Render thread: takes a handed-over resource out of the shader manager.
void unload(Handle* resource, RenderInterface& ri);
// The render thread's halves of the two messages (user_data: the RenderInterface).
void add_shader_callback(void* user_data, uint32_t type, const void* data);
void remove_shader_callback(void* user_data, uint32_t type, const void* data);

// What is wrong with a blob of `size` bytes, or null when the header, every
// context and permutation, every condition string (terminated inside the
// blob), the render configuration list, the default-data block and both
// streams lie inside it.
const char* check(const void* blob, uint64_t size);
// check(), then the shader records and the GPU part unpacked into a scratch
// copy and checked as loading checks them: what bytes from outside a resource
// file (a script's patch) must pass before they replace a shader in use.
const char* check_contents(const void* blob, uint64_t size);

// Blob navigation, on a blob that passed check().
const ShaderContext* first_context(const Header& header);
const ShaderContext* next_context(const ShaderContext* context);
const ShaderContextPermutation* context_permutation(const ShaderContext* context, uint32_t i);
// The empty string for NO_CONDITION.
const char* condition_expression(const Header& header, const ShaderContextPermutation& permutation);

// True when one of the listed render configurations is `render_config`.
bool is_compatible_with_render_pipe(const Header* header, IdString64 render_config);

// Reads the shader records and the GPU part from their streams and ties them
// together; false (after the report) when they do not hold, with both left empty.
bool unpack(Handle& handle);
// The template as the shader manager takes it, in blob order.
void build_template(const Handle& handle, ShaderTemplateData& out);

}  // namespace shader_resource

}  // namespace kelvaron
