/*
 * Repeats a list of child modifiers, moving pointers into the shading environment's data on by one
 * element per iteration. The generator drives it: begin sets up the iteration state, publish
 * writes the registry entries for the current element, and next advances. That state lives in the
 * modifier itself, so one run has to finish before the same loop begins again.
 */
#include "application/rendering/resource_generator/loop_modifier.h"

#include "application/rendering/render_shading_environment.h"
#include "application/rendering/resource_generator/branch_modifier.h"
#include "foundation/config/const_config.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"

namespace kelvaron::resource_generator {

namespace loop_modifier_internal {

using shading_environment::Variable;

// Bytes between elements of the arrays a loop can step through; 0 for other classes.
unsigned element_stride(Variable::Class klass)
{
	// Elements are tightly packed 4-byte components, so a three-component vector takes 12 bytes,
	// with no padding to 16.
	switch (klass) {
	case Variable::SCALAR_ARRAY: return 4;
	case Variable::VECTOR2_ARRAY: return 8;
	case Variable::VECTOR3_ARRAY: return 12;
	default: return 0;
	}
}

void forget(ModifierRegistry& registry, IdString32 name)
{
	if (registry.has(name))
		registry.erase(name);
}

}  // namespace loop_modifier_internal

using namespace loop_modifier_internal;

LoopModifier::LoopModifier(ResourceGenerator& resource_generator, Allocator& allocator)
    : ModifierBase(LOOP_MODIFIER), _resource_generator(resource_generator), _indexed_variables(allocator),
      _modifiers(allocator), _missing_inputs_reported(false), _elements(0), _element(0),
      _not_an_array_reported(false)
{
}

// The children are made and owned through the generator, which is why unload hands them back to
// it.
void LoopModifier::load(const ConstConfigItem& cci_modifier, RenderResourceContext* rrc, const LoadServices& services)
{
	const ConstConfigItem modifiers = cci_modifier["modifiers"];
	if (!modifiers.is_nil()) {
		KV_ASSERT_TEXT(modifiers.is_array(), "is_array()", "");
		for (int i = 0, n = modifiers.is_array() ? modifiers.size() : 0; i < n; ++i)
			_resource_generator.load_node(_modifiers, modifiers[i], rrc, services);
	}
	const ConstConfigItem count = cci_modifier["count_variable"];
	KV_ASSERT_TEXT(count.is_string(), "is_string()", "");
	_count_variable = count || IdString32();
	const ConstConfigItem indexed = cci_modifier["indexed_variables"];
	if (!indexed.is_nil()) {
		KV_ASSERT_TEXT(indexed.is_array(), "is_array()", "");
		const int n = indexed.is_array() ? indexed.size() : 0;
		// The list is sized once and then filled by position, so entry i matches configuration
		// entry i.
		_indexed_variables.resize(n);
		for (int i = 0; i < n; ++i) {
			const ConstConfigItem source = indexed[i]["source_array"];
			const ConstConfigItem variable = indexed[i]["variable"];
			KV_ASSERT_TEXT(source.is_string() && variable.is_string(), "is_string()", "");
			_indexed_variables[i] = IndexedVariable{source || IdString32(), variable || IdString32()};
		}
	}
}

// Entries are addresses inside the environment's data and not copies, so they hold only while that
// data stays where it is. Writing them again before each child also restores a name that a loop
// nested in the previous child has published over.
void LoopModifier::publish(ResourceGeneratorIO& io, unsigned l, bool& not_an_array_reported)
{
	const RenderShadingEnvironment& env = *io.shading_environment;
	ModifierRegistry& registry = *io.modifier_registry;
	for (const IndexedVariable& iv : _indexed_variables) {
		const Variable* source = env.lookup_variable(iv.source_array);
		KV_ASSERT(source, "indexed_variable");
		const unsigned stride = source ? element_stride(source->klass) : 0;
		if (source && !stride && !not_an_array_reported) {
			logging::error("ResourceGenerator", "not an array");
			not_an_array_reported = true;
		}
		// An element the array or the environment's data does not hold is not
		// published: a child would read past the values.
		const uint64_t at = source ? uint64_t(source->offset) + uint64_t(l) * stride : 0;
		// The sum is done in 64 bits so that a large index cannot wrap round and pass the test.
		// For a three-component array at offset 64, iteration 2 starts at 64 + 2 * 12 = 88 and
		// needs at least 100 bytes of data.
		if (!source || !stride || l >= source->elements || at + stride > env.data_size()) {
			// The entry of an earlier iteration has to go, or a child would take the old element
			// for the current one.
			forget(registry, iv.variable);
			continue;
		}
		registry[iv.variable] = const_cast<char*>(env.data()) + at;
	}
}

bool LoopModifier::begin(ResourceGeneratorIO& io)
{
	if (!io.shading_environment || !io.modifier_registry) {
		if (!_missing_inputs_reported) {
			logging::warning("ResourceGenerator", "A loop over %s runs without a shading environment or a viewport registry: nothing runs",
			                 _count_variable.to_id_hex());
			_missing_inputs_reported = true;
		}
		return false;
	}
	const Variable* count = io.shading_environment->lookup_variable(_count_variable);
	KV_ASSERT(count, "count_variable");
	if (!count)
		return false;
	// The count is the variable's number of elements and not its value: a variable of 3 elements
	// gives iterations 0, 1 and 2.
	_elements = count->elements;
	_element = 0;
	// This report is renewed for each run, while the one for missing inputs is given once in the
	// modifier's life.
	_not_an_array_reported = false;
	return _elements > 0;
}

void LoopModifier::unload(RenderResourceContext* rrc, ResourceManager* rm, RenderDevice* device)
{
	for (ModifierBase* m : _modifiers)
		_resource_generator.unload_node(m, rrc, rm, device);
	// The nodes are deleted by now, so the list must not keep their addresses.
	_modifiers.clear();
}

void LoopModifier::reload_resource(IdString64 type, IdString64 name, void* old_resource, void* new_resource)
{
	for (ModifierBase* m : _modifiers)
		m->reload_resource(type, name, old_resource, new_resource);
}

}  // namespace kelvaron::resource_generator
