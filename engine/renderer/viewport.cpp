/*
 * Carries a viewport's rectangle and names from a configuration template to the main-thread object
 * and on to its render-side half. Each stage copies the data when it is constructed, so a template
 * loaded again does not change the names of existing viewports. Later rectangle changes travel as
 * a message on update stream 0, which the render-side object applies to its own copy.
 */
#include "engine/renderer/viewport.h"

#include "foundation/config/const_config.h"
#include "foundation/utility/script_type_markers.h"

namespace kelvaron {

// Both the render object's constructor and set_rect's package header read this, so the real type
// must be in place before the first viewport is reflected.
uint32_t RenderViewport::TYPE = RenderObject::NOT_INITIALIZED;

ViewportTemplate::ViewportTemplate(Allocator& a)
    : _allocator("ViewportTemplate", a, true), _render_resource_set(_allocator)
{
}

ViewportTemplate::ViewportTemplate(Allocator& a, const ViewportData& data)
    : _allocator("ViewportTemplate", a, true), _viewport_data(data), _render_resource_set(_allocator)
{
}

void ViewportTemplate::load(const ConstConfigItem& node, ResourceManager* rm, RenderResourceSet* parent)
{
	// Every entry is required: a viewport without a layer configuration or
	// targets would render nothing without a word.
	_render_resource_set.load(node["resources"], rm, nullptr, parent);
	// The rectangle is not read from the node: it stays as the constructor set it.
	_viewport_data.layer_config = node["layer_config"].to_idstring32();
	_viewport_data.output_rt = node["output_rt"].to_idstring32();
	_viewport_data.output_dst = node["output_dst"].to_idstring32();
}

// The template is kept by reference and must outlive the viewport, since the render-side
// constructor copies the resource set through it.
Viewport::Viewport(const ViewportTemplate& t, Allocator& a)
    : _allocator("Viewport", a, false), _viewport_data(t.viewport_data()), _viewport_template(t),
      _dynamic_data(_allocator)
{
	_marker = VIEWPORT_MARKER;
}

Viewport::~Viewport() { script_type_markers::clear(_marker); }

void Viewport::set_rect(float x, float y, float width, float height)
{
	// Stored before the reflection test, so a rectangle set early still reaches the render side
	// when RenderViewport copies the data.
	_viewport_data.x = x;
	_viewport_data.y = y;
	_viewport_data.width = width;
	_viewport_data.height = height;
	// A viewport whose world does not render has no render-side half to tell.
	if (!sri)
		return;
	DimensionPackage* p;
	sri->srs->render_package_stream(0).alloc_message(UPDATE_DIMENSION, &p, 0, 4);
	*p = DimensionPackage{RenderStatePackageHeader{RenderViewport::TYPE, render_handle}, x, y, width, height};
}

RenderViewport::RenderViewport(Viewport& v, Allocator& a)
    : RenderObject(TYPE), _viewport_data(v.viewport_data()),
      _render_resources(a, v.viewport_template().render_resource_set()), _viewport_registry(a)
{
}

RenderViewport::~RenderViewport() {}

void RenderViewport::update(unsigned type, const RenderStatePackageHeader* package, RenderObjectLookup&)
{
	if (type != Viewport::UPDATE_DIMENSION)
		return;
	// The cast relies on the header being the first member of DimensionPackage.
	const auto* p = reinterpret_cast<const Viewport::DimensionPackage*>(package);
	_viewport_data.x = p->x;
	_viewport_data.y = p->y;
	_viewport_data.width = p->width;
	_viewport_data.height = p->height;
}

RenderContext::Viewport RenderViewport::rc_viewport() const
{
	return RenderContext::Viewport{_viewport_data.x, _viewport_data.y, _viewport_data.width, _viewport_data.height,
	                               0.0f, 1.0f};
}

}  // namespace kelvaron
