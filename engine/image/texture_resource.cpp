/*
 * Creates and destroys texture images, pairing each render resource allocated in load with a
 * release in destroy. The archive is read in record order, container first and category second.
 */
#include "engine/image/texture_resource.h"

#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/texture.h"
#include "foundation/error/error_context.h"
#include "foundation/io/input_archive.h"
#include "ps4/engine/image/gnm_image.h"

namespace kelvaron {

void* texture_resource::load(void*, const IdString64& name, InputArchive& archive, Allocator& allocator,
                             RenderResourceContext* rrc)
{
	ErrorContext context("Loading texture", name);
	TextureImage* image = allocator.make_new<TextureImage>(allocator);
	if (!rrc) {
		image->render_resource_handle = 0;
		return image;
	}
	// A failed read still returns the image, which the caller must destroy; its category is not
	// read and no render resource is allocated.
	if (!image::gnm_image::load(*image, archive, rrc->resource_allocator(), rrc->garlic_allocator()))
		return image;
	unsigned category = 0;
	archive & category;
	image->category = IdString32(category);
	rrc->alloc(image);
	return image;
}

void texture_resource::destroy(void*, void* resource, Allocator& allocator, RenderResourceContext* rrc)
{
	TextureImage* image = static_cast<TextureImage*>(resource);
	// An image refused as broken data never got a render resource.
	if (rrc && image->render_resource_handle != RenderResource::NOT_INITIALIZED)
		rrc->dealloc(image);
	// Comes last, since dealloc still works on the image.
	allocator.make_delete(image);
}

}  // namespace kelvaron
