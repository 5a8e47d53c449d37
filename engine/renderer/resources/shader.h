#pragma once
// A shader as a render resource made from one compiled ShaderData: it keeps the
// default values of its constants, owns the binder that fills per-object
// variables, and makes and tracks the data blocks through which draws pass
// constants and resources to it.

#include "engine/renderer/resources/object_variable_binder.h"
#include "engine/renderer/resources/render_resource.h"
#include "engine/renderer/resources/shader_data.h"
#include "engine/renderer/resources/shader_data_block.h"

namespace kelvaron {

class Shader : public RenderResource {
public:
	Shader(Allocator& allocator, ShaderData& shader_data);
	// Frees the default values; blocks still listed belong to the templates
	// that asked for them.
	~Shader();

	ShaderData& shader_data() const { return *_shader_data; }
	void set_shader_data(ShaderData& shader_data) { _shader_data = &shader_data; }
	const ShaderResourceReflection& resource_reflection() const { return _shader_data->resource_reflection; }
	const Vector<ShaderConstantBufferReflection>& cbuffer_reflections() const { return _shader_data->cbuffer_reflections; }
	const shader_helper::ObjectVariableBinder& object_variable_binder() const { return _object_variable_binder; }
	unsigned n_resource_data() const { return _allocated_shader_resources.size(); }

	// Rebuilds the default values from a default-data block (one that passed
	// shader_resource::data_block::check), or drops them for null.
	void set_default_data(const shader_resource::ShaderDataBlockHeader* header);
	// Rebinds the object binder to the current shader data and lays every
	// listed block out anew, carrying its values over by name.
	void setup_binders();
	// A fresh block of this shader in r, with the values src has by name.
	void initialize_resource_data(ShaderResources* r, const ShaderResources* src);
	ShaderResources* new_resource_data(const ShaderResources* src);
	void release_resource_data(ShaderResources* r);

	Shader(const Shader&) = delete;
	Shader& operator=(const Shader&) = delete;

private:
	void view_of(ShaderResources* r) const;

	ShaderData* _shader_data;
	void* _default_data;
	unsigned _default_data_size;
	Allocator& _allocator;
	shader_helper::ObjectVariableBinder _object_variable_binder;
	Vector<ShaderResources*> _allocated_shader_resources;
};

}  // namespace kelvaron
