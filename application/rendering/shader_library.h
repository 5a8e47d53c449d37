#pragma once
// Shader libraries: the "shader_library" resource (engine shaders, their
// templates and the GPU's compiled programs), the "shader_library_group"
// resource (libraries that belong together) and the loader that takes groups
// online in the shader manager and offline again.

#include "engine/renderer/resources/shader_data.h"
#include "foundation/collection/sort_map.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "ps4/gnm_render_device/gnm_shader_io.h"

#include <cstdint>

namespace kelvaron {

class InputArchive;
class LayerManager;
class RenderResourceContext;
class ResourceManager;
class ShaderManager;

constexpr uint32_t SHADER_LIBRARY_VERSION = 53;

// The platform's part of compiled shaders.
struct DeviceData {
	explicit DeviceData(uint32_t r) : renderer(r) {}
	virtual ~DeviceData() {}
	uint32_t renderer;  // render_globals::Renderer
};

struct DeviceDataGNM : DeviceData {
	// Records on `data`; binaries on `gpu`, headers and state blocks on `data`.
	DeviceDataGNM(Allocator& data, Allocator& gpu);
	void serialize(InputArchive& a);

	Vector<GNMShaderData> shaders;  // one per engine shader, in order
	GNMShaderLibrary library;
};

namespace device_data {
// Shader i and GPU record i belong together: each record points at the
// library, each shader at its record.
void patch_platform_pointers(DeviceDataGNM& data, ShaderData* shaders, unsigned n);
// What is wrong with the GPU part read for these shaders, or null when the
// library holds and there is one sound record per shader.
const char* check(const DeviceDataGNM& data, const ShaderData* shaders, unsigned n);
// Gives back the programs, headers and state blocks and forgets the records.
void clear(DeviceDataGNM& data);
}  // namespace device_data

class ShaderLibrary {
public:
	ShaderLibrary(Allocator& a, Allocator& b);
	~ShaderLibrary();
	// Reads the library; a library whose version is not 53, whose GPU part
	// does not hold against its shaders, is reported and keeps nothing.
	void serialize(InputArchive& a);
	void patch_device_data();
	void calc_sort_keys(const LayerManager& layers);

	Vector<ShaderData>& shaders() { return _shaders; }
	Vector<ShaderTemplateData>& templates() { return _templates; }
	DeviceDataGNM& device_data() { return _device_data; }

	ShaderLibrary(const ShaderLibrary&) = delete;
	ShaderLibrary& operator=(const ShaderLibrary&) = delete;

private:
	void clear();

	Vector<ShaderData> _shaders;
	Vector<ShaderTemplateData> _templates;
	DeviceDataGNM _device_data;
};

class ShaderLibraryGroup {
public:
	explicit ShaderLibraryGroup(Allocator& a) : _shader_libraries(a) {}
	// A group of another version is reported and lists nothing.
	void serialize(InputArchive& a);
	const Vector<IdString64>& shader_libraries() const { return _shader_libraries; }

private:
	Vector<IdString64> _shader_libraries;
};

class ShaderLibraryLoader {
public:
	ShaderLibraryLoader(Allocator& allocator, ResourceManager& resource_manager, ShaderManager& shader_manager);
	// Frees the map only; takes nothing offline.
	~ShaderLibraryLoader();

	void load_group(IdString64 group, const LayerManager& layers) { take_group_online(group, layers); }
	void take_group_online(IdString64 group, const LayerManager& layers);
	void refresh_caps_and_settings(IdString64 group);
	void unload(IdString64 group);
	bool is_online(IdString64 group) const;

	ShaderLibraryLoader(const ShaderLibraryLoader&) = delete;
	ShaderLibraryLoader& operator=(const ShaderLibraryLoader&) = delete;

private:
	TraceAllocator _allocator;
	ResourceManager& _resource_manager;
	ShaderManager& _shader_manager;
	SortMap<IdString64, ShaderLibraryGroup*> _libraries;
};

namespace shader_library_resource {
void* load_library(void* user_data, const IdString64& name, InputArchive& archive, Allocator& allocator,
                   RenderResourceContext* context);
void destroy_library(void* user_data, void* resource, Allocator& allocator, RenderResourceContext* context);
void* load_library_group(void* user_data, const IdString64& name, InputArchive& archive, Allocator& allocator,
                         RenderResourceContext* context);
void destroy_library_group(void* user_data, void* resource, Allocator& allocator, RenderResourceContext* context);
}  // namespace shader_library_resource

}  // namespace kelvaron
