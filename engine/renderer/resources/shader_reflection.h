#pragma once
// Layout of constant buffers and data blocks for reflections built in code
// (the variable binders), comparison of reflections, and the copying of values
// between two data blocks of different layouts, matched by name.

#include "engine/renderer/resources/shader_data.h"

namespace kelvaron {

namespace shader_reflection {

// Every class aligns to 4: v's offset is the running size raised to 4, and the
// running size grows past v's elements (at least one).
void calc_buffer_size_and_variable_offset(unsigned* size, unsigned* offset, const ShaderVariable& v);
// Lays out every variable of the buffer in order; the buffer's own size and
// offset are left to the caller.
void calc_buffer_size_and_var_offsets(ShaderConstantBufferReflection* cb, unsigned* size);
// Slots: constant buffers 24 bytes aligned to 8, the other types 8 aligned to 4.
void calc_rbuffer_size_and_variable_offset(unsigned* size, unsigned* offset, ShaderResource::Type type);
// All slots first, then the bytes of each local constant buffer on a 16-byte
// boundary; a global buffer's reflection gets offset 0.
void calc_rbuffer_size_and_offsets(unsigned* size, ShaderResourceReflection& rr, unsigned n_cbuffers,
                                   ShaderConstantBufferReflection* cbs);

}  // namespace shader_reflection

// Equal class, element count, name and offset.
bool operator==(const ShaderVariable& a, const ShaderVariable& b);
// Equal size and pairwise equal variables; the offsets of the buffers are not compared.
bool operator==(const ShaderConstantBufferReflection& a, const ShaderConstantBufferReflection& b);

// The first resource of that name, with the number of constant buffers before
// it in *cbuffer_index; null when none has the name.
const ShaderResource* lookup_shader_resource(const ShaderResources& r, IdString32 name, unsigned* cbuffer_index);

// Copies every variable of src_cb that dst_cb has with the same name, class
// and element count.
void populate_cbuffer(const ShaderConstantBufferReflection& dst_cb, void* dst, const ShaderConstantBufferReflection& src_cb,
                      const void* src);
// Copies one 8-byte resource slot.
void populate_render_resource(const ShaderResource& dst_r, void* dst, const ShaderResource& src_r, const void* src);
// Copies into dst every value of src that dst can hold, by name: local
// constant buffers variable by variable, textures and buffers slot by slot;
// shared global buffers are never copied.
void populate(ShaderResources& dst, const ShaderResources& src);

}  // namespace kelvaron
