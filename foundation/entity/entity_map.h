#pragma once
// The hash map from an entity to a u32 slot, through which every entity
// component finds its instance.
//
// An entity hashes to its id: indices are issued densely from 1 and reused
// oldest first, so entities made one after another take neighbouring buckets
// and their look-ups stay in cache, where a scrambled id sends each one to a
// random line of the table.

#include "foundation/collection/hash_map.h"
#include "foundation/entity/entity.h"

namespace kelvaron {

struct entity_hash {
	unsigned operator()(Entity e) const { return e.id; }
};

using EntityMap = HashMap<Entity, unsigned, entity_hash>;

}  // namespace kelvaron
