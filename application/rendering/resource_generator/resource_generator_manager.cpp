/*
 * Owns one generator for each entry of a configuration object and runs them by name. Loading
 * empties the map, fills it from the object and sorts it; rendering and resource reloads then work
 * on what it holds, and run_resource_generators drives render for the layers that name a
 * generator. The map holds raw pointers, so unload has to run before the manager is destroyed.
 */
#include "application/rendering/resource_generator/resource_generator_manager.h"

#include "engine/renderer/layer_configuration.h"
#include "foundation/config/const_config.h"
#include "foundation/error/error.h"

namespace kelvaron {

using resource_generator::ResourceGenerator;

// The map allocates from _allocator, which is declared before it and so is built first and
// destroyed last.
ResourceGeneratorManager::ResourceGeneratorManager(Allocator& allocator)
    : _allocator("ResourceGenerator", allocator, true), _resource_generators(_allocator)
{
}

ResourceGeneratorManager::~ResourceGeneratorManager()
{
	KV_ASSERT(_resource_generators.empty(), "The resource generators must be unloaded before their manager goes");
}

void ResourceGeneratorManager::load(const ConstConfigItem& generators, RenderResourceContext* rrc,
                                    RenderInterface& render_interface)
{
	load(generators, rrc, resource_generator::load_services(render_interface));
}

void ResourceGeneratorManager::load(const ConstConfigItem& generators, RenderResourceContext* rrc,
                                    const resource_generator::LoadServices& services)
{
	// The old generators go first, so a name found in both configurations is not inserted beside
	// its predecessor.
	unload(rrc, services.resource_manager, services.device);
	KV_ASSERT_TEXT(generators.is_object(), "is_object()", "");
	// A value that is not an object gives zero rounds and leaves the manager empty.
	for (int i = 0, n = generators.is_object() ? generators.n_items() : 0; i < n; ++i) {
		const char* key = nullptr;
		const ConstConfigItem value = generators.item(i, &key);
		ResourceGenerator* g = _allocator.make_new<ResourceGenerator>(_allocator, IdString32(key));
		g->load(value, rrc, services);
		_resource_generators.insert(IdString32(key), g);
	}
	// Sorted once after the last insert, before any lookup by name.
	_resource_generators.sort();
}

void ResourceGeneratorManager::unload(RenderResourceContext* rrc, ResourceManager* resource_manager,
                                      RenderDevice* device)
{
	for (auto& entry : _resource_generators) {
		// Unload comes before the delete, because the generator's destructor asserts that it ran.
		entry.second->unload(rrc, resource_manager, device);
		_allocator.make_delete(entry.second);
	}
	_resource_generators.clear();
}

uint32_t ResourceGeneratorManager::render(IdString32 generator, uint64_t sort_key, ResourceGeneratorIO& io)
{
	ResourceGenerator* g = resource_generator(generator);
	KV_ASSERT(g, "Missing resource generator %s", generator.to_id_hex());
	return g ? g->render(sort_key, io) : 0;
}

ResourceGenerator* ResourceGeneratorManager::resource_generator(IdString32 name)
{
	auto* it = _resource_generators.find(name);
	return it == _resource_generators.end() ? nullptr : it->second;
}

void ResourceGeneratorManager::reload_resource(IdString64 type, IdString64 name, void* old_resource, void* new_resource)
{
	for (auto& entry : _resource_generators)
		entry.second->reload_resource(type, name, old_resource, new_resource);
}

namespace resource_generator {

void run_resource_generators(LayerConfiguration& layers, ResourceGeneratorManager& manager, ResourceGeneratorIO& io)
{
	for (const Layer& layer : layers.layers)
		if (layer.resource_generator.nonempty())
			manager.render(layer.resource_generator, layer.sort_key, io);
}

}  // namespace resource_generator

}  // namespace kelvaron
