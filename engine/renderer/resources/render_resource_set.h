#pragma once
// A named collection of render resources (render targets, textures, vertex
// and index streams) through which every name-based lookup of render targets
// and textures goes. Sets are built from resource lists of the render
// configuration ("global_resources", a viewport's "resources"), copied for
// each render viewport and gathered by reference for a rendered world.
//
// Entries the set creates are owned by it. An owned entry that is not loaded
// from a resource file is a resource object of the set's own: create (load or
// copy) -> alloc_resources -> use -> dealloc_resources -> unload.

#include "engine/renderer/resources/render_resource.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/sort_map.h"
#include "foundation/memory/trace_allocator.h"

#include <cstdint>

namespace kelvaron {

class ConstConfigItem;
class RenderResourceContext;
class ResourceManager;

class RenderResourceSet {
public:
	struct Resource {
		RenderResource* resource = nullptr;
		bool owned = false;   // made by this set; unload removes it
		bool loaded = false;  // a resource file's object: never allocated, deallocated or deleted here
	};
	using Resources = SortMap<IdString32, Resource>;

	explicit RenderResourceSet(Allocator& a);
	// A copy whose owned, not loaded resources are new objects of this set,
	// not yet allocated; every other entry shares its resource.
	RenderResourceSet(Allocator& a, const RenderResourceSet& other);
	~RenderResourceSet();

	// Loads each node of a resource list in order. `rm` serves "texture" nodes
	// naming a resource; with `rrc` every new resource of the set's own is
	// allocated at once; `parent` is consulted by "depends_on" after this set.
	void load(const ConstConfigItem& list, ResourceManager* rm, RenderResourceContext* rrc, RenderResourceSet* parent);
	void load_node(const ConstConfigItem& node, ResourceManager* rm, RenderResourceContext* rrc,
	               RenderResourceSet* parent);
	// Both give an empty entry (null resource) after a reported failure.
	Resource create_render_target(const ConstConfigItem& node, RenderResourceSet* parent);
	Resource create_texture(const ConstConfigItem& node, ResourceManager* rm, RenderResourceSet* parent);
	// Removes every owned entry, deleting the resources of the set's own,
	// which must have been deallocated first. Other entries stay.
	void unload();

	// Inserts or replaces `name` with a resource the caller keeps owning.
	void register_external(IdString32 name, RenderResource* r);
	// register_external of every entry of `other`, in its order.
	void register_external(RenderResourceSet* other);

	// Allocate or deallocate every owned, not loaded resource, by ascending name id.
	void alloc_resources(RenderResourceContext* rrc);
	void dealloc_resources(RenderResourceContext* rrc);
	// Owned, loaded entries pointing to `old` point to `replacement` from now on.
	void reload_resource(RenderResource* old, RenderResource* replacement);

	bool has_resource(IdString32 name) const { return _resources.has(name); }
	// Changes with every entry added, removed or pointed elsewhere, and is
	// never the same for two sets: a lookup remembered with it stands while
	// the set shows the same version.
	uint64_t version() const { return _version; }
	// Asserts that the name is present; null after the report when it is not.
	RenderResource* resource(IdString32 name) const;
	const Resources& resources() const { return _resources; }

	RenderResourceSet(const RenderResourceSet&) = delete;
	RenderResourceSet& operator=(const RenderResourceSet&) = delete;

private:
	RenderResource* copy_resource(const RenderResource& r);
	void delete_resource(RenderResource* r);
	void changed();

	TraceAllocator _allocator;
	Resources _resources;
	uint64_t _version;
};

}  // namespace kelvaron
