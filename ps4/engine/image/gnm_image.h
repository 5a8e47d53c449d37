#pragma once
// The console's texture loader: reads a texture container into a TextureImage
// whose one surface is the GPU descriptor of the container's first texture.

#include "engine/image/image_format.h"

#include <cstdint>

namespace platform::gnm {
enum TextureType : uint32_t;
}

namespace kelvaron {

class Allocator;
class InputArchive;
struct TextureImage;

namespace image::gnm_image {

// Reads the container at the archive's position: the contents block goes to
// `allocator`, texture 0's pixel data to `gpu`; the image gets the format of
// texture 0 and, as its one surface, its descriptor patched with the pixels'
// address. Every size and offset is checked against the archive before
// anything is allocated for it: broken data is reported, false is returned and
// nothing stays allocated. On success the archive stands after the pixel data.
bool load(TextureImage& image, InputArchive& archive, Allocator& allocator, Allocator& gpu);

// 2D, 3D and cube textures; every other texture type is UNKNOWN.
ImageFormat::Type kv_type(platform::gnm::TextureType type);

}  // namespace image::gnm_image

}  // namespace kelvaron
