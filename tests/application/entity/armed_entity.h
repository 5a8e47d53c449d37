#pragma once
// One entity with a transform and a static sphere actor of radius 0.5: the
// smallest entity a world without physics cannot spawn.

#include "tools/datagen/entity_resource_writer.h"

namespace kelvaron::test {

inline datagen::EntityBlob armed_entity()
{
	using namespace datagen;
	EntityActorShape sphere;
	sphere.material = "default";
	sphere.shape_template = "default";
	sphere.values = {0.5f, 0, 0};
	EntityBlob blob;
	blob.parents = {ENTITY_NO_PARENT};
	blob.components = {{"transform", {0}, entity_transform_data({EntityTransform()}), 0},
	                   {"actor", {0}, entity_actor_data({EntityActor{"static", 0, EntityTransform(), {sphere}}}), 0}};
	return blob;
}

}  // namespace kelvaron::test
