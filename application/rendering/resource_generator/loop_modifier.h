#pragma once
// "loop": runs its children once per element of a shading-environment
// variable and, before each child, publishes in the viewport's registry the
// address of the current element of chosen environment arrays.

#include "application/rendering/resource_generator/resource_generator.h"

namespace kelvaron::resource_generator {

class LoopModifier : public ModifierBase {
public:
	struct IndexedVariable {
		IdString32 source_array;  // an array variable of the environment
		IdString32 variable;      // the registry name of its current element
	};

	LoopModifier(ResourceGenerator& resource_generator, Allocator& allocator);

	void load(const ConstConfigItem& cci_modifier, RenderResourceContext* rrc, const LoadServices& services);
	// A run of the loop, walked by the generator: `begin` says whether a first
	// iteration runs (without a shading environment or a registry none does,
	// reported once), `publish` goes before each child, `next` moves to the
	// following iteration and says whether there is one.
	bool begin(ResourceGeneratorIO& io);
	void publish(ResourceGeneratorIO& io) { publish(io, _element, _not_an_array_reported); }
	bool next() { return ++_element < _elements; }
	void unload(RenderResourceContext* rrc, ResourceManager* rm, RenderDevice* device);
	void reload_resource(IdString64 type, IdString64 name, void* old_resource, void* new_resource) override;

	const Vector<ModifierBase*>& modifiers() const { return _modifiers; }
	IdString32 count_variable() const { return _count_variable; }
	const Vector<IndexedVariable>& indexed_variables() const { return _indexed_variables; }

private:
	// Writes (or, for an iteration the array does not reach, removes) each
	// indexed variable's entry for iteration l.
	void publish(ResourceGeneratorIO& io, unsigned l, bool& not_an_array_reported);

	ResourceGenerator& _resource_generator;
	IdString32 _count_variable;
	Vector<IndexedVariable> _indexed_variables;
	Vector<ModifierBase*> _modifiers;
	bool _missing_inputs_reported;
	// The run's iterations.
	unsigned _elements;
	unsigned _element;
	bool _not_an_array_reported;
};

}  // namespace kelvaron::resource_generator
