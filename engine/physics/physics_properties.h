#pragma once
// The project-wide table of named physics templates, one loaded instance of
// which is global. This form reads the resource's layout and keeps only how many
// templates of each kind it holds; the templates themselves come with the kit.

#include "foundation/collection/id_string.h"

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;

struct PhysicsProperties {
	static constexpr unsigned VERSION = 12;

	unsigned num_materials = 0;
	unsigned num_shape_templates = 0;
	unsigned num_actor_templates = 0;
	unsigned num_collision_filters = 0;
	unsigned num_drivable_surfaces = 0;
	unsigned num_tire_types = 0;
	unsigned num_tire_frictions = 0;
};

namespace physics_properties {

void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& a, RenderResourceContext* rrc);
void destroy(void* user_data, void* resource, Allocator& a, RenderResourceContext* rrc);

void set_global(PhysicsProperties* properties);
// Asserts when none is set.
PhysicsProperties& global();
bool has_global();

}  // namespace physics_properties

}  // namespace kelvaron
