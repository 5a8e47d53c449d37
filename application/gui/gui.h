#pragma once
// A 2D drawing surface of a world: a screen GUI laid over the whole view in
// pixels, or a world GUI placed in the scene by a transform. Each primitive is
// turned at once into GuiVertex records queued as one package on update stream
// 0 of the world's state reflection; the render-side RenderGui keeps and draws
// them. Retained: an object stays until replaced or removed by its id.
// Immediate: the render side empties the GUI after every frame.
//
// A GUI point (x, y) at depth z is the vertex position (x, z, y); on a screen
// GUI x runs right and y up from the lower-left corner, in pixels.

#include "engine/renderer/render_object.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/ended_ids.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/sort_map.h"
#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector2.h"
#include "foundation/math/vector3.h"

#include <cstdint>

namespace kelvaron {

struct FontResource;
class Material;
class ResourceManager;
struct Texture;

// 0xAARRGGBB.
using Color8 = uint32_t;

// The unit of all GUI geometry, as it travels in the packages and lies in the
// render side's vertex buffers.
struct GuiVertex {
	Vector3 p;
	Vector3 n;  // every primitive writes (0, -1, 0)
	Color8 c;
	Vector2 uv;
};
static_assert(sizeof(GuiVertex) == 36);

// The head of rectangles, bitmaps, videos and texts. y is the bottom edge
// (for text the base line); the layer is at most 1000.
struct GuiObject {
	float x = 0.0f;
	float y = 0.0f;
	float z = 0.0f;
	float width = 100.0f;
	float height = 100.0f;
	int32_t layer = 0;
	Color8 color = 0xFFFFFFFFu;
};

struct GuiRect : GuiObject {};

struct GuiRect3D : GuiRect {
	Matrix4x4 tm = matrix4x4_identity();
};

struct GuiBitmap : GuiObject {
	IdString32 material;
	Vector2 uv00 = vector2(0.0f, 0.0f);
	Vector2 uv11 = vector2(1.0f, 1.0f);
};

struct GuiBitmap3D : GuiBitmap {
	Matrix4x4 tm = matrix4x4_identity();
};

struct GuiVideo : GuiObject {
	// YUV2: a luma texture and one two-channel chroma texture; YCBCR3: three
	// single-channel textures.
	enum TextureLayout : uint32_t { YUV2 = 0, YCBCR3 = 1 };

	IdString32 material;
	Vector2 uv00 = vector2(0.0f, 0.0f);
	Vector2 uv11 = vector2(1.0f, 1.0f);
	uint32_t texture_layout = YUV2;
	const Texture* y_texture = nullptr;
	const Texture* b_texture = nullptr;
	// The chroma of YUV2 or the red difference of YCBCR3: one slot, read by layout.
	union {
		const Texture* r_texture = nullptr;
		const Texture* uv_texture;
	};
};

struct GuiVideo3D : GuiVideo {
	Matrix4x4 tm = matrix4x4_identity();
};

struct GuiText : GuiObject {
	const char* text = nullptr;  // UTF-8
	IdString64 font;
	float font_size = 12.0f;
	IdString32 material;
	float letter_spacing = 0.0f;
};

struct GuiText3D : GuiText {
	Matrix4x4 tm = matrix4x4_identity();
};

// Corners are vertex positions as they are, not GUI (x, y) pairs.
struct GuiTriangle {
	Vector3 p0 = {0.0f, 0.0f, 0.0f};
	Vector3 p1 = {0.0f, 0.0f, 0.0f};
	Vector3 p2 = {0.0f, 0.0f, 0.0f};
	Vector2 uv0 = vector2(0.0f, 0.0f);
	Vector2 uv1 = vector2(0.0f, 0.0f);
	Vector2 uv2 = vector2(0.0f, 0.0f);
	int32_t layer = 0;
	Color8 color = 0xFFFFFFFFu;
	IdString32 material;
};

class Gui : public RenderStateObject {
public:
	enum : unsigned { MARKER = 0x45324383u };
	enum Visibility : uint32_t { VISIBLE = 0, HIDDEN = 1 };

	// The GUI's own material copies by name; the GUI owns the map and the
	// materials and deletes them with the map's allocator.
	using Materials = SortMap<IdString32, Material*>;

	// The creation record, also the payload of the render side's UPDATE_INIT.
	struct Init {
		bool screen = true;
		bool shadow_caster = false;
		// The size x and y refer to; the creator of a screen GUI sets the
		// back buffer's, docking updates it on the render side.
		float screen_width = 0.0f;
		float screen_height = 0.0f;
		float x = 0.0f;
		float y = 0.0f;
		float w_scale = 1.0f;
		float h_scale = 1.0f;
		bool dock_right = false;
		bool dock_top = false;
		// A world GUI's placement: rows 0-2 axes, row 3 translation.
		Matrix4x4 tm = matrix4x4_identity();
		// GUI units along tm's x and z axes.
		float width = 100.0f;
		float height = 100.0f;
		Materials* cloned_materials = nullptr;
		bool immediate = false;
	};

	struct TextMetrics {
		Vector2 min;
		Vector2 max;
		Vector2 caret;
	};

	// Unreflected until its GUI world registers it, which it does before any
	// primitive is drawn.
	Gui(Allocator& a, ResourceManager& rm, const Init& init);
	// Sends nothing: the GUI world removes the render side first.
	~Gui();

	const Init& init() const { return _init; }
	// Once a frame, from the GUI world.
	void update(float dt) {}
	Visibility visibility() const { return _visibility; }
	void set_visibility(Visibility v);
	// A screen GUI moves by x and y, a world GUI by tm.
	void move(const Matrix4x4& tm, float x, float y);

	// Each adding call returns the next id, never reused; a replacing call
	// replaces whatever the id holds (any kind); removing sends an empty object.
	// Whether an adding call (or leave_out) handed the id out, and whether a
	// removing call ended it since.
	EndedIds::State id_state(unsigned id) const { return _destroyed.state(id, 0, _id); }
	unsigned triangle(const GuiTriangle& t) { return add(&Gui::update_triangle, t); }
	void update_triangle(unsigned id, const GuiTriangle& t);
	void destroy_triangle(unsigned id) { destroy_object(id); }
	unsigned rect(const GuiRect& r) { return add(&Gui::update_rect, r); }
	void update_rect(unsigned id, const GuiRect& r);
	void destroy_rect(unsigned id) { destroy_object(id); }
	unsigned rect_3d(const GuiRect3D& r) { return add(&Gui::update_rect_3d, r); }
	void update_rect_3d(unsigned id, const GuiRect3D& r);
	void destroy_rect_3d(unsigned id) { destroy_object(id); }
	unsigned bitmap(const GuiBitmap& b) { return add(&Gui::update_bitmap, b); }
	void update_bitmap(unsigned id, const GuiBitmap& b);
	void destroy_bitmap(unsigned id) { destroy_object(id); }
	unsigned bitmap_3d(const GuiBitmap3D& b) { return add(&Gui::update_bitmap_3d, b); }
	void update_bitmap_3d(unsigned id, const GuiBitmap3D& b);
	void destroy_bitmap_3d(unsigned id) { destroy_object(id); }
	unsigned video(const GuiVideo& v) { return add(&Gui::update_video, v); }
	void update_video(unsigned id, const GuiVideo& v);
	void destroy_video(unsigned id) { destroy_object(id); }
	unsigned video_3d(const GuiVideo3D& v) { return add(&Gui::update_video_3d, v); }
	void update_video_3d(unsigned id, const GuiVideo3D& v);
	void destroy_video_3d(unsigned id) { destroy_object(id); }
	unsigned text(const GuiText& t) { return add(&Gui::update_text, t); }
	void update_text(unsigned id, const GuiText& t);
	void destroy_text(unsigned id) { destroy_object(id); }
	unsigned text_3d(const GuiText3D& t) { return add(&Gui::update_text_3d, t); }
	void update_text_3d(unsigned id, const GuiText3D& t);
	void destroy_text_3d(unsigned id) { destroy_object(id); }
	// Takes the next n ids as n adding calls would, queuing nothing: for a
	// caller that knows those objects would not be seen, so that the ids of
	// what it draws after them stay the ones they would have had.
	void leave_out(unsigned n) { _id += n; }

	// Text (gui_text.cpp). Characters the font lacks take its first glyph.
	// The vertices of a text object, 6 per code point (count).
	GuiVertex* draw_text(unsigned id, const GuiText& o, unsigned& count);
	TextMetrics text_metrics(const GuiText& o);
	// Appends one string per row that fits `width`.
	void word_wrap(Vector<DynamicString>& result, const GuiText& o, float width, const char* soft_dividers,
	               const char* whitespace, const char* return_string);
	bool has_all_glyphs(const char* text, IdString64 font_resource);

	// Rectangles queued as rect queues them, in room taken once
	// (gui_rect_run.h); rectangles and texts of one font and material
	// (gui_text_run.h).
	class RectRun;
	class TextRun;

	Gui(const Gui&) = delete;
	Gui& operator=(const Gui&) = delete;

private:
	// Queues an UPDATE_GUI_OBJECT package of num_vertices vertices and returns
	// where the caller writes them, valid until the stream is written again.
	GuiVertex* prepare_update(unsigned id, int32_t layer, unsigned num_vertices, const Material* material);
	void destroy_object(unsigned id)
	{
		if (id < _id)
			_destroyed.end(id);
		prepare_update(id, 0, 0, nullptr);
	}
	unsigned next_id() { return _id++; }
	// Draws p as the object of the next id and returns that id.
	template <class P>
	unsigned add(void (Gui::*update)(unsigned, const P&), const P& p)
	{
		(this->*update)(_id, p);
		return next_id();
	}

	GuiVertex* draw_triangle(unsigned id, const GuiTriangle& t);
	GuiVertex* draw_rect(unsigned id, const GuiRect& r);
	GuiVertex* draw_bitmap(unsigned id, const GuiBitmap& b);
	GuiVertex* draw_video(unsigned id, const GuiVideo& v);
	// The GUI's copy of the material a bitmap or video names, which it must have.
	Material* required_material(IdString32 name);
	// The loaded font of that name, as the resource manager gives it (gui_text.cpp).
	const FontResource& font_resource(IdString64 name);
	// The font font_resource would give without asking the manager; null
	// when it would ask.
	const FontResource* kept_font(IdString64 name) const;

	Init _init;
	ResourceManager& _resource_manager;
	unsigned _id;
	EndedIds _destroyed;
	Visibility _visibility;
	// The font the last text used while it stays online: texts of one GUI
	// nearly all share one, and the manager's lookup takes its lock. Kept
	// only while the manager's version is the one it was found at, which
	// every load, unload and reload changes.
	IdString64 _font_name;
	unsigned _font_version = 0;
	const FontResource* _font = nullptr;
};

// A GUI's material copy of that name; null when it has none (or no map).
Material* find_material(const Gui::Materials* materials, IdString32 name);

}  // namespace kelvaron
