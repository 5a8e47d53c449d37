#pragma once
// A run of rectangles on one GUI, queued as Gui::rect queues each of them,
// with the same packages and the same ids, into stream room taken once for
// the run: for graphs that draw thousands of one-pixel bars a frame. While a
// run is open nothing else may be queued on the GUI's stream, and a run adds
// at most the rectangles it was opened for. The package writers are shared
// with the text run (gui_text_run.h).

#include "application/gui/gui.h"
#include "application/gui/gui_packages.h"
#include "application/gui/gui_vertices.h"
#include "application/gui/render_gui.h"
#include "engine/renderer/device/render_package_stream.h"
#include "engine/renderer/state_reflection_stream.h"
#include "foundation/error/error.h"

#include <cstdint>
#include <cstring>

namespace kelvaron {

namespace gui_runs {

constexpr uint32_t HEADER = sizeof(RenderPackageStream::MessageHeader);
constexpr uint32_t OBJECT_HEAD = HEADER + sizeof(gui_packages::UpdateGuiObjectPackage);
constexpr uint32_t RECT_PACKAGE = OBJECT_HEAD + 6 * sizeof(GuiVertex);
static_assert(RECT_PACKAGE % 4 == 0, "every package of a run starts where the stream would put it");

// The package frame and head of an object of n vertices as alloc_message and
// prepare_update write them at a head that is a multiple of 4, which needs
// no gap; the header's unused word is left as it is, as alloc_message leaves
// it. Returns where the vertices go.
inline GuiVertex* put_object_head(char* at, uint32_t handle, unsigned id, int32_t layer, unsigned n_vertices,
                                  uint32_t material)
{
	const uint32_t header[3] = {gui_packages::UPDATE_GUI_OBJECT, OBJECT_HEAD + n_vertices * uint32_t(sizeof(GuiVertex)),
	                            HEADER};
	memcpy(at, header, sizeof(header));
	gui_packages::UpdateGuiObjectPackage p;
	p.object_type = RenderGui::TYPE;
	p.handle = handle;
	p.id = id;
	KV_ASSERT_TEXT(layer <= gui_packages::MAX_LAYER, "layer <= 1000", "GUI: Number of layers may not exceed 1000");
	p.layer = layer;
	p.n_vertices = n_vertices;
	p.vertices_offset = sizeof(p);
	p.material = material;
	memcpy(at + HEADER, &p, sizeof(p));
	return reinterpret_cast<GuiVertex*>(at + OBJECT_HEAD);
}

// A rectangle's package as Gui::rect queues it, RECT_PACKAGE bytes.
inline void put_rect(char* at, uint32_t handle, unsigned id, const GuiRect& r)
{
	GuiVertex* v = put_object_head(at, handle, id, r.layer, 6, RenderStateObject::NOT_INITIALIZED);
	const float xl = r.x, xr = r.x + r.width, yb = r.y, yt = r.y + r.height;
	const GuiVertexWriter w(r.z, r.color);
	w.put(v[0], xl, yb, 0.0f, 0.0f);
	w.put(v[1], xr, yb, 0.0f, 0.0f);
	w.put(v[2], xl, yt, 0.0f, 0.0f);
	w.put(v[3], xl, yt, 0.0f, 0.0f);
	w.put(v[4], xr, yb, 0.0f, 0.0f);
	w.put(v[5], xr, yt, 0.0f, 0.0f);
}

}  // namespace gui_runs

class Gui::RectRun {
public:
	RectRun(Gui& gui, unsigned most) : _gui(gui)
	{
		if (gui.sri && gui.sri->srs) {
			_stream = &gui.sri->srs->render_package_stream(0);
			_at = _start = _stream->reserve(uint64_t(most) * PACKAGE);
			_end = _start + uint64_t(most) * PACKAGE;
		}
	}
	~RectRun()
	{
		if (_stream)
			_stream->advance_write_head(unsigned(_at - _start));
	}

	// The rectangle's id, as rect returns it.
	unsigned rect(const GuiRect& r)
	{
		const unsigned id = _gui._id++;
		if (!_stream)
			return id;
		KV_ASSERT(_at + PACKAGE <= _end, "more rectangles than the run was opened for");
		gui_runs::put_rect(_at, _gui.render_handle, id, r);
		_at += PACKAGE;
		return id;
	}

	RectRun(const RectRun&) = delete;
	RectRun& operator=(const RectRun&) = delete;

private:
	static constexpr uint32_t PACKAGE = gui_runs::RECT_PACKAGE;

	Gui& _gui;
	RenderPackageStream* _stream = nullptr;
	char* _start = nullptr;
	char* _at = nullptr;
	char* _end = nullptr;
};

}  // namespace kelvaron
