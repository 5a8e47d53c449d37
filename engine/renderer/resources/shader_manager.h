#pragma once
// The renderer's registry of shaders: one reference-counted Shader per shader
// name, reference-counted copies of the template descriptions, numbered shader
// contexts, the global constant buffers that every shader declaring them
// shares (refreshed once per view), and the binding of templates to shaders
// through the runtime environment of permutation conditions.
//
// The ShaderData records given to it must stay valid until their shaders are
// removed. Templates bound through it must be released before the shaders they
// use are removed.

#include "engine/renderer/resources/per_view_variable_binder.h"
#include "engine/renderer/resources/renderer_environment.h"
#include "engine/renderer/resources/shader_constant_buffer.h"
#include "engine/renderer/resources/shader_data.h"
#include "engine/renderer/resources/shader_data_block.h"
#include "foundation/collection/sort_map.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/thread_manager.h"

namespace kelvaron {

class RenderContext;
class RenderResourceContext;
class Shader;
class ShaderTemplate;

class ShaderManager {
public:
	static constexpr unsigned INVALID_CONTEXT_ID = 0xFFFFFFFFu;

	using CreateRRC = RenderResourceContext& (*)(void* user_data);
	using CompleteRRC = void (*)(void* user_data, RenderResourceContext& rrc);

	struct ShaderRef {
		Shader* shader = nullptr;
		unsigned ref_count = 1;
	};
	struct ShaderTemplateRef {
		ShaderTemplateData* shader_template = nullptr;  // the manager's own copy
		unsigned ref_count = 1;
	};
	struct GlobalConstantBuffer {
		explicit GlobalConstantBuffer(Allocator& a) : cb_reflection(a), variable_binder(a, true) {}

		unsigned reference_count = 0;
		ShaderConstantBufferReflection cb_reflection;
		ShaderConstantBuffer constant_buffer;  // its bytes allocated by the manager
		shader_helper::PerViewVariableBinder variable_binder;
	};

	// The environment is set up over the global render settings, caps and
	// supported profiles (render_globals::init must have run).
	ShaderManager(Allocator& allocator, ThreadID render_thread);
	~ShaderManager();

	void set_render_resource_interface(void* user_data, CreateRRC create, CompleteRRC complete);
	// Null without a create function.
	RenderResourceContext* create_rrc();
	void complete_rrc(RenderResourceContext* rrc);
	renderer::Environment& environment() { return _environment; }

	// The id of a context name; an absent one is appended with `add`, else INVALID_CONTEXT_ID.
	unsigned context_id(IdString32 name, bool add);
	unsigned context_id(IdString32 name) { return context_id(name, false); }
	// An id of 0xFFFFFFFF for INVALID_CONTEXT_ID and for ids past the registered ones.
	IdString32 context_name(unsigned id) const;
	unsigned num_contexts() const { return _contexts.size(); }

	// Adds, or re-adds with new data, a shader per record: a new name makes a
	// shader, a known one counts up and has its shader deallocated and
	// allocated again for the new data, its defaults re-read and its blocks
	// laid out anew with their values carried over by name.
	void add_shaders(ShaderData* data, unsigned n, const shader_resource::ShaderDataBlockHeader* defaults,
	                 CreateRRC create, CompleteRRC complete, void* user_data);
	void remove_shaders(ShaderData* data, unsigned n, RenderResourceContext* rrc);
	void remove_shaders(ShaderData* data, unsigned n);
	Shader* shader(IdString32 name);
	// The registered count of a shader, 0 when absent.
	unsigned shader_ref_count(IdString32 name);

	void add_shader_templates(const ShaderTemplateData* data, unsigned n);
	void remove_shader_template(IdString32 name);
	void remove_shader_templates(const ShaderTemplateData* data, unsigned n);
	// The registered count of a template, 0 when absent.
	unsigned shader_template_ref_count(IdString32 name);
	// Adds the shaders of every template entry whose condition is not certainly
	// false in the runtime environment, and each template once per context that
	// found a shader (removing it once per context that found none).
	void add_shaders_and_templates(const ShaderTemplateData* templates, unsigned n_templates, ShaderData* shaders,
	                               unsigned n_shaders, const shader_resource::ShaderDataBlockHeader* defaults,
	                               CreateRRC create, CompleteRRC complete, void* user_data);
	void add_shaders_and_templates(const ShaderTemplateData* templates, unsigned n_templates, ShaderData* shaders,
	                               unsigned n_shaders, const shader_resource::ShaderDataBlockHeader* defaults);
	// Binds t to the template of that name; a missing name is reported and,
	// unless missing shaders assert, bound to the "missing_shader" fallback.
	bool init_shader_template(IdString32 name, ShaderTemplate* t, const renderer::Environment& env);
	bool init_shader_template(IdString32 name, ShaderTemplate* t);
	void release_shader_resource_data(Shader* shader, ShaderResources* r);

	GlobalConstantBuffer& add_global_constant_buffer(IdString32 name, const ShaderConstantBufferReflection& reflection,
	                                                 RenderResourceContext* rrc);
	void remove_global_constant_buffer(IdString32 name, RenderResourceContext* rrc);
	void add_global_constant_buffer_from_sd(ShaderData& data, RenderResourceContext* rrc);
	void remove_global_constant_buffer_from_sd(const ShaderData& data, RenderResourceContext* rrc);
	// Null when absent.
	const GlobalConstantBuffer* global_constant_buffer(IdString32 name) const;
	// Once per view, before its draws: every shared buffer in name order,
	// recorded as an update into rc when given.
	void update_global_constant_buffers(shader_helper::PerViewVariableBinder::UpdateInput& input, RenderContext* rc);

	ShaderManager(const ShaderManager&) = delete;
	ShaderManager& operator=(const ShaderManager&) = delete;

private:
	Allocator& _allocator;
	ThreadID _render_thread_id;
	SortMap<IdString32, ShaderRef> _shaders;
	Array<IdString32> _contexts;
	void* _rrc_ud;
	CreateRRC _create_rrc;
	CompleteRRC _complete_rrc;
	SortMap<IdString32, ShaderTemplateRef> _templates;
	SortMap<IdString32, GlobalConstantBuffer> _global_constant_buffers;
	renderer::Environment _environment;
	CriticalSection _templates_lock;
};

}  // namespace kelvaron
