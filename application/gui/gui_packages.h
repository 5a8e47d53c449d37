#pragma once
// The state packages a Gui queues for its RenderGui on update stream 0 of its
// world's state reflection, each starting with the header {RenderGui::TYPE,
// the GUI's render handle}.

#include "application/gui/gui.h"
#include "engine/renderer/render_object.h"

#include <cstdint>

namespace kelvaron {

namespace gui_packages {

enum MessageType : unsigned { UPDATE_GUI_OBJECT = 0, UPDATE_INIT = 1, SET_VISIBILITY = 2 };

// Followed at once by n_vertices GuiVertex records; 0 vertices remove the object.
struct UpdateGuiObjectPackage {
	uint32_t object_type;
	uint32_t handle;
	uint32_t id;
	int32_t layer;
	uint32_t n_vertices;
	uint32_t vertices_offset;  // 28: from the payload's start to the first vertex
	uint32_t material;         // the GUI's material copy's render handle, or 0xFFFFFFFF
};
static_assert(sizeof(UpdateGuiObjectPackage) == 28);

struct UpdateInitPackage {
	RenderStatePackageHeader header;
	Gui::Init init;
};

struct SetVisibilityPackage {
	RenderStatePackageHeader header;
	uint32_t visibility;
};

constexpr unsigned UPDATE_GUI_OBJECT_ALIGNMENT = 4;
constexpr unsigned UPDATE_INIT_ALIGNMENT = 8;
constexpr unsigned SET_VISIBILITY_ALIGNMENT = 4;
// The layer of an object may be at most this (negative layers pass).
constexpr int32_t MAX_LAYER = 1000;

}  // namespace gui_packages

}  // namespace kelvaron
