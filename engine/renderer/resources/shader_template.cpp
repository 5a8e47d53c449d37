/*
 * Binds a shader name to one loaded shader per context and looks after the data block of each
 * binding. Binding builds a new array indexed by the manager's context ids, picks a shader for
 * each context the data names, seeds its block from the old one and then swaps the arrays. Lookups
 * by context id go through a check that falls back to a cleared entry, so a caller gets a
 * reference even when the check fails. Blocks are made by a shader but go back through the
 * manager, which therefore has to outlive the binding.
 */
#include "engine/renderer/resources/shader_template.h"

#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_condition.h"
#include "engine/renderer/resources/shader_manager.h"

namespace kelvaron {

namespace shader_template_internal {

// The first entry whose shader is loaded and whose condition certainly holds.
Shader* choose(const ShaderTemplateData::Context& tc, ShaderManager& manager, const renderer::Environment& env)
{
	// Order decides: an entry without a condition ends the search, so entries after it count only
	// when its shader is not loaded.
	for (const ShaderTemplateData::Shader& entry : tc.shaders) {
		Shader* s = manager.shader(entry.name);
		// An entry whose shader data was not added is passed over.
		if (!s)
			continue;
		if (entry.condition_expression.empty())
			return s;
		// A value of 1 that was not fully evaluated is no match, and the search goes on with the
		// next entry.
		const renderer::EvalResult r = renderer::condition::evaluate(entry.condition_expression.c_str(), env);
		if (r.value == 1 && r.fully_evaluated)
			return s;
	}
	return nullptr;
}

ShaderTemplate::Context& no_context()
{
	// Callers may write through the reference, so the entry is per thread and cleared on each
	// call. A second failed lookup on a thread returns the same object as the first.
	static thread_local ShaderTemplate::Context none;
	none = ShaderTemplate::Context();
	return none;
}

}  // namespace shader_template_internal

using namespace shader_template_internal;

ShaderTemplate::ShaderTemplate(Allocator& allocator)
    : _error_state(NOT_INITIALIZED), _shader_manager(nullptr), _contexts(allocator)
{
}

ShaderTemplate::~ShaderTemplate()
{
	for (unsigned i = 0; i < _contexts.size(); ++i)
		KV_ASSERT(_contexts[i].resources == nullptr, "ShaderTemplate was not properly released before it was destructed.");
}

ShaderTemplate& ShaderTemplate::operator=(const ShaderTemplate& o)
{
	_name = o._name;
	_contexts = o._contexts;
	return *this;
}

void ShaderTemplate::initialize(IdString32 name, const ShaderTemplateData* data, ShaderManager* manager,
                                const renderer::Environment& env)
{
	_name = name;
	_shader_manager = manager;
	if (!data) {
		// Release has to come before the state changes, because it does nothing once the template
		// is no longer INITIALIZED.
		if (initialized())
			release();
		_error_state = NO_SUCH_SHADER;
		return;
	}

	// Sized by the manager's contexts rather than the data's, so a context the data leaves out
	// still has an entry, with both pointers null.
	Array<Context> contexts(_contexts.allocator());
	contexts.resize(manager->num_contexts());
	for (Context& c : contexts)
		c = Context();

	for (const ShaderTemplateData::Context& tc : data->contexts) {
		const unsigned id = manager->context_id(tc.name);
		if (id >= contexts.size())
			continue;
		Context& n = contexts[id];
		// A context named twice keeps its last binding.
		if (n.resources)
			manager->release_shader_resource_data(n.shader, n.resources);
		n = Context();
		Context old;
		// Taking the old entry out of the array gives its block one owner: the final sweep cannot
		// release it again, and a repeated context name finds nothing left to carry over.
		if (id < _contexts.size()) {
			old = _contexts[id];
			_contexts[id] = Context();
		}
		Shader* s = choose(tc, *manager, env);
		if (s) {
			n.shader = s;
			// The old block is the source of the carried values, so it is released only after the
			// new one has been made.
			n.resources = s->new_resource_data(old.resources);
		}
		if (old.resources)
			manager->release_shader_resource_data(old.shader, old.resources);
	}

	// Contexts the new data no longer names give their blocks back.
	_contexts.swap(contexts);
	for (Context& dropped : contexts)
		if (dropped.resources)
			manager->release_shader_resource_data(dropped.shader, dropped.resources);
	_error_state = INITIALIZED;
}

void ShaderTemplate::release()
{
	if (!initialized())
		return;
	// Entries are cleared but the array keeps its length, so has_context answers as before.
	for (Context& c : _contexts) {
		if (_shader_manager)
			_shader_manager->release_shader_resource_data(c.shader, c.resources);
		c = Context();
	}
	_error_state = NOT_INITIALIZED;
}

bool ShaderTemplate::checked(unsigned context) const
{
	KV_ASSERT(shader_exists(), "The shader '%s' does not exist.", _name.to_string());
	if (!shader_exists())
		return false;
	KV_ASSERT(initialized(),
	          "The shader '%s' does not contain any applicable permutations for the current runtime environment. "
	          "Please check your permutation conditions.",
	          _name.to_string());
	if (!initialized())
		return false;
	KV_ASSERT(context < _contexts.size(), "The shader '%s' lacks a context named '%s'.", _name.to_string(),
	          _shader_manager ? _shader_manager->context_name(context).to_string() : "");
	return context < _contexts.size();
}

ShaderTemplate::Context& ShaderTemplate::context(unsigned id) { return checked(id) ? _contexts[id] : no_context(); }

const ShaderTemplate::Context& ShaderTemplate::context(unsigned id) const
{
	return checked(id) ? _contexts[id] : no_context();
}

}  // namespace kelvaron
