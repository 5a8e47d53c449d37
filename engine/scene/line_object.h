#pragma once
// A list of coloured line segments that any subsystem fills with debug
// geometry; a line object drawer owns it and hands the segments to the render side.

#include "foundation/collection/array.h"
#include "foundation/math/vector3.h"
#include "foundation/utility/script_type_markers.h"

#include <cstdint>

namespace kelvaron {

// Copied byte for byte into render packages: 28 bytes, points then the colour
// (0xAARRGGBB).
struct LineSegment {
	Vector3 p0;
	Vector3 p1;
	uint32_t c;
};
static_assert(sizeof(LineSegment) == 28, "line segments are copied into packages as they are");

using LineSegments = Array<LineSegment>;

class LineObject {
public:
	// Code that gets an untyped pointer (the script layer) checks the first word.
	static constexpr int LINEOBJECT_MARKER = 0x63053930;

	LineObject(Allocator& a, unsigned id) : _marker(LINEOBJECT_MARKER), _id(id), _line_segments(a) {}
	~LineObject() { script_type_markers::clear(_marker); }

	// Keeps the capacity: an object refilled each frame stops allocating.
	void reset() { _line_segments.resize(0); }
	const LineSegments& line_segments() const { return _line_segments; }
	unsigned id() const { return _id; }
	int marker() const { return _marker; }

	void add(const Vector3& p0, const Vector3& p1, uint32_t color) { _line_segments.push_back(LineSegment{p0, p1, color}); }

	LineObject(const LineObject&) = delete;
	LineObject& operator=(const LineObject&) = delete;

private:
	int _marker;
	unsigned _id;
	LineSegments _line_segments;
};

}  // namespace kelvaron
