#include "application/rendering/decal_database.h"

#include "foundation/io/assert_resource_version.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"

namespace kelvaron {

namespace decal_database_internal {
// Bytes of one kind's record in the data.
constexpr unsigned RECORD_SIZE = 20;
}  // namespace decal_database_internal

void DecalDatabase::Decal::serialize(InputArchive& a)
{
	unsigned name_id = 0, material_id = 0;
	a & name_id & material_id & pool_size & sustain & release;
	name = IdString32(name_id);
	material_name = IdString32(material_id);
}

void DecalDatabase::serialize(InputArchive& a)
{
	AssertResourceVersion version(VERSION);
	version.serialize(a);
	unsigned n = 0;
	a & n;
	// The material id follows the records, so it is counted with them.
	if (!a.check_count(n, decal_database_internal::RECORD_SIZE))
		n = 0;
	decals.resize(n);
	for (Decal& d : decals)
		d.serialize(a);
	unsigned long long materials_id = 0;
	a & materials_id;
	materials = IdString64(materials_id);
}

namespace decals_resource {

void* load(void*, const IdString64&, InputArchive& ar, Allocator& a, RenderResourceContext*)
{
	DecalDatabase* db = a.make_new<DecalDatabase>(a);
	db->serialize(ar);
	return db;
}

void destroy(void*, void* data, Allocator& a, RenderResourceContext*)
{
	a.make_delete(static_cast<DecalDatabase*>(data));
}

}  // namespace decals_resource

}  // namespace kelvaron
