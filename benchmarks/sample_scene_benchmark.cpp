// Time from an empty process to the first presented frame of the sample
// scene, drawn with Vulkan (lavapipe): the application boots over the scene's
// data, builds the world and draws and presents one frame. Beside it the floor
// that a program drawing with Vulkan itself pays for its first frame: an
// instance and a device on the same driver, an image of the same size cleared
// and waited for. (The executor keeps one Vulkan device per process, made by
// the first run; the floor makes its own every time.)

#include "application/application.h"
#include "application/application_options.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "platform/gnm/gpu.h"
#include "platform/gnm/vulkan_executor.h"
#include "tests/ps4/sample_scene_game.h"
#include "tools/datagen/game_data.h"

#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

using namespace kelvaron;
namespace gnm = platform::gnm;

namespace {

// Empty until build_data runs, so the scene benchmark, which reads its "loose" subdirectory,
// depends on that having happened first.
std::string data_directory;

void build_data()
{
	// mkdtemp overwrites the six X's in place, so this has to be a writable array and not a
	// pointer to a literal.
	char pattern[] = "/tmp/kv_sample_scene_benchmark_XXXXXX";
	data_directory = mkdtemp(pattern);
	std::vector<datagen::SourceFile> files = {
	    {"settings.ini", "boot_package = \"boot\"\nboot_script = \"boot\"\nrender_config = \"default\"\n" +
	                         sample_scene::renderer_settings("gnm_memory = { garlic_size = 64 onion_size = 32 }")},
	    {"boot.package", "lua boot\nphysics_properties global\n"},
	    {"global.physics_properties", ""},
	    {"boot.lua", "function update(dt) end\n"},
	};
	// The name given here matches render_config in settings.ini above; change the two together.
	for (datagen::SourceFile& f : datagen::scene_files("default"))
		files.push_back(f);
	std::string error;
	if (!datagen::build_game_data(files, data_directory + "/loose", "", error)) {
		fprintf(stderr, "%s\n", error.c_str());
		exit(1);
	}
}

// Each iteration boots and tears down a whole application. Only the first can include the making
// of the process's Vulkan device, so the reported mean over ten iterations spreads that cost.
void sample_scene_time_to_first_frame(benchmark::State& state)
{
	sample_scene::frames_to_draw = 1;
	const std::string dir = data_directory + "/loose";
	for (auto _ : state) {
		char error[512] = "";
		gnm::VulkanExecutor* executor = gnm::VulkanExecutor::create(error, sizeof(error));
		if (!executor) {
			// SkipWithError doesn't leave the loop by itself, hence the return.
			state.SkipWithError(error);
			return;
		}
		gnm::set_executor(executor);
		Vector<DynamicString> args(memory_globals::default_allocator());
		// The list holds dir's raw pointer, so dir must be a named string; the buffer of a
		// temporary built inside the braces would be gone before the loop body read it.
		for (const char* a : {"program", "-data-dir", dir.c_str(), "-bundle-dir", "", "-port", "0"})
			args.push_back(a);
		ApplicationOptions options(args);
		Application* app = memory_globals::default_allocator().make_new<Application>(options, &sample_scene::make_scene_game);
		app->init();
		app->update();
		// Both waits are inside the timed part, so the figure covers finishing the frame and not
		// just handing it over.
		app->render_interface()->wait_until_idle();
		gnm::wait_for_gpu_idle();
		// Teardown is left out of the time here, whereas the floor's figure includes destroying
		// its objects.
		state.PauseTiming();
		// Reverse order of creation: the application goes while its executor is still set, and the
		// executor is unset before it is destroyed, so the global never points at a dead one.
		memory_globals::default_allocator().make_delete(app);
		gnm::set_executor(nullptr);
		gnm::VulkanExecutor::destroy(executor);
		state.ResumeTiming();
	}
}

// Instance, the first processor device (lavapipe) or else the first device, a
// graphics queue, a colour image cleared on it and waited for; all destroyed.
bool vulkan_first_frame()
{
	// The braces set sType and zero every other member, pNext included; the structures below rely
	// on the same.
	VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
	app.apiVersion = VK_API_VERSION_1_3;
	VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
	ici.pApplicationInfo = &app;
	VkInstance instance;
	if (vkCreateInstance(&ici, nullptr, &instance) != VK_SUCCESS)
		return false;
	uint32_t n = 0;
	vkEnumeratePhysicalDevices(instance, &n, nullptr);
	std::vector<VkPhysicalDevice> devices(n);
	vkEnumeratePhysicalDevices(instance, &n, devices.data());
	// With no devices this stays null, the block below is skipped and the function returns false
	// after destroying the instance.
	VkPhysicalDevice physical = n ? devices[0] : VK_NULL_HANDLE;
	// There is no break, so the last processor device wins: for a list of GPU, CPU, the choice
	// starts as the GPU and ends as the CPU.
	for (VkPhysicalDevice d : devices) {
		VkPhysicalDeviceProperties p;
		vkGetPhysicalDeviceProperties(d, &p);
		if (p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU)
			physical = d;
	}
	bool ok = false;
	if (physical) {
		const float priority = 1.0f;
		VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
		qci.queueFamilyIndex = 0;
		qci.queueCount = 1;
		qci.pQueuePriorities = &priority;
		VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
		dci.queueCreateInfoCount = 1;
		dci.pQueueCreateInfos = &qci;
		VkDevice device;
		if (vkCreateDevice(physical, &dci, nullptr, &device) == VK_SUCCESS) {
			VkQueue queue;
			vkGetDeviceQueue(device, 0, 0, &queue);
			VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
			ii.imageType = VK_IMAGE_TYPE_2D;
			ii.format = VK_FORMAT_R8G8B8A8_UNORM;
			ii.extent = {uint32_t(sample_scene::SIZE), uint32_t(sample_scene::SIZE), 1};
			ii.mipLevels = 1;
			ii.arrayLayers = 1;
			ii.samples = VK_SAMPLE_COUNT_1_BIT;
			ii.tiling = VK_IMAGE_TILING_OPTIMAL;
			ii.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
			VkImage image;
			vkCreateImage(device, &ii, nullptr, &image);
			VkMemoryRequirements req;
			vkGetImageMemoryRequirements(device, image, &req);
			VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
			mai.allocationSize = req.size;
			// Takes the lowest memory type the image allows: bits 0b0110 give index 1. The image
			// is never mapped, so host visibility doesn't matter.
			mai.memoryTypeIndex = static_cast<uint32_t>(__builtin_ctz(req.memoryTypeBits));
			VkDeviceMemory memory;
			vkAllocateMemory(device, &mai, nullptr, &memory);
			vkBindImageMemory(device, image, memory, 0);
			VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
			VkCommandPool pool;
			vkCreateCommandPool(device, &pci, nullptr, &pool);
			VkCommandBufferAllocateInfo cai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
			cai.commandPool = pool;
			cai.commandBufferCount = 1;
			VkCommandBuffer cb;
			vkAllocateCommandBuffers(device, &cai, &cb);
			VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
			vkBeginCommandBuffer(cb, &begin);
			// The zeroed oldLayout is VK_IMAGE_LAYOUT_UNDEFINED, which lets the driver discard the
			// contents; that is fine because the clear overwrites the whole image.
			VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
			barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
			barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
			barrier.image = image;
			barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
			vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
			                     nullptr, 1, &barrier);
			VkClearColorValue black{};
			vkCmdClearColorImage(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &barrier.subresourceRange);
			vkEndCommandBuffer(cb);
			VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
			si.commandBufferCount = 1;
			si.pCommandBuffers = &cb;
			// Waiting for the queue replaces a fence, and must precede the destruction below,
			// since objects in use by the GPU may not be destroyed.
			ok = vkQueueSubmit(queue, 1, &si, VK_NULL_HANDLE) == VK_SUCCESS && vkQueueWaitIdle(queue) == VK_SUCCESS;
			// Destroying the pool also frees its command buffer.
			vkDestroyCommandPool(device, pool, nullptr);
			vkDestroyImage(device, image, nullptr);
			vkFreeMemory(device, memory, nullptr);
			vkDestroyDevice(device, nullptr);
		}
	}
	vkDestroyInstance(instance, nullptr);
	return ok;
}

void vulkan_first_frame_floor(benchmark::State& state)
{
	for (auto _ : state) {
		if (!vulkan_first_frame()) {
			state.SkipWithError("no Vulkan device");
			return;
		}
	}
}

void print(const bench::RatioReporter& r)
{
	// Google Benchmark appends "/iterations:10" to the name when Iterations(10) is set, so these
	// strings must follow any change to the registrations below.
	const std::string ours = "sample_scene_time_to_first_frame/iterations:10";
	const std::string floor = "vulkan_first_frame_floor/iterations:10";
	fprintf(stderr,
	        "start to first frame of the sample scene %.1f ms, a bare Vulkan first frame %.1f ms: time, ours / bare %.2f\n",
	        r.time(ours), r.time(floor), r.ratio(ours, floor));
}

}  // namespace

// The unit matches the "ms" that print writes.
BENCHMARK(sample_scene_time_to_first_frame)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(vulkan_first_frame_floor)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv)
{
	// build_data is passed uncalled; data_directory is still empty at this point.
	return bench::run_booting_the_application(argc, argv, build_data, data_directory, print);
}
