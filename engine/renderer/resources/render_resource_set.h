#pragma once
// A name-to-render-resource map through which name-based lookups of render
// targets and textures go. Loading sets from the render configuration comes
// with the resource sets; here are the entries and their lookup.

#include "engine/renderer/resources/render_resource.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/sort_map.h"

namespace kelvaron {

class RenderResourceSet {
public:
	struct Resource {
		RenderResource* resource = nullptr;
		bool owned = false;   // made by this set
		bool loaded = false;  // a resource file's object, never allocated here
	};

	explicit RenderResourceSet(Allocator& a) : _resources(a) {}

	// Inserts or replaces `name` with a resource the caller keeps owning.
	void register_external(IdString32 name, RenderResource* r);
	bool has_resource(IdString32 name) const { return _resources.has(name); }
	// Asserts that the name is present; null after the report when it is not.
	RenderResource* resource(IdString32 name) const;

private:
	SortMap<IdString32, Resource> _resources;
};

}  // namespace kelvaron
