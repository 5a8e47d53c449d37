#pragma once
// The render interface's one owner of every resource generator of the
// current render configuration, by name. Loaded, unloaded and told about
// reloaded resources while the render thread is idle; run on the render thread.

#include "application/rendering/resource_generator/resource_generator.h"
#include "foundation/collection/sort_map.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

struct LayerConfiguration;

class ResourceGeneratorManager {
public:
	explicit ResourceGeneratorManager(Allocator& allocator);
	// Asserts that unload ran.
	~ResourceGeneratorManager();

	// Replaces every generator with those of the "resource_generators" object.
	void load(const ConstConfigItem& generators, RenderResourceContext* rrc, RenderInterface& render_interface);
	void load(const ConstConfigItem& generators, RenderResourceContext* rrc,
	          const resource_generator::LoadServices& services);
	void unload(RenderResourceContext* rrc, ResourceManager* resource_manager, RenderDevice* device);

	// Runs one generator; a name that is not loaded is an assertion and runs
	// nothing (0).
	uint32_t render(IdString32 generator, uint64_t sort_key, ResourceGeneratorIO& io);
	// Null when absent.
	resource_generator::ResourceGenerator* resource_generator(IdString32 name);
	void reload_resource(IdString64 type, IdString64 name, void* old_resource, void* new_resource);

	unsigned size() const { return _resource_generators.size(); }
	Allocator& allocator() { return _allocator; }

	ResourceGeneratorManager(const ResourceGeneratorManager&) = delete;
	ResourceGeneratorManager& operator=(const ResourceGeneratorManager&) = delete;

private:
	TraceAllocator _allocator;
	SortMap<IdString32, resource_generator::ResourceGenerator*> _resource_generators;
};

namespace resource_generator {
// For every layer of the configuration that names a generator, in order, runs
// that generator with the layer's own key.
void run_resource_generators(LayerConfiguration& layers, ResourceGeneratorManager& manager, ResourceGeneratorIO& io);
}  // namespace resource_generator

}  // namespace kelvaron
