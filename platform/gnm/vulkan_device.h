#pragma once
// The Vulkan device under the Vulkan executor: instance, the chosen device and
// its queue, host-memory imports and the mapping of our formats.

#include "platform/gnm/data_format.h"
#include "platform/gnm/vulkan_api.h"
#include "platform/gnm/vulkan_translation.h"

#include <cstdint>

namespace platform::gnm {

struct VulkanDevice {
	VulkanApi api;
	VkInstance instance = VK_NULL_HANDLE;
	VkPhysicalDevice physical = VK_NULL_HANDLE;
	VkDevice device = VK_NULL_HANDLE;
	VkQueue queue = VK_NULL_HANDLE;
	uint32_t queue_family = 0;
	VkPhysicalDeviceMemoryProperties memory{};
	VkDeviceSize import_alignment = 4096;
	VkDeviceSize uniform_alignment = 256;
	VkDeviceSize storage_alignment = 256;
	uint32_t max_push_descriptors = 0;
	VulkanLimits limits;
	// Optional features, enabled where the device has them.
	bool depth_bounds = false;
	bool storage_write_without_format = false;
	bool wireframe = false;
	bool depth_bias_clamp = false;
	bool demote_to_helper = false;  // pixel programs may demote themselves to helpers
	// Depth formats that pair with an 8-bit stencil.
	bool stencil_with_depth16 = false;
	bool stencil_with_depth32 = false;
	char name[VK_MAX_PHYSICAL_DEVICE_NAME_SIZE] = {};
};

// The process's device, made on first use and kept until the process exits
// (making one device per executor would load and unload the driver each
// time): a processor device (lavapipe) is preferred over any other; it must
// import host memory and push descriptors and render without render passes.
// Null, with the reason in `error`, when there is none. Submissions to its
// queue are made under submit_lock(). At exit the device is destroyed, and the
// driver's threads end with it, unless an executor still holds it.
const VulkanDevice* shared_vulkan_device(char* error, unsigned error_size);
// An executor holds the shared device from its making to its end.
void hold_shared_vulkan_device();
void release_shared_vulkan_device();
void lock_vulkan_queue();
void unlock_vulkan_queue();

// A buffer over process memory [begin, end), both on the import alignment.
struct HostImport {
	uintptr_t begin = 0;
	uintptr_t end = 0;
	VkDeviceMemory memory = VK_NULL_HANDLE;
	VkBuffer buffer = VK_NULL_HANDLE;
};
bool import_host_range(const VulkanDevice& d, uintptr_t begin, uintptr_t end, HostImport& out);
void release_host_import(const VulkanDevice& d, HostImport& import);

// Device-local memory of a type in `bits`; -1 when there is none.
int find_device_memory_type(const VulkanDevice& d, uint32_t bits);

// What optimally tiled images of that format can do on the device.
VkFormatFeatureFlags format_features(const VulkanDevice& d, VkFormat format);

}  // namespace platform::gnm
