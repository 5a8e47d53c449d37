/*
 * Appends the sections one by one behind a zeroed header and writes each offset, count or size
 * back into that header when it is known. Section offsets count from the start of the buffer,
 * while a condition's offset counts from the start of the condition strings.
 */
#include "tools/datagen/shader_resource_writer.h"

namespace datagen {

namespace shader_resource_writer_internal {

// Adds nothing when already aligned; 61 bytes on 4 get three zeros. The alignment must not be 0.
void align_to(Bytes& out, size_t alignment)
{
	while (out.size() % alignment != 0)
		out.push_back(0);
}

uint32_t here(const Bytes& out) { return static_cast<uint32_t>(out.size()); }

}  // namespace shader_resource_writer_internal

using namespace shader_resource_writer_internal;

// Replaces bytes without growing the buffer, so offset + 4 must lie within it; the header is
// therefore allocated in full before the first patch.
void patch_u32(Bytes& bytes, uint32_t offset, uint32_t value)
{
	for (int i = 0; i < 4; ++i)
		bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

Bytes shader_resource_file(const ShaderFileRecord& r)
{
	Bytes out(SHADER_RESOURCE_HEADER_SIZE, 0);
	patch_u32(out, SR_VERSION, r.version);
	patch_u32(out, SR_NAME, r.shader_template.name);

	// Conditions are laid out after the contexts; their offsets are known once
	// every context is written, so the strings are gathered first.
	Bytes conditions;
	patch_u32(out, SR_CONTEXTS_OFFSET, here(out));
	patch_u32(out, SR_NUM_CONTEXTS, static_cast<uint32_t>(r.shader_template.contexts.size()));
	for (const ShaderTemplateContextRecord& c : r.shader_template.contexts) {
		put_u32(out, c.name);
		put_u32(out, static_cast<uint32_t>(c.shaders.size()));
		for (const ShaderTemplateEntryRecord& e : c.shaders) {
			put_u32(out, e.shader);
			if (e.condition.empty()) {
				// Offset 0 belongs to the first string, so a missing condition needs a value of
				// its own.
				put_u32(out, SHADER_NO_CONDITION);
			} else {
				// Taken before the string is appended. After a first condition of five characters
				// and its terminator, the next one starts at 6.
				put_u32(out, here(conditions));
				put_bytes(conditions, e.condition.data(), e.condition.size());
				conditions.push_back(0);
			}
		}
	}
	patch_u32(out, SR_CONDITIONS_OFFSET, here(out));
	put_bytes(out, conditions);

	align_to(out, 4);
	patch_u32(out, SR_DEFAULT_BLOCK_OFFSET, here(out));
	put_bytes(out, r.default_block);

	align_to(out, 8);
	patch_u32(out, SR_RENDER_CONFIGS_OFFSET, here(out));
	patch_u32(out, SR_NUM_RENDER_CONFIGS, static_cast<uint32_t>(r.render_configs.size()));
	for (uint64_t id : r.render_configs)
		put_u64(out, id);

	// Taken before the count is written, so both the offset and the size below include the count.
	const uint32_t shaders_at = here(out);
	put_u32(out, static_cast<uint32_t>(r.library.shaders.size()));
	for (const ShaderDataRecord& s : r.library.shaders)
		put_bytes(out, shader_data_record(s));
	patch_u32(out, SR_SHADER_DATA_OFFSET, shaders_at);
	patch_u32(out, SR_SHADER_DATA_SIZE, here(out) - shaders_at);

	// No alignment here: passes of 9 bytes in the shader records can leave this stream at any byte
	// offset.
	const uint32_t device_at = here(out);
	put_bytes(out, gnm_device_data(r.library));
	patch_u32(out, SR_DEVICE_DATA_OFFSET, device_at);
	patch_u32(out, SR_DEVICE_DATA_SIZE, here(out) - device_at);
	return out;
}

}  // namespace datagen
