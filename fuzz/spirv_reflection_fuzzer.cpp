// Shader programs from data: the words a shader binary holds, read by the
// Vulkan executor's reflection for each stage before any driver sees them.
// Whatever it accepts names only bindings of our scheme, each of the kind its
// number stands for, and vertex inputs below 16; the list of bindings read
// holds each of them once, in order. A pixel program it accepts either takes
// the added depth bounds test, staying valid, or is refused with a reason.
// Seeds are the data writer's own shader programs of each stage.

#include "fuzz/fuzz_support.h"
#include "platform/gnm/vulkan_state.h"
#include "spirv/gui_frag.h"
#include "spirv/index_values_comp.h"
#include "spirv/scene_light_frag.h"
#include "spirv/scene_mesh_frag.h"
#include "spirv/scene_mesh_vert.h"
#include "spirv/terrain_patch_vert.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace platform::gnm;

namespace {

template <size_t N>
std::vector<uint8_t> program(const uint32_t (&words)[N])
{
	const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words);
	return std::vector<uint8_t>(bytes, bytes + sizeof(words));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	kelvaron::fuzz::write_seeds(*argc, *argv,
	                            {
	                                program(kv_spirv_scene_mesh_vert),
	                                program(kv_spirv_terrain_patch_vert),
	                                program(kv_spirv_scene_mesh_frag),
	                                program(kv_spirv_scene_light_frag),
	                                program(kv_spirv_gui_frag),
	                                program(kv_spirv_index_values_comp),
	                            });
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::vector<uint32_t> words(size / 4);
	if (!words.empty())
		memcpy(words.data(), data, words.size() * 4);
	static VulkanShader shader;
	for (ShaderStage stage : {SHADER_STAGE_VS, SHADER_STAGE_PS, SHADER_STAGE_CS}) {
		shader = VulkanShader{};
		if (!reflect_spirv(words.data(), uint32_t(words.size()), stage, shader))
			continue;
		if (stage != SHADER_STAGE_VS && shader.inputs)
			abort();
		uint32_t used = 0;
		for (uint32_t b = 0; b < MAX_BINDINGS; ++b) {
			if (shader.bindings[b].kind == BINDING_NONE)
				continue;
			BindingSlot slot;
			if (!binding_slot(b, &slot) || slot.stage != stage)
				abort();
			// The list draws walk holds every binding, in order.
			if (used >= shader.n_used || shader.used[used++] != b)
				abort();
		}
		if (used != shader.n_used)
			abort();
		if (stage == SHADER_STAGE_PS) {
			static platform::SystemVector<uint32_t> with_test;
			const char* why = add_depth_bounds_test(words.data(), uint32_t(words.size()), with_test);
			if (!why && !valid_spirv(with_test.data(), uint32_t(with_test.size())))
				abort();
		}
	}
	return 0;
}
