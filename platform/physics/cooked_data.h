#pragma once
// The kit's cooked objects (triangle meshes, convex hulls, height fields) are
// read from byte streams of our own formats, all little-endian, each starting
// with the same 12-byte header:
//
//   u32 magic    "KVTM" triangle mesh, "KVCX" convex hull, "KVHF" height field
//   u32 version  1
//   u32 size     bytes of the whole object, this header included
//
// The formats themselves are described beside their readers (triangle_mesh.h,
// convex_mesh.h, height_field.h). A reader is given the bytes it may read and
// checks the size field, every count, index and range against them: a stream
// that does not hold what it claims is refused with a status (and reported as
// an invalid parameter), never read past.

#include <cstddef>
#include <cstdint>

namespace platform::physics {

struct CookedStatus {
	enum Enum : int {
		OK = 0,
		// Fewer bytes than the header or the size field say.
		TRUNCATED,
		BAD_MAGIC,
		BAD_VERSION,
		// The size field disagrees with the counts.
		BAD_SIZE,
		// A count out of its range.
		BAD_COUNT,
		// An index past the vertices or the index buffer.
		BAD_INDEX,
		// A hull polygon that is not a face of a convex hull.
		BAD_POLYGON,
		// A value that is not a finite number, a position past
		// MAX_COOKED_COORDINATE, or reserved bits set.
		BAD_VALUE,
	};
};

const char* cooked_status_text(CookedStatus::Enum status);

constexpr uint32_t COOKED_VERSION = 1;
constexpr uint32_t COOKED_HEADER_SIZE = 12;
constexpr uint32_t TRIANGLE_MESH_MAGIC = 0x4D54564B;  // "KVTM"
constexpr uint32_t CONVEX_MESH_MAGIC = 0x5843564B;  // "KVCX"
constexpr uint32_t HEIGHT_FIELD_MAGIC = 0x4648564B;  // "KVHF"
// The largest coordinate of a cooked vertex, in metres.
constexpr float MAX_COOKED_COORDINATE = 1e9f;

}  // namespace platform::physics
