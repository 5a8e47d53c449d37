/*
 * Names each Vulkan entry point once in a macro list, which is expanded here into the table's
 * members and in the loading code into the lookups, so a new function needs one added line.
 * Control goes in a fixed order: load_vulkan_loader clears the table and finds the global
 * functions, the caller creates an instance with them, and load_vulkan_instance_functions looks up
 * the rest through that instance. The second step skips pointers that are already set, so a table
 * meant for another instance must start again from the first step.
 */
#pragma once
// The Vulkan entry points the Vulkan executor calls, loaded at run time from
// the system's Vulkan loader, so that a machine without one still runs the
// program (with the null executor) and can say why.

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

namespace platform::gnm {

// Global, instance and device functions in one table.
#define KV_VULKAN_FUNCTIONS(X)                  \
	X(vkCreateInstance)                         \
	X(vkEnumerateInstanceExtensionProperties)   \
	X(vkDestroyInstance)                        \
	X(vkEnumeratePhysicalDevices)               \
	X(vkGetPhysicalDeviceProperties)            \
	X(vkGetPhysicalDeviceQueueFamilyProperties) \
	X(vkGetPhysicalDeviceMemoryProperties)      \
	X(vkGetPhysicalDeviceFormatProperties)      \
	X(vkGetPhysicalDeviceFeatures)              \
	X(vkEnumerateDeviceExtensionProperties)     \
	X(vkCreateDevice)                           \
	X(vkGetDeviceProcAddr)                      \
	X(vkDestroyDevice)                          \
	X(vkGetDeviceQueue)                         \
	X(vkQueueSubmit)                            \
	X(vkQueueWaitIdle)                          \
	X(vkCreateCommandPool)                      \
	X(vkDestroyCommandPool)                     \
	X(vkResetCommandPool)                       \
	X(vkAllocateCommandBuffers)                 \
	X(vkBeginCommandBuffer)                     \
	X(vkEndCommandBuffer)                       \
	X(vkCreateFence)                            \
	X(vkDestroyFence)                           \
	X(vkWaitForFences)                          \
	X(vkResetFences)                            \
	X(vkAllocateMemory)                         \
	X(vkFreeMemory)                             \
	X(vkCreateBuffer)                           \
	X(vkDestroyBuffer)                          \
	X(vkGetBufferMemoryRequirements)            \
	X(vkBindBufferMemory)                       \
	X(vkCreateImage)                            \
	X(vkDestroyImage)                           \
	X(vkGetImageMemoryRequirements)             \
	X(vkBindImageMemory)                        \
	X(vkCreateImageView)                        \
	X(vkDestroyImageView)                       \
	X(vkCreateSampler)                          \
	X(vkDestroySampler)                         \
	X(vkCreateShaderModule)                     \
	X(vkDestroyShaderModule)                    \
	X(vkCreateDescriptorSetLayout)              \
	X(vkDestroyDescriptorSetLayout)             \
	X(vkCreatePipelineLayout)                   \
	X(vkDestroyPipelineLayout)                  \
	X(vkCreateGraphicsPipelines)                \
	X(vkCreateComputePipelines)                 \
	X(vkDestroyPipeline)                        \
	X(vkCmdPipelineBarrier)                     \
	X(vkCmdCopyBufferToImage)                   \
	X(vkCmdCopyImageToBuffer)                   \
	X(vkCmdCopyImage)                           \
	X(vkCmdClearColorImage)                     \
	X(vkCmdClearDepthStencilImage)              \
	X(vkCmdBeginRendering)                      \
	X(vkCmdEndRendering)                        \
	X(vkCmdBindPipeline)                        \
	X(vkCmdSetViewport)                         \
	X(vkCmdSetScissor)                          \
	X(vkCmdSetBlendConstants)                   \
	X(vkCmdBindVertexBuffers)                   \
	X(vkCmdBindIndexBuffer)                     \
	X(vkCmdDraw)                                \
	X(vkCmdDrawIndexed)                         \
	X(vkCmdDispatch)                            \
	X(vkCmdSetDepthBounds)                      \
	X(vkCmdPushConstants)                       \
	X(vkGetMemoryHostPointerPropertiesEXT)      \
	X(vkCmdPushDescriptorSetKHR)

// Holds plain pointers and has no destructor: copying it copies the pointers, and letting it go
// releases nothing. Null means not loaded yet, which is what the loading code tests.
struct VulkanApi {
// X(vkCmdDraw) becomes `PFN_vkCmdDraw vkCmdDraw = nullptr;`, so a listed name must have its PFN_
// type in the Vulkan header. vkGetInstanceProcAddr is declared apart because it comes from dlsym
// and serves to look up the others.
#define KV_VULKAN_MEMBER(name) PFN_##name name = nullptr;
	KV_VULKAN_FUNCTIONS(KV_VULKAN_MEMBER)
#undef KV_VULKAN_MEMBER
	PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
	// The dlopen handle, set by load_vulkan_loader; null when the loader was not found or the
	// table was reset.
	void* library = nullptr;
};

// Opens the loader and fills the global functions; false with a reason in
// `error` when there is no loader.
bool load_vulkan_loader(VulkanApi& api, char* error, unsigned error_size);
// The rest through the instance; false when one is missing.
bool load_vulkan_instance_functions(VulkanApi& api, VkInstance instance, char* error, unsigned error_size);
// Only resets the table to nulls, without dlclose. Destroy the device and instance first, since
// the pointers needed for that are gone afterwards.
void unload_vulkan_loader(VulkanApi& api);

}  // namespace platform::gnm
