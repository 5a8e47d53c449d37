#include "platform/gnm/vulkan_api.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace platform::gnm {

// Mesa's processor driver keeps small blocks from its compiled shaders that
// it never frees; they are the driver's, not ours, and would fail every
// leak-checked run that draws. The one leak hook of the process also names
// libvorbisenc's: its 5.1 set-up allocates a residue twice and frees one,
// which every leak-checked run that writes 5.1 test sounds would report.
extern "C" const char* __lsan_default_suppressions()
{
	return "leak:libvulkan_lvp.so\nleak:libLLVM\nleak:vorbis_encode_setup_init\n";
}

bool load_vulkan_loader(VulkanApi& api, char* error, unsigned error_size)
{
	api = VulkanApi{};
	api.library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
	if (!api.library) {
		snprintf(error, error_size, "no Vulkan loader (libvulkan.so.1): %s", dlerror());
		return false;
	}
	api.vkGetInstanceProcAddr =
	    reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(api.library, "vkGetInstanceProcAddr"));
	if (!api.vkGetInstanceProcAddr) {
		snprintf(error, error_size, "the Vulkan loader has no vkGetInstanceProcAddr");
		unload_vulkan_loader(api);
		return false;
	}
	api.vkCreateInstance =
	    reinterpret_cast<PFN_vkCreateInstance>(api.vkGetInstanceProcAddr(nullptr, "vkCreateInstance"));
	api.vkEnumerateInstanceExtensionProperties = reinterpret_cast<PFN_vkEnumerateInstanceExtensionProperties>(
	    api.vkGetInstanceProcAddr(nullptr, "vkEnumerateInstanceExtensionProperties"));
	if (!api.vkCreateInstance || !api.vkEnumerateInstanceExtensionProperties) {
		snprintf(error, error_size, "the Vulkan loader lacks its global functions");
		unload_vulkan_loader(api);
		return false;
	}
	return true;
}

bool load_vulkan_instance_functions(VulkanApi& api, VkInstance instance, char* error, unsigned error_size)
{
#define KV_VULKAN_LOAD(name)                                                                        \
	if (!api.name)                                                                                  \
		api.name = reinterpret_cast<PFN_##name>(api.vkGetInstanceProcAddr(instance, #name));        \
	if (!api.name) {                                                                                \
		snprintf(error, error_size, "the Vulkan driver lacks %s", #name);                           \
		return false;                                                                               \
	}
	KV_VULKAN_FUNCTIONS(KV_VULKAN_LOAD)
#undef KV_VULKAN_LOAD
	return true;
}

void unload_vulkan_loader(VulkanApi& api)
{
	// The loader stays loaded: drivers keep compiled code and threads of their
	// own that outlive a device, and a second device loads it again anyway.
	api = VulkanApi{};
}

}  // namespace platform::gnm
