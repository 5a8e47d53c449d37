/*
 * Packs the segments of many line objects into one vertex array and draws them as one line list.
 * Segments come in through a state package or a direct dispatch, and both end in
 * update_line_object, which finds the id's range and rewrites or moves it. The ranges in _lor lie
 * in vertex order and cover _vertex_data without gaps, and the counts in the batch and in the
 * vertex stream follow each change. Rendering only reads this state, so it needs no knowledge of
 * single line objects.
 */
#include "engine/scene/render_line_object_drawer.h"

#include "engine/renderer/device/render_context.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/renderer/resources/vertex_declaration.h"
#include "engine/renderer/resources/vertex_stream.h"
#include "engine/scene/line_object_drawer.h"
#include "engine/scene/render_camera.h"
#include "foundation/collection/swap_erase.h"

#include <cstring>

namespace kelvaron {

namespace render_line_object_drawer_internal {

// Two vertices per segment, {p0, colour} and {p1, colour}.
void copy(char* dest, const LineSegment* src, unsigned n_lines)
{
	// A segment takes 32 bytes: p0 at 0, its colour at 12, p1 at 16, the colour again at 28. The
	// destination must hold 32 * n_lines bytes.
	for (unsigned i = 0; i < n_lines; ++i) {
		char* v = dest + 2 * i * RenderLineObjectDrawer::VERTEX_SIZE;
		memcpy(v, &src[i].p0, sizeof(Vector3));
		memcpy(v + 12, &src[i].c, 4);
		memcpy(v + 16, &src[i].p1, sizeof(Vector3));
		memcpy(v + 28, &src[i].c, 4);
	}
}

// Screen pixels to clip space: x from the left edge, z from the bottom edge,
// y dropped, depth 0. The world matrix brings pixels to units of the height
// centred on the target; the projection spreads them over the clip square.
void matrices_2d(float w, float h, Matrix4x4& world, Matrix4x4& proj)
{
	// For a 200 by 100 target a is 2. Pixel x = 0 becomes -0.5 in world space and -1 in clip
	// space; x = 200 becomes 1.5 and then 1. Pixel z = 0 gives clip y -1 and z = 100 gives 1.
	const float a = w / h;
	world = matrix4x4_identity();
	element(world, 0, 0) = 1.0f / h;
	element(world, 2, 2) = 1.0f / h;
	element(world, 3, 0) = -(w - h) / 2.0f / h;
	proj = matrix4x4_zero();
	element(proj, 0, 0) = 2.0f / a;
	element(proj, 2, 1) = 2.0f;
	element(proj, 3, 0) = -1.0f / a;
	element(proj, 3, 1) = -1.0f;
	element(proj, 3, 3) = 1.0f;
}

}  // namespace render_line_object_drawer_internal

using namespace render_line_object_drawer_internal;

uint32_t RenderLineObjectDrawer::TYPE = RenderObject::NOT_INITIALIZED;

RenderLineObjectDrawer::RenderLineObjectDrawer(Allocator& a, LineObjectDrawer& lod, ShaderManager* sm)
    : RenderLineObjectDrawer(a, lod.is_2d(), lod.sort_depth(), lod.shader(), sm)
{
}

RenderLineObjectDrawer::RenderLineObjectDrawer(Allocator& a, bool is_2d, float sort_depth, ShaderManager* sm)
    : RenderLineObjectDrawer(a, is_2d, sort_depth, IdString32("line_object"), sm)
{
}

RenderLineObjectDrawer::RenderLineObjectDrawer(Allocator& a, bool is_2d, float sort_depth, IdString32 shader,
                                               ShaderManager* sm)
    : RenderObject(TYPE), _allocator(a), _shader(a), _render_job(a), _vertices(nullptr), _vertex_decl(nullptr),
      _vertex_data(a), _lor(a), _line_objects(a), _current_id(0), _sort_depth(sort_depth), _2d(is_2d)
{
	// A name the manager does not know is reported there; the drawer draws
	// with whatever the template is bound to.
	if (sm)
		sm->init_shader_template(shader, &_shader);
	else
		_shader.set_name(shader);
	init_geometry();
}

RenderLineObjectDrawer::~RenderLineObjectDrawer()
{
	_shader.release();
	for (LineObject* lo : _line_objects)
		_allocator.make_delete(lo);
	_allocator.make_delete(_vertices);
	_allocator.make_delete(_vertex_decl);
}

void RenderLineObjectDrawer::init_geometry()
{
	_vertices = _allocator.make_new<VertexStream>(geometry::UPDATABLE, 0u, VERTEX_SIZE, &_vertex_data);
	// Three floats and four bytes add up to VERTEX_SIZE, in the order copy() writes them; the
	// layout, the constant and copy() have to change together.
	const VertexDeclaration::Channel channels[2] = {
	    {geometry::VC_POSITION, geometry::CT_FLOAT3, 0, 0, false},
	    {geometry::VC_COLOR, geometry::CT_UBYTE4, 0, 0, false},
	};
	_vertex_decl = _allocator.make_new<VertexDeclaration>(2u, channels);
}

void RenderLineObjectDrawer::alloc_resources(RenderResourceContext* rrc)
{
	rrc->alloc_vertex_stream(_vertices);
	rrc->alloc_vertex_declaration(_vertex_decl);
	// The allocations come first because the job takes copies of the RenderResource parts as they
	// stand now. The counts restart at zero, so this has to run before the first lines arrive.
	_render_job.batch_info = BatchInfo(BatchInfo::LINE_LIST, 0, 0, 0, 0);
	_render_job.resources.push_back(*static_cast<RenderResource*>(_vertices));
	_render_job.resources.push_back(*static_cast<RenderResource*>(_vertex_decl));
}

void RenderLineObjectDrawer::dealloc_resources(RenderResourceContext* rrc)
{
	rrc->dealloc(_vertices);
	rrc->dealloc(_vertex_decl);
}

void RenderLineObjectDrawer::update(unsigned message, const RenderStatePackageHeader* package)
{
	if (message != LineObjectDrawer::DISPATCH_LINES)
		return;
	LineObjectDrawer::DispatchLinesPackage p;
	// lines_offset counts bytes from the start of the package, so the segment address is built
	// from the package itself and not from the copy p.
	memcpy(&p, package, sizeof(p));
	update_line_object(p.id, p.n_lines,
	                   reinterpret_cast<const LineSegment*>(reinterpret_cast<const char*>(package) + p.lines_offset));
}

void RenderLineObjectDrawer::dispatch(const LineObject& lo)
{
	// Ids from here and ids from packages are looked up in the same range table, so an equal id
	// replaces the earlier lines.
	update_line_object(lo.id(), lo.line_segments().size(), lo.line_segments().begin());
}

LineObject* RenderLineObjectDrawer::new_line_object()
{
	LineObject* lo = _allocator.make_new<LineObject>(_allocator, _current_id++);
	_line_objects.push_back(lo);
	return lo;
}

void RenderLineObjectDrawer::release_line_object(LineObject& lo)
{
	LineObject** it = _line_objects.find(&lo);
	if (it == _line_objects.end())
		return;
	// The list only records ownership, so its order is free to change. The object's vertices are
	// separate from it: a dispatch without segments is what removes them.
	swap_erase(_line_objects, it);
	_allocator.make_delete(&lo);
}

void RenderLineObjectDrawer::update_line_object(unsigned id, unsigned n_lines, const LineSegment* segments)
{
	const unsigned n_vertices = 2 * n_lines;
	BatchInfo& batch = _render_job.batch_info;
	// Take ranges A [0,4), B [4,10) and C [10,12), and three new lines for A. Its 4 vertices do
	// not match the 6 needed, so they are cut out, B becomes [0,6), C becomes [6,8) and A returns
	// as [8,14). The batch goes from 6 primitives to 4 and then to 7.
	for (unsigned i = 0; i < _lor.size(); ++i) {
		LineObjectRange& r = _lor[i];
		if (r.id != id)
			continue;
		const unsigned m = r.end_vertex - r.start_vertex;
		if (m == n_vertices) {
			copy(_vertex_data.begin() + VERTEX_SIZE * r.start_vertex, segments, n_lines);
			return;
		}
		batch.primitives -= m / 2;
		batch.vertices -= m;
		_vertices->vertices -= m;
		_vertex_data.erase(_vertex_data.begin() + VERTEX_SIZE * r.start_vertex,
		                   _vertex_data.begin() + VERTEX_SIZE * r.end_vertex);
		// Ranges are only ever appended, so exactly those after i lie behind the gap. Erasing in
		// order, and not by swapping, keeps that true for the next call.
		for (unsigned j = i + 1; j < _lor.size(); ++j) {
			_lor[j].start_vertex -= m;
			_lor[j].end_vertex -= m;
		}
		_lor.erase(_lor.begin() + i);
		break;
	}
	// An update without lines ends here with the old range gone, so no empty range enters _lor.
	if (n_vertices == 0)
		return;
	const unsigned s = _vertex_data.size() / VERTEX_SIZE;
	_vertex_data.resize(_vertex_data.size() + VERTEX_SIZE * n_vertices);
	batch.primitives += n_lines;
	batch.vertices += n_vertices;
	_vertices->vertices += n_vertices;
	// The address is taken after the resize, which may have moved the array.
	copy(_vertex_data.begin() + VERTEX_SIZE * s, segments, n_lines);
	_lor.push_back(LineObjectRange{id, s, s + n_vertices});
}

void RenderLineObjectDrawer::render(RenderContext* rc, RenderCamera* camera) const
{
	if (_render_job.batch_info.primitives == 0)
		return;
	// Data without the drawer's shader (or without its context) was reported
	// when the drawer was bound; debug lines are no reason to stop the program,
	// which a console command switching them on would otherwise do.
	if (!_shader.initialized() || !_shader.has_context(rc->shader_context()))
		return;
	const ShaderTemplate::Context& c = _shader.context(rc->shader_context());
	// No permutation of the shader applies in this context: nothing to draw with.
	if (!c.shader)
		return;
	shader_helper::ObjectVariableBinder::Context binder;
	binder.resources = c.resources;
	if (_2d) {
		matrices_2d(camera->width(), camera->height(), binder.world, binder.proj);
		// Equal current and last matrices give the lines no motion of their own.
		binder.last_world = binder.world;
		binder.view = matrix4x4_identity();
	} else {
		binder.world = matrix4x4_identity();
		binder.last_world = matrix4x4_identity();
		binder.view = camera->view();
		binder.proj = camera->projection();
	}
	// Variables and vertices are brought up to date before the draw that uses them is recorded.
	c.shader->object_variable_binder().update(binder);
	rc->update(_vertices);
	rc->render(_render_job, c, 0, 0, _sort_depth);
}

}  // namespace kelvaron
