#pragma once
// A shading environment: the lighting and post-processing settings a world is
// rendered with, set up from "shading_environment" resource data and reflected
// to the render side.
//
// The settings themselves come with the shading environment issue; this form
// keeps the data it was set up with.

#include "engine/renderer/render_object.h"
#include "foundation/utility/script_type_markers.h"

namespace kelvaron {

class World;

// The stored "shading_environment" resource.
struct ShadingEnvironmentData;

class ShadingEnvironment : public RenderStateObject {
public:
	// Held while it lives, so that scripts handing one in can be checked.
	ShadingEnvironment() : _se_data(nullptr) { _marker = script_type_markers::SHADING_ENVIRONMENT_MARKER; }
	~ShadingEnvironment() { _marker = 0; }
	ShadingEnvironment(const ShadingEnvironment&) = delete;
	ShadingEnvironment& operator=(const ShadingEnvironment&) = delete;

	// (Re)binds to `data` and (re)creates the render side.
	void setup(ShadingEnvironmentData* data, World& world) { _se_data = data; }
	// Destroys the render side.
	void shutdown(World& world) {}
	ShadingEnvironmentData* se_data() const { return _se_data; }

private:
	ShadingEnvironmentData* _se_data;
};

}  // namespace kelvaron
