/*
 * Creates and deletes the line objects it hands out, and copies one object's segments into a
 * render package on request. The pointer list records ownership: whatever is still in it is
 * deleted with the drawer. Dispatching changes neither the drawer nor the line object, so one
 * object can be refilled and sent again.
 */
#include "engine/scene/line_object_drawer.h"

#include "engine/scene/render_line_object_drawer.h"
#include "foundation/collection/swap_erase.h"

#include <cstring>

namespace kelvaron {

LineObjectDrawer::LineObjectDrawer(Allocator& a, bool is_2d, float sort_depth, IdString32 shader)
    : _allocator(a), _line_objects(a), _current_id(0), _shader(shader.id() == 0 ? IdString32("line_object") : shader),
      _2d(is_2d), _sort_depth(sort_depth)
{
}

LineObjectDrawer::~LineObjectDrawer()
{
	for (LineObject* lo : _line_objects)
		_allocator.make_delete(lo);
}

LineObject* LineObjectDrawer::new_line_object()
{
	// Ids come from a counter, not from the list position, so a release does not renumber the
	// objects that stay.
	LineObject* lo = _allocator.make_new<LineObject>(_allocator, _current_id++);
	_line_objects.push_back(lo);
	return lo;
}

bool LineObjectDrawer::holds(const void* p) const
{
	for (const LineObject* lo : _line_objects)
		if (lo == p)
			return true;
	return false;
}

void LineObjectDrawer::release_line_object(LineObject& lo)
{
	LineObject** it = _line_objects.find(&lo);
	if (it == _line_objects.end())
		return;
	swap_erase(_line_objects, it);
	_allocator.make_delete(&lo);
}

void LineObjectDrawer::dispatch(StateReflectionStream& srs, const LineObject& lo)
{
	const unsigned n = lo.line_segments().size();
	// Computed in 64 bits so that a huge count reaches checked_size unwrapped: 153391690 segments
	// of 28 bytes take 4294967320 bytes, which 32 bits would turn into 24.
	const uint64_t payload = sizeof(DispatchLinesPackage) + uint64_t(sizeof(LineSegment)) * n;
	RenderPackageStream& rps = srs.render_package_stream(0);
	char* data;
	rps.alloc_message(DISPATCH_LINES, &data, RenderPackageStream::checked_size(payload), 4);
	DispatchLinesPackage p;
	p.header.object_type = RenderLineObjectDrawer::TYPE;
	p.header.handle = render_handle;
	p.id = lo.id();
	p.n_lines = n;
	p.lines_offset = sizeof(DispatchLinesPackage);
	memcpy(data, &p, sizeof(p));
	if (n)
		memcpy(data + sizeof(p), lo.line_segments().begin(), sizeof(LineSegment) * n);
}

}  // namespace kelvaron
