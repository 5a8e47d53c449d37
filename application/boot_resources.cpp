#include "application/boot_resources.h"

#include "engine/physics/physics_properties.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/io/file_system.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/resource/bundle.h"
#include "foundation/resource/exploded_database.h"
#include "foundation/resource/resource_locator.h"

#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace boot_resources_internal {

const IdString64 PACKAGE_TYPE("package");
const IdString64 PHYSICS_PROPERTIES_TYPE("physics_properties");

}  // namespace boot_resources_internal

using namespace boot_resources_internal;

BootResources::BootResources(Allocator& a, IExplodedDatabase* database, FileSystem* bundles)
    : _allocator("boot resources", a, false), _database(database), _bundles(bundles), _entries(_allocator),
      _packages(_allocator)
{
}

BootResources::~BootResources()
{
	for (Entry& e : _entries)
		free(e);
}

void BootResources::add(IdString64 package, IdString64 type, IdString64 name, InputArchive& archive)
{
	int64_t size = archive.size() - archive.position();
	KV_ASSERT(size >= 0 && size < (int64_t(1) << 31), "Resource %s too large", name.to_string());
	Entry e{package, type, name, static_cast<char*>(_allocator.allocate(size ? size : 1, 16)), nullptr};
	if (size)
		archive.read(e.bytes, static_cast<unsigned>(size));
	e.object = e.bytes;
	if (type == PHYSICS_PROPERTIES_TYPE) {
		SharedPtr<InputBuffer> buffer(_allocator.make_new<MemoryInputBuffer>(e.bytes, static_cast<unsigned>(size)),
		                              _allocator);
		InputArchive a(buffer);
		e.object = physics_properties::load(nullptr, name, a, _allocator, nullptr);
	}
	_entries.push_back(e);
}

void BootResources::free(Entry& e)
{
	if (e.type == PHYSICS_PROPERTIES_TYPE)
		physics_properties::destroy(nullptr, e.object, _allocator, nullptr);
	_allocator.deallocate(e.bytes);
}

void BootResources::load_package(IdString64 package)
{
	ErrorContext context("When loading resource package:", package);
	_packages.push_back(package);
	if (_database) {
		KV_ASSERT(_database->has(PACKAGE_TYPE, package), "Failed finding resource package %s",
		          package.to_id_hex());
		if (!_database->has(PACKAGE_TYPE, package))
			return;
		InputArchive list(_database->open(PACKAGE_TYPE, package, _allocator));
		unsigned count = 0;
		list & count;
		if (!list.check_count(count, 16))
			return;
		for (unsigned i = 0; i < count; ++i) {
			ResourceLocator l;
			list & l.type;
			list & l.name;
			ErrorContext name("resource_name", l.name);
			KV_ASSERT(_database->has(l.type, l.name), "Failed finding resource %s", l.name.to_id_hex());
			if (!_database->has(l.type, l.name))
				continue;
			InputArchive a(_database->open(l.type, l.name, _allocator));
			add(package, l.type, l.name, a);
		}
		return;
	}
	char file[32];
	snprintf(file, sizeof(file), "%016llx", static_cast<unsigned long long>(package.id()));
	KV_ASSERT(_bundles->exists(file), "Failed finding bundle %s of package %s", file, package.to_id_hex());
	if (!_bundles->exists(file))
		return;
	Bundle bundle(*_bundles, file, "");
	Array<ResourceLocator> contents(_allocator);
	bundle.open(contents);
	for (const ResourceLocator& l : contents) {
		Bundle::OpenResult r = bundle.open_next(l.type, l.name);
		if (!r.deleted)
			add(package, l.type, l.name, r.archive);
	}
	bundle.close();
}

void BootResources::unload_package(IdString64 package)
{
	for (unsigned i = 0; i < _entries.size();) {
		if (_entries[i].package == package) {
			free(_entries[i]);
			_entries[i] = _entries.back();
			_entries.pop_back();
		} else {
			++i;
		}
	}
	for (unsigned i = 0; i < _packages.size(); ++i) {
		if (_packages[i] == package) {
			_packages[i] = _packages.back();
			_packages.pop_back();
			break;
		}
	}
}

const void* BootResources::get(IdString64 type, IdString64 name) const
{
	for (const Entry& e : _entries)
		if (e.type == type && e.name == name)
			return e.object;
	return nullptr;
}

bool BootResources::has_package(IdString64 package) const
{
	for (const IdString64& p : _packages)
		if (p == package)
			return true;
	return false;
}

void BootResources::loaded_resources(Array<ResourceLocator>& out) const
{
	for (const Entry& e : _entries)
		out.push_back(ResourceLocator(e.type, e.name));
}

}  // namespace kelvaron
