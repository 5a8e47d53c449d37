#pragma once
// The loaded part of an "mp4" resource: its version. The MP4 file itself is
// the resource's stream, which the video player reads as it plays.

#include <cstdint>

namespace kelvaron {

namespace mp4_resource {
constexpr uint32_t VERSION = 1;
}

struct Mp4Resource {
	uint32_t version;
};

}  // namespace kelvaron
