/*
 * Builds, rebuilds and frees the data blocks that carry a shader's constants and resources.
 * Default values are decoded into a zeroed image of a block; a new block starts as a copy of it,
 * gets its constant-buffer slots, then takes values by name from a source block. After
 * set_shader_data, setup_binders must run, since the listed blocks still have the old layout and
 * reflection pointers.
 */
#include "engine/renderer/resources/shader.h"

#include "engine/renderer/resources/shader_helper.h"
#include "engine/renderer/resources/shader_reflection.h"

#include <cstring>

namespace kelvaron {

namespace shader_internal {

// Local constant buffers start at multiples of 16 inside a block, so the block needs this
// alignment for them to keep it in memory.
constexpr unsigned BLOCK_ALIGN = 16;

}  // namespace shader_internal

using namespace shader_internal;

Shader::Shader(Allocator& allocator, ShaderData& shader_data)
    : RenderResource(SHADER), _shader_data(&shader_data), _default_data(nullptr), _default_data_size(0),
      _allocator(allocator), _object_variable_binder(allocator), _allocated_shader_resources(allocator)
{
}

Shader::~Shader() { _allocator.deallocate(_default_data); }

// Leaves data alone. The pointers lead into _shader_data, so the view goes stale when its
// reflection vectors change.
void Shader::view_of(ShaderResources* r) const
{
	r->resource_reflection = &_shader_data->resource_reflection;
	r->n_cbuffers = _shader_data->cbuffer_reflections.size();
	r->cbuffer_reflection = _shader_data->cbuffer_reflections.begin();
}

void Shader::set_default_data(const shader_resource::ShaderDataBlockHeader* header)
{
	_allocator.deallocate(_default_data);
	_default_data = nullptr;
	_default_data_size = 0;
	if (!header)
		return;

	const unsigned size = _shader_data->resource_reflection.size;
	_default_data = _allocator.allocate(size ? size : 16, 16);
	_default_data_size = size;
	memset(_default_data, 0, size);
	ShaderResources block;
	view_of(&block);
	block.data = _default_data;
	shader_data::initialize_constant_buffers(&block, nullptr);

	for (unsigned i = 0; i < header->num_constants; ++i) {
		const shader_resource::ShaderDataBlockConstant& c = *shader_resource::data_block::constant(header, i);
		if (c.type < 1 || c.type > 4)
			continue;
		const shader_helper::ConstantHandle h = shader_helper::lookup(c.name, &block);
		if (!shader_helper::is_valid(h))
			continue;
		const float* value = shader_resource::data_block::constant_value(header, c);
		// A value longer than the variable is cut to the variable's size.
		const uint64_t room = uint64_t(ShaderVariable::size_in_bytes(ShaderVariable::Class(h.klass))) *
		                      (h.elements ? h.elements : 1);
		// With type 4 and a single SCALAR, room is 4 and only 4 of 16 bytes are copied; with type
		// 2 and a VECTOR4, 8 bytes are copied and the other 8 stay zero.
		const size_t bytes = 4ull * c.type < room ? 4ull * c.type : static_cast<size_t>(room);
		for (unsigned k = 0; k < shader_helper::MAX_CONSTANT_BUFFERS && h.offsets[k] != ~0u; ++k)
			memcpy(static_cast<char*>(_default_data) + h.offsets[k], value, bytes);
	}
}

void Shader::setup_binders()
{
	_object_variable_binder.initialize(this);
	for (ShaderResources* b : _allocated_shader_resources) {
		// The copy keeps the old data and reflection pointers, which the next call overwrites in
		// *b; the old bytes are freed only after their values have been carried over.
		const ShaderResources old = *b;
		initialize_resource_data(b, &old);
		_allocator.deallocate(old.data);
	}
}

void Shader::initialize_resource_data(ShaderResources* r, const ShaderResources* src)
{
	view_of(r);
	const unsigned size = _shader_data->resource_reflection.size;
	r->data = _allocator.allocate(size ? size : BLOCK_ALIGN, BLOCK_ALIGN);
	memset(r->data, 0, size);
	if (_default_data)
		memcpy(r->data, _default_data, size < _default_data_size ? size : _default_data_size);
	// The shared buffers exist once the shader manager has registered them.
	const bool has_globals = _shader_data->cbuffer_templates.size() == _shader_data->cbuffer_reflections.size();
	// Comes after the defaults are copied, because their bytes include the slots, with the global
	// ones left zero.
	shader_data::initialize_constant_buffers(r, has_globals ? _shader_data->cbuffer_templates.begin() : nullptr);
	if (src && src->data)
		populate(*r, *src);
}

ShaderResources* Shader::new_resource_data(const ShaderResources* src)
{
	ShaderResources* r = _allocator.make_new<ShaderResources>();
	initialize_resource_data(r, src);
	_allocated_shader_resources.push_back(r);
	return r;
}

void Shader::release_resource_data(ShaderResources* r)
{
	for (unsigned i = 0; i < _allocated_shader_resources.size(); ++i) {
		if (_allocated_shader_resources[i] == r) {
			// The last entry fills the gap, so the list does not keep its order.
			_allocated_shader_resources[i] = _allocated_shader_resources[_allocated_shader_resources.size() - 1];
			_allocated_shader_resources.pop_back();
			break;
		}
	}
	_allocator.deallocate(r->data);
	_allocator.make_delete(r);
}

}  // namespace kelvaron
