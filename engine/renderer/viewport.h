#pragma once
// Viewports: named templates from the render configuration (a rectangle of
// the output, the layer configuration that renders it and where its result
// goes), and the main-thread viewports a world makes from them, which carry
// script data and are reflected to the render side.
//
// The templates' own render targets come with resource sets.

#include "engine/renderer/render_object.h"
#include "foundation/collection/dynamic_data.h"
#include "foundation/collection/id_string.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

struct ViewportData {
	float x = 0.0f;
	float y = 0.0f;
	float width = 1.0f;
	float height = 1.0f;
	IdString32 layer_config;
	IdString32 output_rt;
	IdString32 output_dst;
};

class ViewportTemplate {
public:
	explicit ViewportTemplate(const ViewportData& data) : _viewport_data(data) {}

	const ViewportData& viewport_data() const { return _viewport_data; }

private:
	ViewportData _viewport_data;
};

class Viewport : public RenderStateObject {
public:
	static constexpr unsigned VIEWPORT_MARKER = 0x8D6F3510u;

	Viewport(const ViewportTemplate& t, Allocator& a);
	~Viewport();

	const ViewportData& viewport_data() const { return _viewport_data; }
	const ViewportTemplate& viewport_template() const { return _viewport_template; }
	DynamicData& dynamic_data() { return _dynamic_data; }

	Viewport(const Viewport&) = delete;
	Viewport& operator=(const Viewport&) = delete;

private:
	TraceAllocator _allocator;
	ViewportData _viewport_data;
	const ViewportTemplate& _viewport_template;
	DynamicData _dynamic_data;
};

}  // namespace kelvaron
