#pragma once
// Reading back the PNG files video out writes, for tests that check frames.

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kelvaron::test {

// The image as rows of red, green and blue bytes; empty when it cannot be read.
inline std::vector<uint8_t> read_png(const std::string& path, uint32_t& w, uint32_t& h)
{
	png_image image;
	memset(&image, 0, sizeof(image));
	image.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_file(&image, path.c_str()))
		return {};
	image.format = PNG_FORMAT_RGB;
	std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
	if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
		return {};
	w = image.width;
	h = image.height;
	return pixels;
}

}  // namespace kelvaron::test
