/*
 * Reads shader libraries and groups of library names from archives, and adds their shaders to the
 * shader manager or takes them out again. Loading fills a library's shaders, templates and GPU
 * records and checks them against each other; a library that fails ends up empty. Nothing is
 * linked at that point: take_group_online later resolves a group's names through the resource
 * manager, patches the pointers between shaders and GPU records, computes sort keys and registers
 * the result. The loader keeps pointers to the online groups, so a group is to be unloaded while
 * its resource and its libraries still exist.
 */
#include "application/rendering/shader_library.h"

#include "engine/renderer/layer_manager.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/shader_manager.h"
#include "foundation/error/error_context.h"
#include "foundation/io/assert_resource_version.h"
#include "foundation/io/archive_containers.h"
#include "foundation/io/input_archive.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron {

namespace shader_library_internal {

const IdString64 LIBRARY_TYPE("shader_library");
const IdString64 GROUP_TYPE("shader_library_group");

// The least bytes a record of each kind takes on the wire.
constexpr unsigned SHADER_WIRE_SIZE = 4 + 4 + 4 + 4 + 4 + 4;
constexpr unsigned TEMPLATE_WIRE_SIZE = 8;
constexpr unsigned GNM_RECORD_WIRE_SIZE = 4;

// Reads the version; false (after the report) when it is not ours.
bool version_holds(InputArchive& a)
{
	AssertResourceVersion version(SHADER_LIBRARY_VERSION);
	a & version;
	return version._actual_version == SHADER_LIBRARY_VERSION;
}

}  // namespace shader_library_internal

using namespace shader_library_internal;

DeviceDataGNM::DeviceDataGNM(Allocator& data, Allocator& gpu)
    : DeviceData(render_globals::RENDERER_GNM), shaders(data), library(data, gpu)
{
}

void DeviceDataGNM::serialize(InputArchive& a)
{
	library.serialize(a);
	read_records(a, shaders, GNM_RECORD_WIRE_SIZE);
}

// Shader i and GPU record i belong together by index alone. The stored addresses point into the
// record array and at the library member, so neither may move or be resized once this has run.
void device_data::patch_platform_pointers(DeviceDataGNM& data, ShaderData* shaders, unsigned n)
{
	for (unsigned i = 0; i < n && i < data.shaders.size(); ++i) {
		data.shaders[i].library = &data.library;
		shaders[i].device_data = &data.shaders[i];
	}
}

// Returns the first problem found, or null when there is none. The counts are compared before the
// loop because the loop indexes the GPU records by shader number: 10 shaders with 9 records stop
// at the count.
const char* device_data::check(const DeviceDataGNM& data, const ShaderData* shaders, unsigned n)
{
	const char* problem = data.library.check();
	if (!problem && data.shaders.size() != n)
		problem = "GPU records and shaders differ in number";
	for (unsigned i = 0; !problem && i < n; ++i)
		problem = gnm_shader_data::check(data.shaders[i], data.library, shaders[i]);
	return problem;
}

void device_data::clear(DeviceDataGNM& data)
{
	// The records go before the blobs because, once patched, they point at the library that holds
	// them. Binaries return to the garlic allocator, headers and state blocks to the onion one;
	// the pairing has to match the one they were allocated with.
	data.shaders.clear();
	free_blobs(data.library.shader_binaries, data.library.garlic_allocator);
	free_blobs(data.library.shader_headers, data.library.onion_allocator);
	free_blobs(data.library.state_blocks, data.library.onion_allocator);
}

ShaderLibrary::ShaderLibrary(Allocator& a, Allocator& b) : _shaders(a), _templates(a), _device_data(a, b) {}

ShaderLibrary::~ShaderLibrary()
{
	// The device data first: shaders point into it.
	clear();
}

void ShaderLibrary::clear()
{
	// The destructor runs this again after a failed load has already emptied the library, so each
	// step has to cope with having nothing to free.
	device_data::clear(_device_data);
	_templates.clear();
	_shaders.clear();
}

void ShaderLibrary::serialize(InputArchive& a)
{
	// A version mismatch leaves the library as constructed, with no shaders or templates.
	if (!version_holds(a))
		return;
	// The templates are read only if the shaders were, and the GPU data only if both were, since
	// after a bad count the archive's position no longer matches the layout.
	bool whole = read_records(a, _shaders, SHADER_WIRE_SIZE) && read_records(a, _templates, TEMPLATE_WIRE_SIZE);
	if (whole)
		_device_data.serialize(a);
	const char* problem = whole ? device_data::check(_device_data, _shaders.begin(), _shaders.size())
	                            : "counts past the end of the data";
	KV_ASSERT_TEXT(problem == nullptr, "problem == nullptr", "The shader library has broken GPU data: %s",
	               problem ? problem : "");
	// When execution continues past the assertion, the library is emptied, so later code finds no
	// shaders instead of half-linked ones.
	if (problem)
		clear();
}

void ShaderLibrary::patch_device_data()
{
	device_data::patch_platform_pointers(_device_data, _shaders.begin(), _shaders.size());
}

// The keys depend on the layer manager, which loading does not receive, so they are computed when
// the library goes online.
void ShaderLibrary::calc_sort_keys(const LayerManager& layers)
{
	for (ShaderData& s : _shaders)
		shader_data::update_sort_keys(s, layers);
}

void ShaderLibraryGroup::serialize(InputArchive& a)
{
	if (!version_holds(a))
		return;
	unsigned count = 0;
	a & count;
	// Each name takes 8 bytes, so a count the remaining data cannot hold becomes 0 and gives an
	// empty group instead of an oversized resize.
	if (!a.check_count(count, 8))
		count = 0;
	_shader_libraries.resize(count);
	for (IdString64& name : _shader_libraries)
		a & name;
}

ShaderLibraryLoader::ShaderLibraryLoader(Allocator& allocator, ResourceManager& resource_manager,
                                         ShaderManager& shader_manager)
    : _allocator("ShaderLibraryLoader", allocator, true), _resource_manager(resource_manager),
      _shader_manager(shader_manager), _libraries(_allocator)
{
}

// Only forgets the groups; taking their shaders out of the shader manager is the work of unload.
ShaderLibraryLoader::~ShaderLibraryLoader() { _libraries.clear(); }

void ShaderLibraryLoader::take_group_online(IdString64 group, const LayerManager& layers)
{
	ErrorContext ec("ShaderLibraryLoader::take_lib_online", group);
	auto* g = static_cast<ShaderLibraryGroup*>(_resource_manager.get_void_ptr(GROUP_TYPE, group));
	if (!g)
		return;
	for (const IdString64& name : g->shader_libraries()) {
		auto* library = static_cast<ShaderLibrary*>(_resource_manager.get_void_ptr(LIBRARY_TYPE, name));
		// A library that cannot be resolved is skipped, and the group still counts as online with
		// the others.
		if (!library)
			continue;
		// Pointers and sort keys are set before the shaders are handed over, so the manager
		// receives them complete.
		library->patch_device_data();
		library->calc_sort_keys(layers);
		_shader_manager.add_shaders_and_templates(library->templates().begin(), library->templates().size(),
		                                          library->shaders().begin(), library->shaders().size(), nullptr);
	}
	// Taking a group online a second time replaces the stored pointer rather than adding a second
	// entry.
	if (auto* entry = _libraries.find(group); entry != _libraries.end()) {
		entry->second = g;
	} else {
		_libraries.insert(group, g);
		_libraries.sort();
	}
}

// Registers the libraries again without patching pointers or computing sort keys, so it relies on
// take_group_online having done both for the libraries now loaded.
void ShaderLibraryLoader::refresh_caps_and_settings(IdString64 group)
{
	auto* g = static_cast<ShaderLibraryGroup*>(_resource_manager.get_void_ptr(GROUP_TYPE, group));
	if (!g)
		return;
	for (const IdString64& name : g->shader_libraries()) {
		auto* library = static_cast<ShaderLibrary*>(_resource_manager.get_void_ptr(LIBRARY_TYPE, name));
		if (library)
			_shader_manager.add_shaders_and_templates(library->templates().begin(), library->templates().size(),
			                                          library->shaders().begin(), library->shaders().size(), nullptr);
	}
}

void ShaderLibraryLoader::unload(IdString64 group)
{
	auto* entry = _libraries.find(group);
	if (entry == _libraries.end())
		return;
	// The names come from the group pointer stored when it went online, not from a new lookup,
	// while each library is resolved afresh and skipped if it is gone.
	for (const IdString64& name : entry->second->shader_libraries()) {
		auto* library = static_cast<ShaderLibrary*>(_resource_manager.get_void_ptr(LIBRARY_TYPE, name));
		if (!library)
			continue;
		_shader_manager.remove_shaders(library->shaders().begin(), library->shaders().size());
		_shader_manager.remove_shader_templates(library->templates().begin(), library->templates().size());
	}
	// Erased after the loop, which still reads the group through this entry.
	_libraries.erase(entry);
	_libraries.sort();
}

bool ShaderLibraryLoader::is_online(IdString64 group) const { return _libraries.has(group); }

void* shader_library_resource::load_library(void*, const IdString64& name, InputArchive& archive,
                                            Allocator& allocator, RenderResourceContext* context)
{
	ErrorContext ec("When loading shader library:", name);
	// Without a renderer there are no GPU pools: the resource's own memory serves.
	Allocator& onion = context ? context->onion_allocator() : allocator;
	Allocator& garlic = context ? context->garlic_allocator() : allocator;
	ShaderLibrary* library = allocator.make_new<ShaderLibrary>(onion, garlic);
	// The result of reading is not passed on: the caller gets a library object even when its data
	// was rejected, only an empty one.
	library->serialize(archive);
	return library;
}

void shader_library_resource::destroy_library(void*, void* resource, Allocator& allocator, RenderResourceContext*)
{
	// Needs the allocator that load_library was given. The library's destructor returns the blobs
	// to their pools, which therefore have to outlive it.
	allocator.make_delete(static_cast<ShaderLibrary*>(resource));
}

void* shader_library_resource::load_library_group(void*, const IdString64&, InputArchive& archive,
                                                  Allocator& allocator, RenderResourceContext*)
{
	// A group holds names only, so it can be loaded before the libraries it lists.
	ShaderLibraryGroup* group = allocator.make_new<ShaderLibraryGroup>(allocator);
	group->serialize(archive);
	return group;
}

void shader_library_resource::destroy_library_group(void*, void* resource, Allocator& allocator,
                                                    RenderResourceContext*)
{
	allocator.make_delete(static_cast<ShaderLibraryGroup*>(resource));
}

}  // namespace kelvaron
