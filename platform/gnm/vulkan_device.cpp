/*
 * Makes, shares and tears down the process's Vulkan device, and wraps ranges of process memory as
 * buffers on it. The first shared_vulkan_device call builds the device through
 * create_vulkan_device and registers destroy_at_exit; the outcome, device or error text, is kept
 * for later calls. One mutex guards that shared state and the count of holders, while a second one
 * is handed to callers for the queue. The import and query functions further down take a finished
 * device as an argument and touch none of the shared state.
 */
#include "platform/gnm/vulkan_device.h"

#include "platform/kernel/system_allocator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace platform::gnm {

namespace vulkan_device_internal {

bool has_extension(const SystemVector<VkExtensionProperties>& list, const char* name)
{
	for (const VkExtensionProperties& e : list)
		if (strcmp(e.extensionName, name) == 0)
			return true;
	return false;
}

// The graphics and compute queue family of a usable device, or -1.
int usable_queue_family(VulkanApi& api, VkPhysicalDevice pd)
{
	// Version numbers pack major, minor and patch from the high bits down, so a plain comparison
	// orders them: 1.2 with a high patch number is still below 1.3.0.
	VkPhysicalDeviceProperties props;
	api.vkGetPhysicalDeviceProperties(pd, &props);
	if (props.apiVersion < VK_API_VERSION_1_3)
		return -1;
	uint32_t n = 0;
	// With a null array the call reports just the count. The second call takes n as the room
	// available and writes back how many entries it filled. The queue families below are read the
	// same way.
	api.vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, nullptr);
	SystemVector<VkExtensionProperties> ext(n);
	api.vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, ext.data());
	if (!has_extension(ext, VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME) ||
	    !has_extension(ext, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME))
		return -1;
	uint32_t q = 0;
	api.vkGetPhysicalDeviceQueueFamilyProperties(pd, &q, nullptr);
	SystemVector<VkQueueFamilyProperties> families(q);
	api.vkGetPhysicalDeviceQueueFamilyProperties(pd, &q, families.data());
	// The device gets a single queue for draws and dispatches alike, so one family must carry both
	// bits. A device that offers them only in separate families yields -1.
	for (uint32_t i = 0; i < q; ++i)
		if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT))
			return static_cast<int>(i);
	return -1;
}

bool create_vulkan_device(VulkanDevice& d, char* error, unsigned error_size);
void destroy_vulkan_device(VulkanDevice& d);

// Guards device, device_tried, device_error, holders and device_process.
std::mutex device_lock;
// Vulkan wants access to a queue serialised by the application. This lock is separate from
// device_lock, so a submission does not block a thread that asks for the device.
std::mutex queue_lock;
VulkanDevice* device = nullptr;
// Set before the attempt, so a failed creation is remembered and not repeated.
bool device_tried = false;
char device_error[256];
// Calls to hold_shared_vulkan_device not yet matched by a release; destroy_at_exit leaves the
// device alone unless this is zero.
unsigned holders = 0;
// The process that made the device. A forked child inherits the pointer but has another pid, which
// is how destroy_at_exit tells them apart.
pid_t device_process = 0;

// The driver's threads must not outlive the program: a thread still running
// at exit is stopped and read by the leak checker of a sanitized build, and
// that checker misreads now and then the thread-local block a driver thread
// took from a library the driver loaded (it takes the block's allocation
// header for the C library's own and reads memory that is not there), which
// fails a run that leaked nothing. Registered once the device is made, this
// runs before the driver's own exit handlers, while its threads still work.
void destroy_at_exit()
{
	std::lock_guard<std::mutex> hold(device_lock);
	// A forked child (a death test) has no driver threads to end, and a device
	// an executor still draws with is left to the process's end.
	if (!device || holders != 0 || getpid() != device_process)
		return;
	// The processor driver stays loaded when the loader lets it go: the blocks
	// it never frees are told from ours by the module that made them, which an
	// unloaded driver no longer names. Without that driver, nothing is opened.
	dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NOLOAD);
	// The handles live inside the object, so they are destroyed before its memory is given back.
	destroy_vulkan_device(*device);
	system_delete(device);
	device = nullptr;
	// device_tried stays true, so a later shared_vulkan_device call returns null with this text
	// instead of building a second device during exit.
	snprintf(device_error, sizeof(device_error), "the Vulkan device is gone: the process is exiting");
}

}  // namespace vulkan_device_internal

using namespace vulkan_device_internal;

const VulkanDevice* shared_vulkan_device(char* error, unsigned error_size)
{
	std::lock_guard<std::mutex> hold(device_lock);
	if (!device_tried) {
		device_tried = true;
		// Built through a local pointer: the shared one stays null until every step has succeeded.
		VulkanDevice* d = system_new<VulkanDevice>();
		if (create_vulkan_device(*d, device_error, sizeof(device_error))) {
			device = d;
			device_process = getpid();
			atexit(&destroy_at_exit);
		} else {
			system_delete(d);
		}
	}
	// The stored text is copied to each caller that gets null, so callers after the first failure
	// learn the same reason.
	if (!device)
		snprintf(error, error_size, "%s", device_error);
	return device;
}

void hold_shared_vulkan_device()
{
	std::lock_guard<std::mutex> hold(device_lock);
	++holders;
}

// Must pair with an earlier hold. The count is unsigned, so a release at zero would wrap to its
// largest value and keep destroy_at_exit from destroying the device.
void release_shared_vulkan_device()
{
	std::lock_guard<std::mutex> hold(device_lock);
	--holders;
}

// A plain mutex: the locking thread must be the one that unlocks, and locking twice on one thread
// is not allowed.
void lock_vulkan_queue() { queue_lock.lock(); }
void unlock_vulkan_queue() { queue_lock.unlock(); }

// Builds the device in dependency order: loader, instance, instance functions, physical device,
// logical device, queue. Past the loader step, each failure ends in destroy_vulkan_device, which
// copes with a half-built object and leaves it empty.
bool vulkan_device_internal::create_vulkan_device(VulkanDevice& d, char* error, unsigned error_size)
{
	if (!load_vulkan_loader(d.api, error, error_size))
		return false;
	VulkanApi& api = d.api;
	VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
	app.pApplicationName = "kelvaron";
	app.apiVersion = VK_API_VERSION_1_3;
	VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
	ici.pApplicationInfo = &app;
	VkResult r = api.vkCreateInstance(&ici, nullptr, &d.instance);
	if (r != VK_SUCCESS) {
		snprintf(error, error_size, "no Vulkan 1.3 instance (error %d)", static_cast<int>(r));
		destroy_vulkan_device(d);
		return false;
	}
	if (!load_vulkan_instance_functions(api, d.instance, error, error_size)) {
		destroy_vulkan_device(d);
		return false;
	}
	uint32_t n = 0;
	VkResult listed = api.vkEnumeratePhysicalDevices(d.instance, &n, nullptr);
	SystemVector<VkPhysicalDevice> devices(n);
	if (listed == VK_SUCCESS)
		listed = api.vkEnumeratePhysicalDevices(d.instance, &n, devices.data());
	// A list cut short (VK_INCOMPLETE) still holds devices to choose from.
	if (listed != VK_SUCCESS && listed != VK_INCOMPLETE) {
		snprintf(error, error_size, "vkEnumeratePhysicalDevices failed (VkResult %d)", int(listed));
		destroy_vulkan_device(d);
		return false;
	}
	// The second call may have written fewer handles than the first one counted; without the trim
	// the loop below would visit null handles.
	devices.resize(n);
	int family = -1;
	// Pass 0 considers processor devices, pass 1 considers all of them. With a graphics card at
	// index 0 and a usable processor device at index 1, pass 0 skips the card and picks index 1;
	// the card is chosen when pass 0 finds nothing.
	for (int pass = 0; pass < 2 && family < 0; ++pass) {
		for (VkPhysicalDevice pd : devices) {
			VkPhysicalDeviceProperties props;
			api.vkGetPhysicalDeviceProperties(pd, &props);
			if (pass == 0 && props.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU)
				continue;
			family = usable_queue_family(api, pd);
			if (family >= 0) {
				d.physical = pd;
				snprintf(d.name, sizeof(d.name), "%s", props.deviceName);
				d.uniform_alignment = props.limits.minUniformBufferOffsetAlignment;
				d.storage_alignment = props.limits.minStorageBufferOffsetAlignment;
				break;
			}
		}
	}
	if (family < 0) {
		snprintf(error, error_size,
		         "no Vulkan 1.3 device with host-memory import and push descriptors among %u devices", n);
		destroy_vulkan_device(d);
		return false;
	}
	d.queue_family = static_cast<uint32_t>(family);

	VkPhysicalDeviceExternalMemoryHostPropertiesEXT host{
	    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT};
	VkPhysicalDevicePushDescriptorPropertiesKHR push{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR};
	// The structures are chained props2, host, push, so one query fills both extension structures.
	host.pNext = &push;
	VkPhysicalDeviceProperties2 props2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
	props2.pNext = &host;
	auto get_props2 = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(
	    api.vkGetInstanceProcAddr(d.instance, "vkGetPhysicalDeviceProperties2"));
	// Without this function the defaults stay: 4096 for the import alignment and 0 push
	// descriptors, with which descriptors() refuses any program that has a binding.
	if (get_props2) {
		get_props2(d.physical, &props2);
		d.import_alignment = host.minImportedHostPointerAlignment ? host.minImportedHostPointerAlignment : 4096;
		d.max_push_descriptors = push.maxPushDescriptors;
	}
	api.vkGetPhysicalDeviceMemoryProperties(d.physical, &d.memory);
	VkPhysicalDeviceProperties props;
	api.vkGetPhysicalDeviceProperties(d.physical, &props);
	VkPhysicalDeviceFeatures has;
	api.vkGetPhysicalDeviceFeatures(d.physical, &has);
	d.limits.max_image_dimension_2d = props.limits.maxImageDimension2D;
	d.limits.max_image_dimension_3d = props.limits.maxImageDimension3D;
	d.limits.max_image_array_layers = props.limits.maxImageArrayLayers;
	d.limits.max_anisotropy = has.samplerAnisotropy ? props.limits.maxSamplerAnisotropy : 1.0f;
	d.limits.block_compression = has.textureCompressionBC;
	d.limits.cube_arrays = has.imageCubeArray;
	d.depth_bounds = has.depthBounds;
	d.storage_write_without_format = has.shaderStorageImageWriteWithoutFormat;
	d.wireframe = has.fillModeNonSolid;
	d.depth_bias_clamp = has.depthBiasClamp;
	// Asking for a feature the device lacks makes vkCreateDevice fail, so each one is copied from
	// what was reported. The flags stored in d come from the same values and therefore tell what
	// is enabled.
	VkPhysicalDeviceFeatures enable{};
	enable.samplerAnisotropy = has.samplerAnisotropy;
	enable.textureCompressionBC = has.textureCompressionBC;
	enable.imageCubeArray = has.imageCubeArray;
	enable.depthBounds = has.depthBounds;
	enable.shaderStorageImageWriteWithoutFormat = has.shaderStorageImageWriteWithoutFormat;
	enable.fillModeNonSolid = has.fillModeNonSolid;
	enable.depthBiasClamp = has.depthBiasClamp;
	enable.independentBlend = has.independentBlend;
	enable.fragmentStoresAndAtomics = has.fragmentStoresAndAtomics;
	enable.vertexPipelineStoresAndAtomics = has.vertexPipelineStoresAndAtomics;

	float priority = 1.0f;
	VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
	qci.queueFamilyIndex = d.queue_family;
	qci.queueCount = 1;
	qci.pQueuePriorities = &priority;
	const char* extensions[] = {VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
	VkPhysicalDeviceVulkan13Features has13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
	VkPhysicalDeviceFeatures2 has2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
	has2.pNext = &has13;
	auto get_features2 = reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures2>(
	    api.vkGetInstanceProcAddr(d.instance, "vkGetPhysicalDeviceFeatures2"));
	// If the query is unavailable, has13 stays zeroed and helper demotion counts as unsupported.
	if (get_features2)
		get_features2(d.physical, &has2);
	d.demote_to_helper = has13.shaderDemoteToHelperInvocation;
	VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
	// Requested without a check because Vulkan 1.3 obliges a device to support it; draw() relies
	// on it for vkCmdBeginRendering.
	v13.dynamicRendering = VK_TRUE;
	v13.shaderDemoteToHelperInvocation = has13.shaderDemoteToHelperInvocation;
	VkPhysicalDeviceFeatures2 features2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
	features2.features = enable;
	features2.pNext = &v13;
	VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
	dci.pNext = &features2;
	dci.queueCreateInfoCount = 1;
	dci.pQueueCreateInfos = &qci;
	dci.enabledExtensionCount = 2;
	dci.ppEnabledExtensionNames = extensions;
	r = api.vkCreateDevice(d.physical, &dci, nullptr, &d.device);
	if (r != VK_SUCCESS) {
		// The message is written first, since destroying d also clears d.name.
		snprintf(error, error_size, "Vulkan device '%s' could not be created (error %d)", d.name, static_cast<int>(r));
		destroy_vulkan_device(d);
		return false;
	}
	api.vkGetDeviceQueue(d.device, d.queue_family, 0, &d.queue);
	const VkFormatFeatureFlags ds = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
	d.stencil_with_depth16 = (format_features(d, VK_FORMAT_D16_UNORM_S8_UINT) & ds) != 0;
	d.stencil_with_depth32 = (format_features(d, VK_FORMAT_D32_SFLOAT_S8_UINT) & ds) != 0;
	return true;
}

// Tears down in reverse order of creation. The loader goes last because the destroy functions are
// reached through it. vkDestroyInstance is checked as well, since the instance can exist before
// its functions have been loaded.
void vulkan_device_internal::destroy_vulkan_device(VulkanDevice& d)
{
	if (d.device)
		d.api.vkDestroyDevice(d.device, nullptr);
	if (d.instance && d.api.vkDestroyInstance)
		d.api.vkDestroyInstance(d.instance, nullptr);
	unload_vulkan_loader(d.api);
	d = VulkanDevice{};
}

// The buffer is created first because its requirements are needed to choose a memory type; then
// the range is imported as memory and bound at offset 0. On failure whatever was made is released
// and `out` is left unchanged. Alignment of begin and end is the caller's duty and is not tested
// here.
bool import_host_range(const VulkanDevice& d, uintptr_t begin, uintptr_t end, HostImport& out)
{
	const VulkanApi& api = d.api;
	VkExternalMemoryBufferCreateInfo external{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO};
	external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
	VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	bci.pNext = &external;
	bci.size = end - begin;
	bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
	            VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
	            VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
	bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
	HostImport h;
	h.begin = begin;
	h.end = end;
	if (api.vkCreateBuffer(d.device, &bci, nullptr, &h.buffer) != VK_SUCCESS)
		return false;
	VkMemoryHostPointerPropertiesEXT host_props{VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT};
	VkMemoryRequirements req;
	api.vkGetBufferMemoryRequirements(d.device, h.buffer, &req);
	void* pointer = reinterpret_cast<void*>(begin);
	if (api.vkGetMemoryHostPointerPropertiesEXT(d.device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT,
	                                            pointer, &host_props) != VK_SUCCESS) {
		release_host_import(d, h);
		return false;
	}
	// A type must suit both the buffer and the host pointer. With masks 0b0110 and 0b1100 the
	// intersection is 0b0100, so type 2 is taken; an empty intersection ends in failure.
	uint32_t bits = req.memoryTypeBits & host_props.memoryTypeBits;
	int type = -1;
	for (uint32_t i = 0; i < d.memory.memoryTypeCount; ++i)
		if (bits & (1u << i)) {
			type = static_cast<int>(i);
			break;
		}
	if (type < 0) {
		release_host_import(d, h);
		return false;
	}
	VkImportMemoryHostPointerInfoEXT import{VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT};
	import.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
	import.pHostPointer = pointer;
	VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
	mai.pNext = &import;
	mai.allocationSize = end - begin;
	mai.memoryTypeIndex = static_cast<uint32_t>(type);
	if (api.vkAllocateMemory(d.device, &mai, nullptr, &h.memory) != VK_SUCCESS ||
	    api.vkBindBufferMemory(d.device, h.buffer, h.memory, 0) != VK_SUCCESS) {
		release_host_import(d, h);
		return false;
	}
	out = h;
	return true;
}

// Accepts a partly built import, as null handles are skipped. Freeing the memory object ends the
// import but leaves the process's own pages allocated. The device must have finished using the
// buffer by then.
void release_host_import(const VulkanDevice& d, HostImport& h)
{
	if (h.buffer)
		d.api.vkDestroyBuffer(d.device, h.buffer, nullptr);
	if (h.memory)
		d.api.vkFreeMemory(d.device, h.memory, nullptr);
	h = HostImport{};
}

// Prefers a device-local type but falls back to the first allowed type of another kind. With bits
// 0b101 and only type 2 device-local the result is 2; were neither local, it would be 0.
int find_device_memory_type(const VulkanDevice& d, uint32_t bits)
{
	for (uint32_t i = 0; i < d.memory.memoryTypeCount; ++i)
		if ((bits & (1u << i)) && (d.memory.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT))
			return static_cast<int>(i);
	for (uint32_t i = 0; i < d.memory.memoryTypeCount; ++i)
		if (bits & (1u << i))
			return static_cast<int>(i);
	return -1;
}

// An undefined format may not be queried, so it reports no features.
VkFormatFeatureFlags format_features(const VulkanDevice& d, VkFormat format)
{
	if (format == VK_FORMAT_UNDEFINED)
		return 0;
	VkFormatProperties p;
	d.api.vkGetPhysicalDeviceFormatProperties(d.physical, format, &p);
	return p.optimalTilingFeatures;
}

}  // namespace platform::gnm
