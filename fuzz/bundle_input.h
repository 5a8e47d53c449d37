#pragma once
// The bundle file a bundle fuzz input stands for. The first byte chooses the
// form: the whole file as it is, or the decompressed stream wrapped in stored
// segments, so that the reader's own parsing is reached.

#include "tools/datagen/bundle_writer.h"

#include <cstddef>
#include <cstdint>

namespace kelvaron::fuzz {

inline datagen::Bytes bundle_from_input(const uint8_t* data, size_t size)
{
	datagen::Bytes file;
	if (data[0] & 1) {
		file.assign(data + 1, data + size);
	} else {
		datagen::Bytes stream(data + 1, data + size);
		datagen::put_u32(file, datagen::BUNDLE_VERSION);
		datagen::put_bytes(file, datagen::compress_segments(stream, datagen::SegmentMode::STORED));
	}
	return file;
}

}  // namespace kelvaron::fuzz
