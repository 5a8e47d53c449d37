#pragma once
// Owner of line objects drawn with one shader, sort depth and mode (world
// space or screen pixels); dispatching a line object copies its segments into
// a world's state-reflection stream for the drawer's render-side half.

#include "engine/renderer/render_object.h"
#include "engine/scene/line_object.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"

#include <cstdint>

namespace kelvaron {

class LineObjectDrawer : public RenderStateObject {
public:
	enum PackageType : unsigned { DISPATCH_LINES = 0 };

	// The payload of a DISPATCH_LINES package, followed by n_lines segments at
	// lines_offset (20) from its start.
	struct DispatchLinesPackage {
		RenderStatePackageHeader header;
		uint32_t id;
		uint32_t n_lines;
		uint32_t lines_offset;
	};
	static_assert(sizeof(DispatchLinesPackage) == 20);

	// An empty shader name means "line_object".
	LineObjectDrawer(Allocator& a, bool is_2d, float sort_depth, IdString32 shader);
	~LineObjectDrawer();

	LineObject* new_line_object();
	// A line object of another drawer is ignored.
	void release_line_object(LineObject& lo);
	// Writes lo's segments, however many (none clears them on the render side),
	// into update stream 0 of srs.
	void dispatch(StateReflectionStream& srs, const LineObject& lo);

	IdString32 shader() const { return _shader; }
	bool is_2d() const { return _2d; }
	float sort_depth() const { return _sort_depth; }
	unsigned num_line_objects() const { return _line_objects.size(); }
	// Whether p is one of this drawer's line objects; p is only compared, so it
	// may be an address whose object is gone.
	bool holds(const void* p) const;

	LineObjectDrawer(const LineObjectDrawer&) = delete;
	LineObjectDrawer& operator=(const LineObjectDrawer&) = delete;

private:
	Allocator& _allocator;
	Vector<LineObject*> _line_objects;
	unsigned _current_id;
	IdString32 _shader;
	bool _2d;
	float _sort_depth;
};

}  // namespace kelvaron
