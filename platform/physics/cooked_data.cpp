/*
 * Turns the result of reading a cooked stream into a fixed English phrase for messages.
 */
#include "platform/physics/cooked_data.h"

namespace platform::physics {

const char* cooked_status_text(CookedStatus::Enum status)
{
	// Without a default label, compiler warnings can point out a status that has no text yet; a
	// value outside the enum falls through to the final return.
	switch (status) {
	case CookedStatus::OK: return "ok";
	case CookedStatus::TRUNCATED: return "the stream is shorter than it says";
	case CookedStatus::BAD_MAGIC: return "the stream is not of this kind";
	case CookedStatus::BAD_VERSION: return "the stream's version is not 1";
	case CookedStatus::BAD_SIZE: return "the stream's size does not match its counts";
	case CookedStatus::BAD_COUNT: return "a count is out of range";
	case CookedStatus::BAD_INDEX: return "an index is out of range";
	case CookedStatus::BAD_POLYGON: return "a polygon is not a face of a convex hull";
	case CookedStatus::BAD_VALUE: return "a value is not finite, a position is out of range, or reserved bits are set";
	}
	return "unknown status";
}

}  // namespace platform::physics
