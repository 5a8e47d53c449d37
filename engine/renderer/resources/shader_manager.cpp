/*
 * Keeps reference-counted maps of shaders, template descriptions and global constant buffers, and
 * binds ShaderTemplate objects to the registered descriptions. Adding a ShaderData record
 * registers the global buffers it names and creates or refreshes its Shader; defaults and binders
 * are set up after the whole batch has gone through the RenderResourceContext. Removal counts down
 * and frees at zero. The shader and template maps are guarded by _templates_lock in the add,
 * remove and bind calls, some of which call each other with it held, so the lock must be
 * re-entrant. Each map insert is followed by a sort before the next find.
 */
#include "engine/renderer/resources/shader_manager.h"

#include "engine/renderer/device/render_context.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_condition.h"
#include "engine/renderer/resources/shader_reflection.h"
#include "engine/renderer/resources/shader_template.h"
#include "foundation/error/error_context.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"

#include <cstring>

namespace kelvaron {

namespace shader_manager_internal {

constexpr unsigned GLOBAL_BUFFER_ALIGN = 16;

// An entry is passed over only when its condition is certainly false.
bool may_apply(const ShaderTemplateData::Shader& entry, const renderer::Environment& env)
{
	if (entry.condition_expression.empty())
		return true;
	const renderer::EvalResult r = renderer::condition::evaluate(entry.condition_expression.c_str(), env);
	// A value of 0 rules the entry out only if the evaluation was complete; an incomplete 0 still
	// lets it through.
	return !(r.fully_evaluated && r.value == 0);
}

ShaderData* find_record(ShaderData* shaders, unsigned n, IdString32 name)
{
	for (unsigned i = 0; i < n; ++i)
		if (shaders[i].name == name)
			return &shaders[i];
	return nullptr;
}

}  // namespace shader_manager_internal

using namespace shader_manager_internal;

ShaderManager::ShaderManager(Allocator& allocator, ThreadID render_thread)
    : _allocator(allocator), _render_thread_id(render_thread), _shaders(allocator), _contexts(allocator),
      _rrc_ud(nullptr), _create_rrc(nullptr), _complete_rrc(nullptr), _templates(allocator),
      _global_constant_buffers(allocator), _environment(allocator)
{
	KV_ASSERT(render_globals::render_settings(), "The shader manager needs the render globals.");
	// Without settings the environment keeps its constructed state, since the call below
	// dereferences the pointer.
	if (render_globals::render_settings())
		renderer::environment::setup_runtime(_environment, *render_globals::render_settings(),
		                                     *render_globals::render_caps(), *render_globals::supported_profiles());
}

// Frees everything whatever the reference counts say, so no Shader pointer obtained from the
// manager may be used afterwards.
ShaderManager::~ShaderManager()
{
	for (auto& t : _templates)
		_allocator.make_delete(t.second.shader_template);
	_templates.clear();
	RenderResourceContext* rrc = create_rrc();
	for (auto& s : _shaders) {
		if (rrc)
			rrc->dealloc(s.second.shader);
		_allocator.make_delete(s.second.shader);
	}
	_shaders.clear();
	for (auto& g : _global_constant_buffers) {
		if (rrc)
			rrc->dealloc(&g.second.constant_buffer);
		_allocator.deallocate(g.second.constant_buffer.buffer);
	}
	_global_constant_buffers.clear();
	complete_rrc(rrc);
}

void ShaderManager::set_render_resource_interface(void* user_data, CreateRRC create, CompleteRRC complete)
{
	_rrc_ud = user_data;
	_create_rrc = create;
	_complete_rrc = complete;
}

// Null means that no create callback is set; callers then skip the device work.
RenderResourceContext* ShaderManager::create_rrc() { return _create_rrc ? &_create_rrc(_rrc_ud) : nullptr; }

void ShaderManager::complete_rrc(RenderResourceContext* rrc)
{
	if (rrc && _complete_rrc)
		_complete_rrc(_rrc_ud, *rrc);
}

// An id is the name's index in _contexts. Names are only appended, so an id keeps its meaning for
// the manager's lifetime; the third distinct name added gets id 2.
unsigned ShaderManager::context_id(IdString32 name, bool add)
{
	for (unsigned i = 0; i < _contexts.size(); ++i)
		if (_contexts[i] == name)
			return i;
	if (!add)
		return INVALID_CONTEXT_ID;
	_contexts.push_back(name);
	return _contexts.size() - 1;
}

IdString32 ShaderManager::context_name(unsigned id) const
{
	// Ids past the registered contexts name nothing, as INVALID_CONTEXT_ID does.
	return id < _contexts.size() ? _contexts[id] : IdString32(0xFFFFFFFFu);
}

void ShaderManager::add_shaders(ShaderData* data, unsigned n, const shader_resource::ShaderDataBlockHeader* defaults,
                                CreateRRC create, CompleteRRC complete, void* user_data)
{
	CriticalSectionHolder lock(_templates_lock);
	RenderResourceContext* rrc = create ? &create(user_data) : nullptr;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	// Shaders to finish after the batch; a name occurring twice in the batch is listed twice and
	// set up twice.
	Array<Shader*> touched(ta);
	for (unsigned i = 0; i < n; ++i) {
		ShaderData& d = data[i];
		ErrorContext ec("Adding shader:", d.name);
		auto* it = _shaders.find(d.name);
		if (it == _shaders.end()) {
			// The global buffers come first because this call fills d.cbuffer_templates, and the
			// Shader is then constructed from d.
			add_global_constant_buffer_from_sd(d, rrc);
			Shader* s = _allocator.make_new<Shader>(_allocator, d);
			if (rrc)
				rrc->alloc(s);
			// Registered at once, so that a second record of the name in this
			// batch re-adds it instead of making a second shader.
			ShaderRef ref;
			ref.shader = s;
			_shaders.insert(d.name, ref);
			_shaders.sort();
			touched.push_back(s);
		} else {
			Shader* s = it->second.shader;
			++it->second.ref_count;
			// The old allocation is released before set_shader_data replaces the data it was made
			// from.
			if (rrc)
				rrc->dealloc(s);
			// The old record names the buffers to count down, so this must precede
			// set_shader_data. Removing before adding also lets a global buffer used by this
			// shader alone be freed and registered again with a changed layout, which would
			// otherwise trip the assert in add_global_constant_buffer.
			remove_global_constant_buffer_from_sd(s->shader_data(), rrc);
			add_global_constant_buffer_from_sd(d, rrc);
			s->set_shader_data(d);
			touched.push_back(s);
			if (rrc)
				rrc->alloc(s);
		}
	}
	if (rrc && complete)
		complete(user_data, *rrc);
	// Runs after the completion callback, over new and re-added shaders alike.
	for (Shader* s : touched) {
		s->set_default_data(defaults);
		s->setup_binders();
	}
}

void ShaderManager::remove_shaders(ShaderData* data, unsigned n, RenderResourceContext* rrc)
{
	CriticalSectionHolder lock(_templates_lock);
	for (unsigned i = 0; i < n; ++i) {
		// Only the names in data are used; what gets released is read from the record the shader
		// itself holds.
		auto* it = _shaders.find(data[i].name);
		if (it == _shaders.end())
			continue;
		if (--it->second.ref_count > 0)
			continue;
		Shader* s = it->second.shader;
		// Must run before the shader is deleted, because the list of buffers is read from its own
		// data.
		remove_global_constant_buffer_from_sd(s->shader_data(), rrc);
		if (rrc)
			rrc->dealloc(s);
		_allocator.make_delete(s);
		_shaders.erase(it);
	}
}

void ShaderManager::remove_shaders(ShaderData* data, unsigned n)
{
	RenderResourceContext* rrc = create_rrc();
	remove_shaders(data, n, rrc);
	complete_rrc(rrc);
}

Shader* ShaderManager::shader(IdString32 name)
{
	// The lock covers the lookup only. The returned pointer is not counted, so it is usable just
	// until a remove_shaders call brings the count to zero.
	CriticalSectionHolder lock(_templates_lock);
	auto* it = _shaders.find(name);
	return it == _shaders.end() ? nullptr : it->second.shader;
}

unsigned ShaderManager::shader_ref_count(IdString32 name)
{
	CriticalSectionHolder lock(_templates_lock);
	auto* it = _shaders.find(name);
	return it == _shaders.end() ? 0 : it->second.ref_count;
}

void ShaderManager::add_shader_templates(const ShaderTemplateData* data, unsigned n)
{
	CriticalSectionHolder lock(_templates_lock);
	for (unsigned i = 0; i < n; ++i) {
		const ShaderTemplateData& t = data[i];
		auto* it = _templates.find(t.name);
		if (it == _templates.end()) {
			ShaderTemplateRef ref;
			ref.shader_template = _allocator.make_new<ShaderTemplateData>(_allocator);
			_templates.insert(t.name, ref);
			_templates.sort();
			// Found again because the sort may have moved the new entry.
			it = _templates.find(t.name);
		} else {
			// The description object is kept and overwritten below, so its address, which
			// init_shader_template passes to ShaderTemplate::initialize, does not change on a
			// re-add.
			++it->second.ref_count;
		}
		// A later add replaces the description.
		*it->second.shader_template = t;
		// Registers the context names, so that context_id finds them without add.
		for (const ShaderTemplateData::Context& c : t.contexts)
			context_id(c.name, true);
	}
}

void ShaderManager::remove_shader_template(IdString32 name)
{
	CriticalSectionHolder lock(_templates_lock);
	auto* it = _templates.find(name);
	if (it == _templates.end())
		return;
	if (--it->second.ref_count > 0)
		return;
	_allocator.make_delete(it->second.shader_template);
	_templates.erase(it);
}

void ShaderManager::remove_shader_templates(const ShaderTemplateData* data, unsigned n)
{
	// Taken again inside remove_shader_template; holding it here makes the batch one step for
	// other threads.
	CriticalSectionHolder lock(_templates_lock);
	for (unsigned i = 0; i < n; ++i)
		remove_shader_template(data[i].name);
}

unsigned ShaderManager::shader_template_ref_count(IdString32 name)
{
	CriticalSectionHolder lock(_templates_lock);
	auto* it = _templates.find(name);
	return it == _templates.end() ? 0 : it->second.ref_count;
}

void ShaderManager::add_shaders_and_templates(const ShaderTemplateData* templates, unsigned n_templates,
                                              ShaderData* shaders, unsigned n_shaders,
                                              const shader_resource::ShaderDataBlockHeader* defaults, CreateRRC create,
                                              CompleteRRC complete, void* user_data)
{
	// Shaders are counted per matching entry: if two contexts name the same shader and both
	// entries may apply, its count rises by 2 while the template's rises by 1. An entry whose name
	// has no record in shaders is skipped.
	for (unsigned i = 0; i < n_templates; ++i) {
		const ShaderTemplateData& t = templates[i];
		bool any_found = false;
		for (const ShaderTemplateData::Context& c : t.contexts) {
			for (const ShaderTemplateData::Shader& e : c.shaders) {
				if (!may_apply(e, environment()))
					continue;
				if (ShaderData* d = find_record(shaders, n_shaders, e.name)) {
					add_shaders(d, 1, defaults, create, complete, user_data);
					any_found = true;
				}
			}
		}
		// One registration per template: whether it stays must not depend on
		// the order of its contexts.
		if (any_found)
			add_shader_templates(&t, 1);
		else
			remove_shader_template(t.name);
	}
}

void ShaderManager::add_shaders_and_templates(const ShaderTemplateData* templates, unsigned n_templates,
                                              ShaderData* shaders, unsigned n_shaders,
                                              const shader_resource::ShaderDataBlockHeader* defaults)
{
	add_shaders_and_templates(templates, n_templates, shaders, n_shaders, defaults, _create_rrc, _complete_rrc,
	                          _rrc_ud);
}

// True means t was initialized, possibly from the fallback; false means it only received its name.
bool ShaderManager::init_shader_template(IdString32 name, ShaderTemplate* t, const renderer::Environment& env)
{
	CriticalSectionHolder lock(_templates_lock);
	auto* it = _templates.find(name);
	if (it != _templates.end()) {
		t->initialize(name, it->second.shader_template, this, env);
		return true;
	}
	logging::warning("Shaders", "Can't find shader: %s", name.to_string());
	const IdString32 fallback = render_globals::default_shader(IdString32("missing_shader"));
	// The comparison with the fallback's own name ends the recursion when the fallback is missing
	// as well.
	if (!render_globals::assert_on_missing_shader() && name != fallback)
		return init_shader_template(fallback, t);
	t->set_name(name);
	return false;
}

bool ShaderManager::init_shader_template(IdString32 name, ShaderTemplate* t)
{
	return init_shader_template(name, t, _environment);
}

// Frees the resources through their shader when it is the one registered under its name, else
// directly through the manager's allocator.
void ShaderManager::release_shader_resource_data(Shader* shader, ShaderResources* r)
{
	Profile profile("ShaderManager::release_shader_resource_data");
	if (!r)
		return;
	{
		CriticalSectionHolder lock(_templates_lock);
		if (shader) {
			auto* it = _shaders.find(shader->shader_data().name);
			if (it != _shaders.end() && it->second.shader == shader) {
				shader->release_resource_data(r);
				return;
			}
		}
	}
	// The data block goes first, because its pointer is read from r.
	_allocator.deallocate(r->data);
	_allocator.deallocate(r);
}

// Returns the shared buffer of that name, counted up, or creates it zeroed with a count of 1. The
// reflection passed in must equal the registered one; the comparison ignores the buffer offset, so
// the zero offset stored here causes no mismatch.
ShaderManager::GlobalConstantBuffer& ShaderManager::add_global_constant_buffer(
    IdString32 name, const ShaderConstantBufferReflection& reflection, RenderResourceContext* rrc)
{
	auto* it = _global_constant_buffers.find(name);
	if (it != _global_constant_buffers.end()) {
		KV_ASSERT_TEXT(reflection == it->second.cb_reflection, "cb_reflection == it->second.cb_reflection",
		               "The reflection of the global constant buffer '#ID[%08x]' differ from the one already "
		               "registered.",
		               name.id());
		++it->second.reference_count;
		return it->second;
	}
	GlobalConstantBuffer g(_allocator);
	g.cb_reflection = reflection;
	// The shared buffer's bytes start at its own beginning, not in a block.
	g.cb_reflection.offset = 0;
	g.variable_binder.initialize(g.cb_reflection);
	g.reference_count = 1;
	const unsigned size = g.cb_reflection.size;
	// A zero-sized buffer still gets 16 bytes, so there is an allocation to free later, while its
	// recorded size stays 0.
	g.constant_buffer.buffer = _allocator.allocate(size ? size : GLOBAL_BUFFER_ALIGN, GLOBAL_BUFFER_ALIGN);
	memset(g.constant_buffer.buffer, 0, size);
	g.constant_buffer.size = size;
	if (rrc)
		rrc->alloc(&g.constant_buffer);
	_global_constant_buffers.insert(name, g);
	_global_constant_buffers.sort();
	return _global_constant_buffers.find(name)->second;
}

void ShaderManager::remove_global_constant_buffer(IdString32 name, RenderResourceContext* rrc)
{
	auto* it = _global_constant_buffers.find(name);
	if (it == _global_constant_buffers.end())
		return;
	if (--it->second.reference_count > 0)
		return;
	// The resource context is told while the record still points at the bytes, which are freed
	// next.
	if (rrc)
		rrc->dealloc(&it->second.constant_buffer);
	_allocator.deallocate(it->second.constant_buffer.buffer);
	_global_constant_buffers.erase(it);
}

void ShaderManager::add_global_constant_buffer_from_sd(ShaderData& data, RenderResourceContext* rrc)
{
	data.cbuffer_templates.resize(data.cbuffer_reflections.size());
	unsigned k = 0;
	for (const ShaderResource& r : data.resource_reflection.resources) {
		if (!r.is_constant_buffer())
			continue;
		// The record is copied, pointer included, so every shader declaring the buffer refers to
		// the same bytes.
		if (r.type == ShaderResource::GLOBAL_CONSTANT_BUFFER && k < data.cbuffer_reflections.size())
			data.cbuffer_templates[k] = add_global_constant_buffer(r.name, data.cbuffer_reflections[k], rrc).constant_buffer;
		// Counts local buffers as well, to stay in step with cbuffer_reflections: for a local
		// buffer followed by a global one, the global one fills cbuffer_templates[1].
		++k;
	}
}

// Gives back one count per global slot, the counterpart of add_global_constant_buffer_from_sd.
void ShaderManager::remove_global_constant_buffer_from_sd(const ShaderData& data, RenderResourceContext* rrc)
{
	for (const ShaderResource& r : data.resource_reflection.resources)
		if (r.type == ShaderResource::GLOBAL_CONSTANT_BUFFER)
			remove_global_constant_buffer(r.name, rrc);
}

const ShaderManager::GlobalConstantBuffer* ShaderManager::global_constant_buffer(IdString32 name) const
{
	const auto* it = _global_constant_buffers.find(name);
	return it == _global_constant_buffers.end() ? nullptr : &it->second;
}

void ShaderManager::update_global_constant_buffers(shader_helper::PerViewVariableBinder::UpdateInput& input,
                                                   RenderContext* rc)
{
	// Held through the loop so that adding or removing shaders cannot change the map meanwhile.
	CriticalSectionHolder lock(_templates_lock);
	for (auto& g : _global_constant_buffers) {
		// The binder writes the view's values into the buffer first, so that the update recorded
		// into rc follows them.
		g.second.variable_binder.update(g.second.constant_buffer, input);
		if (rc)
			rc->update(&g.second.constant_buffer);
	}
}

}  // namespace kelvaron
