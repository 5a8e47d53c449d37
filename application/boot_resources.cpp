/*
 * Loads whole packages of resources, from a bundle file if a bundle file system was given and one
 * resource at a time otherwise. load_package fills a record's locator list by one of these paths,
 * flushes, looks up what came online and stores the record last. The record owns its list and
 * bundle through plain pointers that are copied along with it, so release, used by unload_package
 * and the destructor, must run once per record.
 */
#include "application/boot_resources.h"

#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/io/file_system.h"
#include "foundation/resource/bundle.h"
#include "foundation/resource/exploded_database.h"
#include "foundation/resource/resource_manager.h"

#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace boot_resources_internal {

const IdString64 PACKAGE_TYPE("package");
const IdString32 BOOT("boot");

}  // namespace boot_resources_internal

using namespace boot_resources_internal;

// A null bundles selects load_loose, which reads sizes from database, so the two must not both be
// null.
BootResources::BootResources(Allocator& a, ResourceManager& resource_manager, IExplodedDatabase* database,
                             FileSystem* bundles)
    : _allocator("boot resources", a, false), _resource_manager(resource_manager), _database(database),
      _bundles(bundles),
      _packages(_allocator)
{
}

BootResources::~BootResources()
{
	for (Package& p : _packages)
		release(p);
}

// The "package" resource, kept as stored: a u32 count, then that many
// (type, name) pairs of u64 ids, then a flag byte.
void BootResources::load_loose(Package& p)
{
	KV_ASSERT(_resource_manager.can_load(PACKAGE_TYPE, p.name), "Failed finding resource package %s",
	          p.name.to_id_hex());
	// If the assertion lets execution go on, the package is still recorded, with an empty list.
	if (!_resource_manager.can_load(PACKAGE_TYPE, p.name))
		return;
	_resource_manager.load(BOOT, PACKAGE_TYPE, p.name, nullptr);
	_resource_manager.flush();
	const char* data = static_cast<const char*>(_resource_manager.get_raw(PACKAGE_TYPE, p.name));
	int64_t size = _database->size(PACKAGE_TYPE, p.name);
	unsigned count = 0;
	if (size >= 4)
		memcpy(&count, data, 4);
	// The sum is done in 64 bits so a huge count cannot wrap. Two entries need 4 + 32 = 36 bytes,
	// so 37 with the flag passes; three need 52 and fail.
	bool fits = size >= 4 && 4 + 16 * static_cast<int64_t>(count) <= size;
	KV_ASSERT_TEXT(fits, "4 + 16 * count <= size", "Package %s lists %u resources in %lld bytes", p.name.to_id_hex(),
	               count, static_cast<long long>(size));
	if (!fits)
		count = 0;
	for (unsigned i = 0; i < count; ++i) {
		ResourceLocator l;
		uint64_t ids[2];
		// The pairs start at offset 4, so the ids are copied out rather than read through a
		// possibly misaligned pointer.
		memcpy(ids, data + 4 + 16 * i, 16);
		l.type = IdString64(static_cast<unsigned long long>(ids[0]));
		l.name = IdString64(static_cast<unsigned long long>(ids[1]));
		p.resources->push_back(l);
	}
	// data must not be used after this; the locators are already copied.
	_resource_manager.unload(PACKAGE_TYPE, p.name, nullptr);
	for (const ResourceLocator& l : *p.resources) {
		ErrorContext name("resource_name", l.name);
		KV_ASSERT(_resource_manager.can_load(l.type, l.name), "Failed finding resource %s of type %s",
		          l.name.to_id_hex(), l.type.to_id_hex());
		_resource_manager.load(BOOT, l.type, l.name, nullptr);
	}
}

void BootResources::load_bundle(Package& p, const PropertyArray& property_preference_order)
{
	char file[32];
	snprintf(file, sizeof(file), "%016llx", static_cast<unsigned long long>(p.name.id()));
	KV_ASSERT(_bundles->exists(file), "Failed finding bundle %s of package %s", file, p.name.to_id_hex());
	if (!_bundles->exists(file))
		return;
	p.bundle = _allocator.make_new<Bundle>(*_bundles, file, "");
	_resource_manager.load_bundle(BOOT, *p.bundle, *p.resources);
	// The loop below depends on load_bundle having filled p.resources by now.
	_resource_manager.flush(_resource_manager.load_sentinel());
	p.bundle->set_property_preference_order(property_preference_order);
	for (const ResourceLocator& l : *p.resources)
		_resource_manager.load(BOOT, l.type, l.name, p.bundle);
}

void BootResources::load_package(IdString64 package, const PropertyArray& property_preference_order)
{
	ErrorContext context("When loading resource package:", package);
	Package p{package, nullptr, _allocator.make_new<Array<ResourceLocator>>(_allocator)};
	if (_bundles)
		load_bundle(p, property_preference_order);
	else
		load_loose(p);
	_resource_manager.flush(_resource_manager.load_sentinel());
	for (const ResourceLocator& l : *p.resources)
		if (_resource_manager.is_online(l.type, l.name))
			_resource_manager.resource_lookup(l.type, l.name);
	// Closed only after the flush above; the object itself is kept because release passes it to
	// unload.
	if (p.bundle)
		p.bundle->close();
	_packages.push_back(p);
}

void BootResources::release(Package& p)
{
	// Unloading comes before the deletes, since it uses both the list and the bundle. Resources
	// that never came online are skipped.
	for (const ResourceLocator& l : *p.resources)
		if (_resource_manager.is_online(l.type, l.name))
			_resource_manager.unload(l.type, l.name, p.bundle);
	_allocator.make_delete(p.resources);
	_allocator.make_delete(p.bundle);
}

void BootResources::unload_package(IdString64 package)
{
	for (unsigned i = 0; i < _packages.size(); ++i) {
		if (_packages[i].name == package) {
			release(_packages[i]);
			// Shifting keeps load order: removing A from A, B, C leaves B, C, and pop_back drops
			// the leftover copy of C without freeing what it points to. A package loaded twice has
			// two records, and one call removes the first.
			for (unsigned j = i + 1; j < _packages.size(); ++j)
				_packages[j - 1] = _packages[j];
			_packages.pop_back();
			return;
		}
	}
}

bool BootResources::has_package(IdString64 package) const
{
	for (const Package& p : _packages)
		if (p.name == package)
			return true;
	return false;
}

void BootResources::loaded_resources(Array<ResourceLocator>& out) const
{
	// Appends without clearing out; a resource listed by two packages appears twice.
	for (const Package& p : _packages)
		for (const ResourceLocator& l : *p.resources)
			if (_resource_manager.is_online(l.type, l.name))
				out.push_back(l);
}

}  // namespace kelvaron
