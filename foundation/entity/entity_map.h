#pragma once
// The hash map from an entity to a u32 slot, through which every entity
// component finds its instance.

#include "foundation/collection/hash_map.h"
#include "foundation/entity/entity.h"

namespace kelvaron {

struct entity_hash {
	unsigned operator()(Entity e) const { return four_byte_hash(&e.id); }
};

using EntityMap = HashMap<Entity, unsigned, entity_hash>;

}  // namespace kelvaron
