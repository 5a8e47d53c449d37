#pragma once
// The render-side half of a line object drawer: the vertices of every line
// object it has received in one vertex buffer, one contiguous range per line
// object id, drawn as a single line list per render context and camera. A
// render-side owner (the render world's own debug lines) can also make one by
// itself and feed it line objects made on the render side.

#include "engine/renderer/device/render_job.h"
#include "engine/renderer/render_object.h"
#include "engine/renderer/resources/shader_template.h"
#include "engine/scene/line_object.h"
#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"

#include <cstdint>

namespace kelvaron {

class LineObjectDrawer;
class RenderCamera;
class RenderContext;
class ShaderManager;
struct VertexDeclaration;
struct VertexStream;

class RenderLineObjectDrawer : public RenderObject {
public:
	static uint32_t TYPE;

	// The half-open vertex range [start_vertex, end_vertex) of one line object id.
	struct LineObjectRange {
		uint32_t id;
		uint32_t start_vertex;
		uint32_t end_vertex;
	};

	// Bytes of one vertex: position (3 floats), then the segment's colour.
	static constexpr unsigned VERTEX_SIZE = 16;

	// The mirror of a main-thread drawer, with its shader, sort depth and mode.
	// Without a shader manager the drawer keeps its vertices but has no shader.
	RenderLineObjectDrawer(Allocator& a, LineObjectDrawer& lod, ShaderManager* sm);
	// A drawer of a render-side owner, with the shader "line_object".
	RenderLineObjectDrawer(Allocator& a, bool is_2d, float sort_depth, ShaderManager* sm);
	// The owner deallocates the render resources first; line objects still in
	// the drawer's own list are deleted here.
	~RenderLineObjectDrawer() override;

	void alloc_resources(RenderResourceContext* rrc) override;
	void dealloc_resources(RenderResourceContext* rrc) override;
	// Takes DISPATCH_LINES packages; other messages are ignored.
	void update(unsigned message, const RenderStatePackageHeader* package) override;

	// Render-side line objects: their segments as they are now.
	void dispatch(const LineObject& lo);
	LineObject* new_line_object();
	// A line object this drawer did not make is ignored.
	void release_line_object(LineObject& lo);

	// Records the one draw of every line; nothing when there are no lines or
	// when the shader has nothing bound for the context.
	// In 2D mode x counts pixels from the left edge of the camera's target, z
	// from its bottom edge, and every line lies at depth 0.
	void render(RenderContext* rc, RenderCamera* camera) const;

	const Vector<LineObjectRange>& ranges() const { return _lor; }
	const Array<char>& vertex_data() const { return _vertex_data; }
	const RenderJob& render_job() const { return _render_job; }
	const VertexStream& vertex_stream() const { return *_vertices; }
	const VertexDeclaration& vertex_declaration() const { return *_vertex_decl; }
	const ShaderTemplate& shader() const { return _shader; }
	bool is_2d() const { return _2d; }
	float sort_depth() const { return _sort_depth; }

	RenderLineObjectDrawer(const RenderLineObjectDrawer&) = delete;
	RenderLineObjectDrawer& operator=(const RenderLineObjectDrawer&) = delete;

private:
	RenderLineObjectDrawer(Allocator& a, bool is_2d, float sort_depth, IdString32 shader, ShaderManager* sm);
	void init_geometry();
	// Replaces the vertices of one id: in place when the count is unchanged,
	// else the old range goes and a new one is appended.
	void update_line_object(unsigned id, unsigned n_lines, const LineSegment* segments);

	Allocator& _allocator;
	ShaderTemplate _shader;
	RenderJob _render_job;
	VertexStream* _vertices;
	VertexDeclaration* _vertex_decl;
	Array<char> _vertex_data;
	Vector<LineObjectRange> _lor;
	Vector<LineObject*> _line_objects;
	uint32_t _current_id;
	float _sort_depth;
	bool _2d;
};

}  // namespace kelvaron
