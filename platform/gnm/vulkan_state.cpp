#include "platform/gnm/vulkan_state.h"

#include <spirv-tools/libspirv.h>

#include <cstring>

namespace platform::gnm {

namespace vulkan_state_internal {

constexpr uint32_t SPIRV_MAGIC = 0x07230203;
constexpr uint32_t MAX_IDS = 1u << 20;
constexpr uint32_t OP_ENTRY_POINT = 15;
constexpr uint32_t OP_VARIABLE = 59;
constexpr uint32_t OP_DECORATE = 71;
constexpr uint32_t DECORATION_BUILT_IN = 11;
constexpr uint32_t DECORATION_LOCATION = 30;
constexpr uint32_t DECORATION_BINDING = 33;
constexpr uint32_t DECORATION_DESCRIPTOR_SET = 34;
constexpr uint32_t STORAGE_INPUT = 1;
constexpr uint32_t NONE = 0xFFFFFFFFu;

uint32_t execution_model(ShaderStage stage)
{
	switch (stage) {
	case SHADER_STAGE_VS: return 0;
	case SHADER_STAGE_PS: return 4;
	default: return 5;
	}
}

struct IdInfo {
	uint32_t binding = NONE;
	uint32_t set = NONE;
	uint32_t location = NONE;
	bool builtin = false;
};

// A module the driver is given must be valid: drivers compile what they get
// and are not made to survive broken programs.
bool valid_spirv(const uint32_t* code, uint32_t words)
{
	static spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_3);
	spv_diagnostic diagnostic = nullptr;
	spv_result_t r = spvValidateBinary(context, code, words, &diagnostic);
	spvDiagnosticDestroy(diagnostic);
	return r == SPV_SUCCESS;
}

}  // namespace vulkan_state_internal

using namespace vulkan_state_internal;

bool reflect_spirv(const uint32_t* code, uint32_t words, ShaderStage stage, VulkanShader& out)
{
	if (!code || words < 5 || code[0] != SPIRV_MAGIC || code[3] == 0 || code[3] > MAX_IDS)
		return false;
	uint32_t bound = code[3];
	SystemVector<IdInfo> ids(bound);
	SystemVector<uint32_t> inputs;
	SystemVector<uint32_t> resources;
	bool entry = false;
	for (uint32_t i = 5; i < words;) {
		uint32_t op = code[i] & 0xFFFF;
		uint32_t n = code[i] >> 16;
		if (n == 0 || n > words - i)
			return false;
		if (op == OP_ENTRY_POINT && n >= 3 && code[i + 1] == execution_model(stage))
			entry = true;
		if (op == OP_DECORATE && n >= 3 && code[i + 1] < bound) {
			IdInfo& id = ids[code[i + 1]];
			uint32_t value = n >= 4 ? code[i + 3] : 0;
			switch (code[i + 2]) {
			case DECORATION_BUILT_IN: id.builtin = true; break;
			case DECORATION_LOCATION: id.location = value; break;
			case DECORATION_BINDING: id.binding = value; break;
			case DECORATION_DESCRIPTOR_SET: id.set = value; break;
			default: break;
			}
		}
		if (op == OP_VARIABLE && n >= 4 && code[i + 2] < bound) {
			if (code[i + 3] == STORAGE_INPUT)
				inputs.push_back(code[i + 2]);
			else
				resources.push_back(code[i + 2]);
		}
		i += n;
	}
	if (!entry || !valid_spirv(code, words))
		return false;
	VulkanShader s;
	s.stage = stage;
	for (uint32_t id : resources) {
		const IdInfo& info = ids[id];
		if (info.binding == NONE && info.set == NONE)
			continue;
		if (info.set != 0 || info.binding >= 192)
			return false;
		s.bindings[info.binding / 64] |= 1ull << (info.binding % 64);
	}
	for (uint32_t id : inputs) {
		const IdInfo& info = ids[id];
		if (info.builtin || stage != SHADER_STAGE_VS)
			continue;
		if (info.location >= 16)
			return false;
		s.inputs |= 1ull << info.location;
	}
	s.module = out.module;
	s.hash = out.hash;
	s.size = out.size;
	out = s;
	return true;
}

void reset_bound_state(VulkanBoundState& s)
{
	memset(static_cast<void*>(&s), 0, sizeof(s));
	s.screen_scissor = VulkanRect{0, 0, 16384, 16384};
	for (VulkanRect& r : s.viewport_scissor)
		r = VulkanRect{0, 0, 16384, 16384};
	s.depth_control = DepthStencilControl::make(false, false, COMPARE_FUNC_ALWAYS, false);
	s.target_mask = 0xFFFFFFFFu;
	s.primitive_type = PRIMITIVE_TYPE_TRI_LIST;
	s.num_instances = 1;
	s.index_size = INDEX_SIZE_16;
}

}  // namespace platform::gnm
