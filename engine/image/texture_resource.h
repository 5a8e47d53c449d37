#pragma once
// The "texture" resource type: one texture container followed by the u32 id
// of the texture's category, loaded into a TextureImage with its render resource.

#include "foundation/collection/id_string.h"

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;

namespace texture_resource {

// A new TextureImage on `allocator`. With a resource context the container is
// read (contents into the context's resource memory, pixels into its garlic
// memory), then the category, and the image's render resource is allocated;
// broken data is reported and leaves the image without one. Without a context
// nothing is read and the handle is 0.
void* load(void* context, const IdString64& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* rrc);
// With a context, deallocates the image's render resource (unless broken data
// left it without one); then deletes the image.
void destroy(void* context, void* resource, Allocator& allocator, RenderResourceContext* rrc);

}  // namespace texture_resource

}  // namespace kelvaron
