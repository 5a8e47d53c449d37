#pragma once
// One named resource generator: a tree of modifiers loaded from its
// configuration object ("modifiers", an array of modifier objects) and run on
// the render thread into the run's first render context. Every node gets its
// place in the sort order from one counter per run, so the commands of a run
// execute in tree order whatever order they are recorded in.

#include "application/rendering/resource_generator/modifier_base.h"
#include "application/rendering/resource_generator/resource_generator_io.h"
#include "foundation/collection/vector.h"

#include <cstdint>

namespace kelvaron {

class ConstConfigItem;
class RenderContext;
class RenderDevice;
class RenderInterface;
class RenderResourceContext;
class ResourceManager;
class ShaderManager;

namespace resource_generator {

// The render services modifiers load with (the render interface's).
struct LoadServices {
	ShaderManager* shader_manager = nullptr;
	ResourceManager* resource_manager = nullptr;
	RenderDevice* device = nullptr;
};
LoadServices load_services(RenderInterface& render_interface);

class ResourceGenerator {
public:
	// `name` is the generator's id, for its reports.
	ResourceGenerator(Allocator& allocator, IdString32 name = IdString32());
	// Asserts that unload ran.
	~ResourceGenerator();

	void load(const ConstConfigItem& generator, RenderResourceContext* rrc, const LoadServices& services);
	// Makes the modifier one configuration object describes and appends it to
	// `into`; a static branch appends the modifiers of the list it chooses, an
	// unknown type is reported and appends nothing.
	void load_node(Vector<ModifierBase*>& into, const ConstConfigItem& modifier, RenderResourceContext* rrc,
	               const LoadServices& services);

	// Runs the tree; returns the counter after the last top-level modifier.
	uint32_t render(uint64_t sort_key, ResourceGeneratorIO& io);
	// Runs one node with the run's counter; the caller adds 1 afterwards.
	void render(ModifierBase* modifier, RenderContext* rc, uint64_t sort_key, uint32_t& modifier_index,
	            ResourceGeneratorIO& io);

	void unload(RenderResourceContext* rrc, ResourceManager* resource_manager, RenderDevice* device);
	// Releases the node's render resources and deletes it.
	void unload_node(ModifierBase* modifier, RenderResourceContext* rrc, ResourceManager* resource_manager,
	                 RenderDevice* device);
	void reload_resource(IdString64 type, IdString64 name, void* old_resource, void* new_resource);

	IdString32 name() const { return _name; }
	Allocator& allocator() { return _allocator; }
	const Vector<ModifierBase*>& modifiers() const { return _modifiers; }

	ResourceGenerator(const ResourceGenerator&) = delete;
	ResourceGenerator& operator=(const ResourceGenerator&) = delete;

private:
	// The key of the node at this counter value; past the index bits it keeps
	// the last index and reports once per run.
	uint64_t modifier_key(uint64_t sort_key, uint32_t modifier_index)
	{
		if (modifier_index > MAX_MODIFIER_INDEX) [[unlikely]]
			modifier_index = index_overflow();
		return sort_key | (uint64_t(modifier_index) << MODIFIER_START_BIT);
	}
	// Reports the overflow once per run; the index every further node shares.
	uint32_t index_overflow();
	// The modifier's work under the key, without a profiling scope.
	void dispatch(ModifierBase* modifier, RenderContext* rc, uint64_t sort_key, uint32_t& modifier_index,
	              ResourceGeneratorIO& io);
	// The same between the markers of the modifier's profiling scope.
	void render_in_scope(ModifierBase* modifier, RenderContext* rc, uint64_t sort_key, uint32_t& modifier_index,
	                     ResourceGeneratorIO& io);

	Allocator& _allocator;
	IdString32 _name;
	Vector<ModifierBase*> _modifiers;
	bool _overflow_reported;
};

}  // namespace resource_generator

}  // namespace kelvaron
