/*
 * Turns GUI records (triangles, rectangles, bitmaps, videos) into messages on the render package
 * stream, and looks after the cloned materials they name. A draw function finds its material, gets
 * a package with room for its vertices from prepare_update and fills them in place. The update
 * functions call the draw functions and, for 3D records, then run the written vertices through the
 * record's matrix. Without sri or its srs nothing is sent: draws return null, while visibility and
 * placement are still remembered in the object.
 */
#include "application/gui/gui.h"

#include "application/gui/gui_packages.h"
#include "application/gui/gui_vertices.h"
#include "application/gui/render_gui.h"
#include "engine/material/material.h"
#include "foundation/error/error.h"
#include "foundation/utility/script_type_markers.h"

#include <cstring>

namespace kelvaron {

namespace gui_internal {

const Vector3 NORMAL = {0.0f, -1.0f, 0.0f};

// The six corners of a quad from its record, two triangles: lower-left,
// lower-right, upper-left; upper-left, lower-right, upper-right.
void write_quad(GuiVertex* v, const GuiObject& o, Vector2 uv00, Vector2 uv11)
{
	// The record's origin is its lower-left corner: x 10, y 5, width 20 and height 8 span x 10 to
	// 30 and y 5 to 13. v grows downward, so uv00 belongs to the upper-left corner and its v goes
	// with yt.
	const float xl = o.x, xr = o.x + o.width, yb = o.y, yt = o.y + o.height;
	const float ul = uv00.x, vt = uv00.y, ur = uv11.x, vb = uv11.y;
	const GuiVertexWriter w(o.z, o.color);
	w.put(v[0], xl, yb, ul, vb);
	w.put(v[1], xr, yb, ur, vb);
	w.put(v[2], xl, yt, ul, vt);
	w.put(v[3], xl, yt, ul, vt);
	w.put(v[4], xr, yb, ur, vb);
	w.put(v[5], xr, yt, ur, vt);
}

// Points by the record's transform, normals by its rotation rows alone (not
// normalised), so that the render side cannot tell a 3D object from a flat one.
void transform_vertices(GuiVertex* v, unsigned n, const Matrix4x4& tm)
{
	// Null is what a draw returns when there is no stream; the 3D updates pass it on without a
	// test of their own.
	if (!v)
		return;
	for (unsigned i = 0; i < n; ++i) {
		v[i].p = transform(tm, v[i].p);
		v[i].n = transform_without_translation(tm, v[i].n);
	}
}

}  // namespace gui_internal

using namespace gui_internal;

Material* find_material(const Gui::Materials* materials, IdString32 name)
{
	// A missing map and a missing name both give null, so callers that need to tell them apart
	// test the map themselves.
	if (!materials)
		return nullptr;
	const Gui::Materials::value_type* it = materials->find(name);
	return it == materials->end() ? nullptr : it->second;
}

Material* Gui::required_material(IdString32 name)
{
	KV_ASSERT_TEXT(_init.cloned_materials, "_init.cloned_materials", "Cannot create gui bitmap without material manager.");
	Material* m = find_material(_init.cloned_materials, name);
	// Passes when there is no map at all, so that case trips only the assertion above.
	KV_ASSERT_TEXT(m || !_init.cloned_materials, "_init.cloned_materials->has(material)",
	               "Material %s not found in material manager", name.to_string());
	return m;
}

Gui::Gui(Allocator& a, ResourceManager& rm, const Init& init)
    : _init(init), _resource_manager(rm), _id(0), _destroyed(a), _visibility(VISIBLE)
{
	_marker = MARKER;
}

Gui::~Gui()
{
	script_type_markers::clear(_marker);
	if (!_init.cloned_materials)
		return;
	// The map handed in through Init belongs to this object, materials included. The allocator is
	// fetched from the map while it still exists, and the entries go before the map that lists
	// them.
	Materials* materials = _init.cloned_materials;
	Allocator& a = materials->allocator();
	for (auto& entry : *materials)
		a.make_delete(entry.second);
	a.make_delete(materials);
	_init.cloned_materials = nullptr;
}

void Gui::set_visibility(Visibility v)
{
	if (v == _visibility)
		return;
	// Stored before the stream is looked at, so the early return above compares with the last
	// value asked for even if it was never sent.
	_visibility = v;
	if (!sri || !sri->srs)
		return;
	gui_packages::SetVisibilityPackage* p;
	sri->srs->render_package_stream(0).alloc_message(gui_packages::SET_VISIBILITY, &p, 0,
	                                                 gui_packages::SET_VISIBILITY_ALIGNMENT);
	p->header = {RenderGui::TYPE, render_handle};
	p->visibility = v;
}

void Gui::move(const Matrix4x4& tm, float x, float y)
{
	_init.tm = tm;
	_init.x = x;
	_init.y = y;
	if (!sri || !sri->srs)
		return;
	gui_packages::UpdateInitPackage* p;
	sri->srs->render_package_stream(0).alloc_message(gui_packages::UPDATE_INIT, &p, 0,
	                                                 gui_packages::UPDATE_INIT_ALIGNMENT);
	// The whole _init goes over, so the matrix and the offset arrive together; vertices already
	// sent are not rewritten.
	RenderStatePackageHeader header{RenderGui::TYPE, render_handle};
	memcpy(static_cast<void*>(&p->header), &header, sizeof(header));
	memcpy(static_cast<void*>(&p->init), &_init, sizeof(_init));
}

// Fills in the head only: the caller must write all num_vertices vertices at the returned address,
// which lies inside the message.
GuiVertex* Gui::prepare_update(unsigned id, int32_t layer, unsigned num_vertices, const Material* material)
{
	// A world that renders nothing (no render interface) has no stream: what
	// is drawn there goes nowhere, as every other render object's state does.
	if (!sri || !sri->srs)
		return nullptr;
	// The vertices follow the 28-byte head at once: 28 is a multiple of their
	// alignment. Only a count that could not fit the stream takes the check.
	constexpr unsigned offset = sizeof(gui_packages::UpdateGuiObjectPackage);
	// Six vertices give 28 + 6 * 36 = 244 bytes. The sum is 64 bits wide because 120,000,000
	// vertices need 4,320,000,028 bytes, which 32 bits would wrap to about 25 million, under the
	// limit tested next.
	const uint64_t end = offset + uint64_t(num_vertices) * sizeof(GuiVertex);
	const unsigned size = end <= (1u << 30) ? unsigned(end) : RenderPackageStream::checked_size(end);
	gui_packages::UpdateGuiObjectPackage* p;
	sri->srs->render_package_stream(0).alloc_message(gui_packages::UPDATE_GUI_OBJECT, &p, size,
	                                                 gui_packages::UPDATE_GUI_OBJECT_ALIGNMENT);
	p->object_type = RenderGui::TYPE;
	p->handle = render_handle;
	p->id = id;
	KV_ASSERT_TEXT(layer <= gui_packages::MAX_LAYER, "layer <= 1000", "GUI: Number of layers may not exceed 1000");
	p->layer = layer;
	p->n_vertices = num_vertices;
	p->vertices_offset = offset;
	// Materials cross to the render side as handles; an object drawn without one carries
	// NOT_INITIALIZED.
	p->material = material ? material->render_handle : RenderStateObject::NOT_INITIALIZED;
	return reinterpret_cast<GuiVertex*>(reinterpret_cast<char*>(p) + offset);
}

GuiVertex* Gui::draw_triangle(unsigned id, const GuiTriangle& t)
{
	const Material* m = nullptr;
	// An empty name is allowed and draws with no material; a name that is given has to be found.
	if (!t.material.empty()) {
		KV_ASSERT_TEXT(_init.cloned_materials, "_init.cloned_materials",
		               "Cannot create gui triangle without material manager if it specifies a material.");
		m = find_material(_init.cloned_materials, t.material);
		KV_ASSERT_TEXT(m || !_init.cloned_materials, "_init.cloned_materials->has(t.material)",
		               "Material %s not found in material manager", t.material.to_string());
	}
	GuiVertex* v = prepare_update(id, t.layer, 3, m);
	if (!v)
		return nullptr;
	// The points are full 3D positions already, so they are copied as they stand, with no depth or
	// size to apply.
	const Vector3* p[3] = {&t.p0, &t.p1, &t.p2};
	const Vector2* uv[3] = {&t.uv0, &t.uv1, &t.uv2};
	for (unsigned i = 0; i < 3; ++i) {
		v[i].p = *p[i];
		v[i].n = NORMAL;
		v[i].c = t.color;
		v[i].uv = *uv[i];
	}
	return v;
}

GuiVertex* Gui::draw_rect(unsigned id, const GuiRect& r)
{
	GuiVertex* v = prepare_update(id, r.layer, 6, nullptr);
	// No material means no texture to address, so every corner gets the same coordinates.
	if (v)
		write_quad(v, r, vector2(0.0f, 0.0f), vector2(0.0f, 0.0f));
	return v;
}

GuiVertex* Gui::draw_bitmap(unsigned id, const GuiBitmap& b)
{
	const Material* m = required_material(b.material);
	GuiVertex* v = prepare_update(id, b.layer, 6, m);
	if (v)
		write_quad(v, b, b.uv00, b.uv11);
	return v;
}

GuiVertex* Gui::draw_video(unsigned id, const GuiVideo& video)
{
	Material* m = required_material(video.material);
	if (m) {
		// The GUI's own copy: two videos naming one material share what the
		// last one drawn sets.
		const bool three = video.texture_layout == GuiVideo::YCBCR3;
		// Y goes in diffuse_map for both layouts. With YCBCR3, b and r take normal_map and
		// material_map; otherwise the joint uv texture takes normal_map. A null texture leaves its
		// slot as an earlier draw set it.
		if (video.y_texture)
			m->set_texture(IdString32("diffuse_map"), video.y_texture);
		if (three && video.b_texture)
			m->set_texture(IdString32("normal_map"), video.b_texture);
		if (three && video.r_texture)
			m->set_texture(IdString32("material_map"), video.r_texture);
		if (!three && video.uv_texture)
			m->set_texture(IdString32("normal_map"), video.uv_texture);
	}
	GuiVertex* v = prepare_update(id, video.layer, 6, m);
	if (v)
		write_quad(v, video, video.uv00, video.uv11);
	return v;
}

void Gui::update_triangle(unsigned id, const GuiTriangle& t) { draw_triangle(id, t); }

void Gui::update_rect(unsigned id, const GuiRect& r) { draw_rect(id, r); }

// The quad is first written flat into the package, then its six vertices are transformed there,
// before anything else is done with them.
void Gui::update_rect_3d(unsigned id, const GuiRect3D& r) { transform_vertices(draw_rect(id, r), 6, r.tm); }

void Gui::update_bitmap(unsigned id, const GuiBitmap& b) { draw_bitmap(id, b); }

void Gui::update_bitmap_3d(unsigned id, const GuiBitmap3D& b) { transform_vertices(draw_bitmap(id, b), 6, b.tm); }

void Gui::update_video(unsigned id, const GuiVideo& v) { draw_video(id, v); }

void Gui::update_video_3d(unsigned id, const GuiVideo3D& v) { transform_vertices(draw_video(id, v), 6, v.tm); }

void Gui::update_text(unsigned id, const GuiText& t)
{
	unsigned count = 0;
	draw_text(id, t, count);
}

void Gui::update_text_3d(unsigned id, const GuiText3D& t)
{
	// A text's vertex count depends on its characters, so it comes back from draw_text instead of
	// being the fixed six of a quad.
	unsigned count = 0;
	GuiVertex* v = draw_text(id, t, count);
	transform_vertices(v, count, t.tm);
}

}  // namespace kelvaron
