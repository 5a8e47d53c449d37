#pragma once
// The "material" resource type: loading a resource makes a MaterialManager
// and registers it with the material editor; once the package's resources are
// in, the manager makes its materials.

#include "foundation/collection/id_string.h"

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;
class ResourceManager;

namespace material_resource {

void* load(void* context, const IdString64& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* rrc);
void resource_lookup(void* context, void* resource, ResourceManager& rm);
void destroy(void* context, void* resource, Allocator& allocator, RenderResourceContext* rrc);

}  // namespace material_resource

}  // namespace kelvaron
