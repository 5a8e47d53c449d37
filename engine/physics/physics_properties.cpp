#include "engine/physics/physics_properties.h"

#include "foundation/error/error.h"
#include "foundation/io/assert_resource_version.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"

namespace kelvaron {

namespace physics_properties_internal {

PhysicsProperties* global = nullptr;

// Skips a table of `count` fixed-size entries; false when the data is short.
bool skip_entries(InputArchive& a, unsigned& count, unsigned entry_size)
{
	a & count;
	if (!a.check_count(count, entry_size))
		return false;
	a.set_position(a.position() + static_cast<int64_t>(count) * entry_size);
	return true;
}

bool skip_tire_frictions(InputArchive& a, unsigned& count)
{
	a & count;
	if (!a.check_count(count, 8))
		return false;
	for (unsigned i = 0; i < count; ++i) {
		unsigned name = 0, n = 0;
		a & name;
		a & n;
		if (!a.check_count(n, 4))
			return false;
		a.set_position(a.position() + static_cast<int64_t>(n) * 4);
	}
	return true;
}

}  // namespace physics_properties_internal

namespace physics_properties {

using namespace physics_properties_internal;

void* load(void*, const IdString64&, InputArchive& archive, Allocator& a, RenderResourceContext*)
{
	AssertResourceVersion version(PhysicsProperties::VERSION);
	archive & version;
	PhysicsProperties* p = a.make_new<PhysicsProperties>();
	if (version._actual_version != PhysicsProperties::VERSION)
		return p;
	skip_entries(archive, p->num_materials, 28) && skip_entries(archive, p->num_shape_templates, 24) &&
	    skip_entries(archive, p->num_actor_templates, 36) && skip_entries(archive, p->num_collision_filters, 20) &&
	    skip_entries(archive, p->num_drivable_surfaces, 4) && skip_entries(archive, p->num_tire_types, 4) &&
	    skip_tire_frictions(archive, p->num_tire_frictions);
	return p;
}

void destroy(void*, void* resource, Allocator& a, RenderResourceContext*)
{
	a.make_delete(static_cast<PhysicsProperties*>(resource));
}

void set_global(PhysicsProperties* properties) { physics_properties_internal::global = properties; }

PhysicsProperties& global()
{
	KV_ASSERT_TEXT(physics_properties_internal::global != nullptr, "_global != nullptr",
	               "No physics properties file has been loaded");
	static PhysicsProperties none;
	return physics_properties_internal::global ? *physics_properties_internal::global : none;
}

bool has_global() { return physics_properties_internal::global != nullptr; }

}  // namespace physics_properties

}  // namespace kelvaron
