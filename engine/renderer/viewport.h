#pragma once
// Viewports: a rectangle of the output into which a world is rendered through
// one camera, with the layer configuration that renders it, its own render
// targets and the names of its output target and destination. Templates come
// from the render configuration's "viewports" section; a world makes Viewports
// from them, and each Viewport's render-side RenderViewport owns its own copy
// of the template's render targets.
//
// "viewports" holds one object per template name, each with "resources" (a
// resource list, see RenderResourceSet), "layer_config", "output_rt" and
// "output_dst" (strings).

#include "engine/renderer/device/render_context.h"
#include "engine/renderer/render_object.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "foundation/collection/dynamic_data.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/map.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class ConstConfigItem;
class ResourceManager;

// Copied as a whole between template, viewport and render viewport.
struct ViewportData {
	// The whole output, no names and no set.
	ViewportData()
	    : x(0.0f), y(0.0f), width(1.0f), height(1.0f), layer_config(0u), resource_set(nullptr), output_rt(0u),
	      output_dst(0u)
	{
	}

	float x, y, width, height;  // fractions of the output
	IdString32 layer_config;
	RenderResourceSet* resource_set;  // templates leave it null
	IdString32 output_rt;
	IdString32 output_dst;
};

class ViewportTemplate {
public:
	// The whole output, no names.
	explicit ViewportTemplate(Allocator& a);
	ViewportTemplate(Allocator& a, const ViewportData& data);

	// Loads "resources" into the template's set as unallocated templates
	// (no resource context) and takes the three names.
	void load(const ConstConfigItem& node, ResourceManager* rm, RenderResourceSet* parent);
	void unload() { _render_resource_set.unload(); }

	const ViewportData& viewport_data() const { return _viewport_data; }
	RenderResourceSet& render_resource_set() { return _render_resource_set; }
	const RenderResourceSet& render_resource_set() const { return _render_resource_set; }

	ViewportTemplate(const ViewportTemplate&) = delete;
	ViewportTemplate& operator=(const ViewportTemplate&) = delete;

private:
	TraceAllocator _allocator;
	ViewportData _viewport_data;
	RenderResourceSet _render_resource_set;
};

// The main-thread half, owned by its world.
class Viewport : public RenderStateObject {
public:
	enum : unsigned { VIEWPORT_MARKER = 0x8D6F3510u };
	enum PackageType : unsigned { UPDATE_DIMENSION = 0 };

	// The one state package: the new rectangle.
	struct DimensionPackage {
		RenderStatePackageHeader header;
		float x, y, width, height;
	};
	static_assert(sizeof(DimensionPackage) == 24);

	// Copies the template's data; reflected once the world's render
	// interface creates its render object.
	Viewport(const ViewportTemplate& t, Allocator& a);
	~Viewport();

	// Stores the rectangle and, when the viewport is reflected, sends it.
	void set_rect(float x, float y, float width, float height);

	const ViewportData& viewport_data() const { return _viewport_data; }
	const ViewportTemplate& viewport_template() const { return _viewport_template; }
	// Data scripts attach; it never reaches the render side.
	DynamicData& dynamic_data() { return _dynamic_data; }

	Viewport(const Viewport&) = delete;
	Viewport& operator=(const Viewport&) = delete;

private:
	TraceAllocator _allocator;
	ViewportData _viewport_data;
	const ViewportTemplate& _viewport_template;
	DynamicData _dynamic_data;
};

// The render-side half.
class RenderViewport : public RenderObject {
public:
	static uint32_t TYPE;
	using Registry = Map<IdString32, void*>;

	// Built on the main thread: copies the template's resource set (each render
	// target and created texture gets its own object here) and the data.
	RenderViewport(Viewport& v, Allocator& a);
	~RenderViewport() override;

	void alloc_resources(RenderResourceContext* rrc) override { _render_resources.alloc_resources(rrc); }
	void dealloc_resources(RenderResourceContext* rrc) override { _render_resources.dealloc_resources(rrc); }
	// Viewport packages: UPDATE_DIMENSION takes the rectangle; other types are ignored.
	void update(unsigned type, const RenderStatePackageHeader* package, RenderObjectLookup& lookup);

	// The rectangle as render contexts take viewports, depth 0 to 1.
	RenderContext::Viewport rc_viewport() const;
	// A camera's aspect ratio corrected by the viewport's shape.
	float aspect_ratio(float a) const { return a * (_viewport_data.width / _viewport_data.height); }

	const ViewportData& viewport_data() const { return _viewport_data; }
	RenderResourceSet& resource_set() { return _render_resources; }
	// Per-viewport state of render features, kept under names of their choosing.
	Registry& viewport_registry() { return _viewport_registry; }

private:
	ViewportData _viewport_data;
	RenderResourceSet _render_resources;
	Registry _viewport_registry;
};

}  // namespace kelvaron
