#pragma once
// Textures as render resources: the image description, and the loaded form
// that also lists the data of each surface.

#include "engine/image/image_format.h"
#include "engine/renderer/resources/render_resource.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

struct Texture : RenderResource {
	Texture() : RenderResource(TEXTURE) {}
	explicit Texture(unsigned type) : RenderResource(type) {}

	ImageFormat format;
};
static_assert(sizeof(Texture) == 36);

// A texture with the data of its surfaces, in the order the texture loader
// fills them. It frees the list of pointers, not the data they point to.
struct TextureImage : Texture {
	explicit TextureImage(Allocator& allocator) : surfaces(allocator) {}

	Vector<unsigned char*> surfaces;
	IdString32 category;  // what memory reports group the texture under
};

}  // namespace kelvaron
