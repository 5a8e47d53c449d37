/*
 * Reads a SPIR-V module to learn which resources and vertex inputs a shader uses, and sets the
 * default drawing state. reflect_spirv walks the instructions once, collecting decorations and
 * types per id, and then has the module validated. Only after that does it resolve each resource
 * variable to a binding, because decorations come before the ids they describe. Binding numbers
 * encode stage, slot kind and index; binding_slot decodes them, and a variable whose type does not
 * suit its slot fails the whole shader.
 */
#include "platform/gnm/vulkan_state.h"

#include <spirv-tools/libspirv.h>

#include <cstring>

namespace platform::gnm {

namespace vulkan_state_internal {

constexpr uint32_t SPIRV_MAGIC = 0x07230203;
// Caps the id table, whose size comes from the module's own header, so a bad header cannot ask for
// a huge allocation.
constexpr uint32_t MAX_IDS = 1u << 20;
constexpr uint32_t OP_ENTRY_POINT = 15;
constexpr uint32_t OP_TYPE_IMAGE = 25;
constexpr uint32_t OP_TYPE_SAMPLER = 26;
constexpr uint32_t OP_TYPE_SAMPLED_IMAGE = 27;
constexpr uint32_t OP_TYPE_ARRAY = 28;
constexpr uint32_t OP_TYPE_RUNTIME_ARRAY = 29;
constexpr uint32_t OP_TYPE_STRUCT = 30;
constexpr uint32_t OP_TYPE_POINTER = 32;
constexpr uint32_t OP_VARIABLE = 59;
constexpr uint32_t OP_DECORATE = 71;
constexpr uint32_t DECORATION_BLOCK = 2;
constexpr uint32_t DECORATION_BUFFER_BLOCK = 3;
constexpr uint32_t DECORATION_BUILT_IN = 11;
constexpr uint32_t DECORATION_LOCATION = 30;
constexpr uint32_t DECORATION_BINDING = 33;
constexpr uint32_t DECORATION_DESCRIPTOR_SET = 34;
constexpr uint32_t STORAGE_UNIFORM_CONSTANT = 0;
constexpr uint32_t STORAGE_INPUT = 1;
constexpr uint32_t STORAGE_UNIFORM = 2;
constexpr uint32_t STORAGE_OUTPUT = 3;
constexpr uint32_t STORAGE_PUSH_CONSTANT = 9;
constexpr uint32_t STORAGE_STORAGE_BUFFER = 12;
// Marks a decoration that was not seen. Zero would not do, as it is a valid binding, set and
// location.
constexpr uint32_t NONE = 0xFFFFFFFFu;

// Gives SPIR-V's numbers: 0 is Vertex, 4 Fragment and 5 GLCompute. Any stage other than VS and PS
// is looked up as compute.
uint32_t execution_model(ShaderStage stage)
{
	switch (stage) {
	case SHADER_STAGE_VS: return 0;
	case SHADER_STAGE_PS: return 4;
	default: return 5;
	}
}

// What one id is, as far as the bindings need: decorations of variables and
// structs, and the types variables point at.
struct IdInfo {
	uint32_t binding = NONE;
	uint32_t set = NONE;
	uint32_t location = NONE;
	bool builtin = false;
	bool block = false;
	bool buffer_block = false;
	uint32_t op = 0;  // the type's opcode, for type ids
	// The words after the result id. For an image they are sampled type, dimension, depth,
	// arrayed, multisampled and sampled; for a pointer, a is the storage class and b the type
	// pointed at. Further operands, such as those of long structs, are not kept.
	uint32_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;  // its operands, as the opcode has them
};

// The view type of an image type, or 0xFF for one we do not bind.
uint8_t view_type(const IdInfo& image)
{
	uint32_t dim = image.b, arrayed = image.d, ms = image.e;
	if (ms)
		return 0xFF;
	switch (dim) {
	case 1: return arrayed ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
	case 2: return arrayed ? 0xFF : VK_IMAGE_VIEW_TYPE_3D;
	case 3: return arrayed ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
	default: return 0xFF;  // 1D, rectangles, buffers and subpass inputs
	}
}

// The binding a resource variable of storage class `storage` pointing at
// `type` makes; kind NONE for one outside our scheme.
ShaderBinding binding_of(const SystemVector<IdInfo>& ids, uint32_t storage, uint32_t type)
{
	// Anything unmatched keeps the default kind, which fits no slot. Arrays of resources and
	// combined image samplers are turned down that way.
	ShaderBinding b;
	if (type >= ids.size())
		return b;
	const IdInfo& t = ids[type];
	if (storage == STORAGE_UNIFORM && t.op == OP_TYPE_STRUCT) {
		// In the Uniform storage class the decoration decides: BufferBlock is the older way to
		// declare a storage buffer, and Block marks a uniform buffer.
		b.kind = t.buffer_block ? BINDING_STORAGE_BUFFER : (t.block ? BINDING_UNIFORM_BUFFER : BINDING_NONE);
	} else if (storage == STORAGE_STORAGE_BUFFER && t.op == OP_TYPE_STRUCT) {
		b.kind = BINDING_STORAGE_BUFFER;
	} else if (storage == STORAGE_UNIFORM_CONSTANT && t.op == OP_TYPE_SAMPLER) {
		b.kind = BINDING_SAMPLER;
	} else if (storage == STORAGE_UNIFORM_CONSTANT && t.op == OP_TYPE_IMAGE) {
		uint8_t v = view_type(t);
		// Sampled 1: read through samplers; 2: read and written as storage.
		if (v != 0xFF && (t.f == 1 || t.f == 2)) {
			b.kind = t.f == 1 ? BINDING_SAMPLED_IMAGE : BINDING_STORAGE_IMAGE;
			b.view_type = v;
		}
	}
	return b;
}

// A read-only resource may be an image or a buffer, so two kinds fit RESOURCE, and likewise
// READ_WRITE. BINDING_NONE fits nothing, which is how reflect_spirv rejects unsupported types.
bool kind_fits(BindingSlot::Kind slot, BindingKind kind)
{
	switch (slot) {
	case BindingSlot::CONSTANT_BUFFER: return kind == BINDING_UNIFORM_BUFFER;
	case BindingSlot::RESOURCE: return kind == BINDING_SAMPLED_IMAGE || kind == BINDING_STORAGE_BUFFER;
	case BindingSlot::SAMPLER: return kind == BINDING_SAMPLER;
	case BindingSlot::READ_WRITE: return kind == BINDING_STORAGE_IMAGE || kind == BINDING_STORAGE_BUFFER;
	}
	return false;
}

}  // namespace vulkan_state_internal

using namespace vulkan_state_internal;

bool valid_spirv(const uint32_t* code, uint32_t words)
{
	// Created at the first call and shared by later ones. Modules are held to the Vulkan 1.3
	// rules, and the diagnostic text is freed unread.
	static spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_3);
	spv_diagnostic diagnostic = nullptr;
	spv_result_t r = spvValidateBinary(context, code, words, &diagnostic);
	spvDiagnosticDestroy(diagnostic);
	return r == SPV_SUCCESS;
}

bool binding_slot(uint32_t binding, BindingSlot* out)
{
	// Below RW_BINDING_BASE each stage has 64 numbers: 16 constant buffers, 32 resources and 16
	// samplers. Binding 20 is resource 4 of stage 0, and binding 50 its sampler 2. From the base
	// on, each stage has 32 read-write slots, so base + 37 is slot 5 of stage 1.
	if (binding >= MAX_BINDINGS)
		return false;
	if (binding >= RW_BINDING_BASE) {
		uint32_t local = binding - RW_BINDING_BASE;
		*out = BindingSlot{static_cast<ShaderStage>(local / 32), BindingSlot::READ_WRITE, local % 32};
		return true;
	}
	uint32_t local = binding % 64;
	ShaderStage stage = static_cast<ShaderStage>(binding / 64);
	if (local < 16)
		*out = BindingSlot{stage, BindingSlot::CONSTANT_BUFFER, local};
	else if (local < 48)
		*out = BindingSlot{stage, BindingSlot::RESOURCE, local - 16};
	else
		*out = BindingSlot{stage, BindingSlot::SAMPLER, local - 48};
	return true;
}

// Fills out only on success; a false return leaves it as it was. The walk runs before the
// validator, so it checks lengths and ids itself.
bool reflect_spirv(const uint32_t* code, uint32_t words, ShaderStage stage, VulkanShader& out)
{
	// The header is five words, with the magic number first and the id bound in word 3. Ids are
	// below the bound, so it sizes the table.
	if (!code || words < 5 || code[0] != SPIRV_MAGIC || code[3] == 0 || code[3] > MAX_IDS)
		return false;
	uint32_t bound = code[3];
	SystemVector<IdInfo> ids(bound);
	SystemVector<uint32_t> inputs;
	SystemVector<uint32_t> resources;  // variable ids, then their pointer types
	bool entry = false;
	for (uint32_t i = 5; i < words;) {
		// An instruction's first word has the opcode in its low half and the word count in its
		// high half.
		uint32_t op = code[i] & 0xFFFF;
		uint32_t n = code[i] >> 16;
		// A count of 0 would loop forever, and one larger than the words left would read past the
		// end.
		if (n == 0 || n > words - i)
			return false;
		const uint32_t* w = code + i;
		if (op == OP_ENTRY_POINT && n >= 3 && w[1] == execution_model(stage))
			entry = true;
		if (op == OP_DECORATE && n >= 3 && w[1] < bound) {
			IdInfo& id = ids[w[1]];
			uint32_t value = n >= 4 ? w[3] : 0;
			switch (w[2]) {
			case DECORATION_BLOCK: id.block = true; break;
			case DECORATION_BUFFER_BLOCK: id.buffer_block = true; break;
			case DECORATION_BUILT_IN: id.builtin = true; break;
			case DECORATION_LOCATION: id.location = value; break;
			case DECORATION_BINDING: id.binding = value; break;
			case DECORATION_DESCRIPTOR_SET: id.set = value; break;
			default: break;
			}
		}
		if ((op == OP_TYPE_IMAGE || op == OP_TYPE_SAMPLER || op == OP_TYPE_SAMPLED_IMAGE || op == OP_TYPE_ARRAY ||
		     op == OP_TYPE_RUNTIME_ARRAY || op == OP_TYPE_STRUCT || op == OP_TYPE_POINTER) &&
		    n >= 2 && w[1] < bound) {
			IdInfo& id = ids[w[1]];
			id.op = op;
			uint32_t* operands[] = {&id.a, &id.b, &id.c, &id.d, &id.e, &id.f};
			// Stops at the instruction's end or after six operands, whichever comes first.
			for (uint32_t k = 0; k < 6 && 2 + k < n; ++k)
				*operands[k] = w[2 + k];
		}
		// Word 1 is the pointer type, word 2 the variable's id and word 3 its storage class.
		// Outputs are ignored, and the rest are sorted out once the types are known.
		if (op == OP_VARIABLE && n >= 4 && w[2] < bound) {
			if (w[3] == STORAGE_INPUT)
				inputs.push_back(w[2]);
			else if (w[3] != STORAGE_OUTPUT)
				resources.push_back(w[2]), resources.push_back(w[1]);
		}
		i += n;
	}
	if (!entry || !valid_spirv(code, words))
		return false;
	VulkanShader s;
	s.stage = stage;
	for (size_t k = 0; k + 1 < resources.size(); k += 2) {
		uint32_t id = resources[k], pointer = resources[k + 1];
		const IdInfo& info = ids[id];
		if (pointer >= bound || ids[pointer].op != OP_TYPE_POINTER)
			return false;
		uint32_t storage = ids[pointer].a, type = ids[pointer].b;
		if (storage == STORAGE_PUSH_CONSTANT)
			return false;
		// Skips only variables with neither decoration. One with a binding but no set goes on and
		// is refused below, since its set is not 0.
		if (info.binding == NONE && info.set == NONE)
			continue;  // private and workgroup variables
		BindingSlot slot;
		// A shader may use only the binding range of its own stage, so the stages of a draw cannot
		// claim the same number.
		if (info.set != 0 || !binding_slot(info.binding, &slot) || slot.stage != stage)
			return false;
		ShaderBinding b = binding_of(ids, storage, type);
		if (!kind_fits(slot.kind, b.kind))
			return false;
		s.bindings[info.binding] = b;
	}
	// Lists the bindings in use in ascending order, so users of the result need not scan the whole
	// table.
	for (uint32_t b = 0; b < MAX_BINDINGS; ++b)
		if (s.bindings[b].kind != BINDING_NONE)
			s.used[s.n_used++] = static_cast<uint16_t>(b);
	for (uint32_t id : inputs) {
		const IdInfo& info = ids[id];
		if (info.builtin || stage != SHADER_STAGE_VS)
			continue;
		// An input without a location still holds NONE, which is above 16, so it is refused here
		// as well.
		if (info.location >= 16)
			return false;
		// One bit per location: inputs at 0 and 2 give 5.
		s.inputs |= 1ull << info.location;
	}
	// These three belong to the caller and are carried over, since the assignment below replaces
	// the whole struct.
	s.module = out.module;
	s.hash = out.hash;
	s.size = out.size;
	out = s;
	return true;
}

void reset_bound_state(VulkanBoundState& s)
{
	// Fields not set below start as zero. Clearing raw bytes means the struct must not hold
	// members that own memory.
	memset(static_cast<void*>(&s), 0, sizeof(s));
	s.screen_scissor = VulkanRect{0, 0, 16384, 16384};
	for (VulkanRect& r : s.viewport_scissor)
		r = VulkanRect{0, 0, 16384, 16384};
	s.depth_control = DepthStencilControl::make(false, false, COMPARE_FUNC_ALWAYS, false);
	s.stencil_front = s.stencil_back = StencilControl::make(COMPARE_FUNC_ALWAYS, 0, 0xFF, 0xFF);
	s.depth_bounds[0] = 0.0f;
	s.depth_bounds[1] = 1.0f;
	s.depth_clear_value = 1.0f;
	s.target_mask = 0xFFFFFFFFu;
	s.primitive_type = PRIMITIVE_TYPE_TRI_LIST;
	// Zero instances would draw nothing, so the cleared value is not a usable default here.
	s.num_instances = 1;
	s.index_size = INDEX_SIZE_16;
}

}  // namespace platform::gnm
