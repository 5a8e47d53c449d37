#pragma once
// The GPU side of compiled shaders: libraries of programs (SPIR-V binaries
// with their headers) and fixed-function state blocks, the per-shader record
// of which program runs in which stage of each pass and how its resources
// bind, and the GNMShader a Shader render resource becomes on the GPU.

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/allocator.h"
#include "foundation/collection/id_string.h"

#include <cstdint>

namespace kelvaron {

class InputArchive;
struct ShaderData;

struct GNMBlob {
	char* data = nullptr;
	uint32_t size = 0;
	uint64_t hash = 0;  // computed offline; translation compares hashes to skip binds
};

// Sizes of the state blocks, by kind.
constexpr uint32_t RASTERIZER_STATE_BLOCK_SIZE = 32;
constexpr uint32_t DEPTH_STENCIL_STATE_BLOCK_SIZE = 36;
constexpr uint32_t BLEND_STATE_BLOCK_SIZE = 88;
constexpr uint32_t SAMPLER_STATE_BLOCK_SIZE = 16;

struct RasterizerStateBlock {
	uint32_t primitive_setup;
	struct PolygonOffset {
		float clamp, scale_front, front, scale_back, back;
		uint32_t z_format;
		// Flags of one byte each, 0 or 1 (the library's check refuses others).
		uint8_t front_enabled, back_enabled;
		uint8_t padding[2];
	} polygon_offset;
};
static_assert(sizeof(RasterizerStateBlock) == RASTERIZER_STATE_BLOCK_SIZE);

struct DepthStencilStateBlock {
	enum Flags : uint32_t { HTILE_STENCIL_0 = 1, HTILE_STENCIL_1 = 2, STENCIL_OP = 4, FRONT_STENCIL = 8, BACK_STENCIL = 16, DBT = 32 };
	uint32_t depth_stencil_control;
	uint32_t htile_stencil0_control;
	uint32_t htile_stencil1_control;
	uint32_t front_stencil_control;
	uint32_t back_stencil_control;
	uint32_t stencil_op_control;
	float dbt_min, dbt_max;
	uint32_t state_flags;
};
static_assert(sizeof(DepthStencilStateBlock) == DEPTH_STENCIL_STATE_BLOCK_SIZE);

struct BlendStateBlock {
	struct AlphaToCoverage {
		uint32_t enable, pixel_offset00, pixel_offset01, pixel_offset10, pixel_offset11, round;
	} alpha_to_coverage;
	uint32_t write_mask;
	uint32_t n_blend_control;
	uint32_t blend_control[8];
	float blend_color[4];
	uint32_t srgb;
	// 0 or 1 (the library's check refuses others).
	uint8_t independent_blend;
	uint8_t padding[3];
};
static_assert(sizeof(BlendStateBlock) == BLEND_STATE_BLOCK_SIZE);

class GNMShaderLibrary {
public:
	GNMShaderLibrary(Allocator& onion, Allocator& garlic);
	~GNMShaderLibrary();
	// Binaries (garlic, 256-aligned), headers and state blocks (onion, 4-aligned).
	void serialize(InputArchive& a);
	// Null when the library is sound, else what is wrong: every header must
	// describe its binary, every binary be whole SPIR-V words, every flag of a
	// state block be 0 or 1.
	const char* check() const;

	Allocator& onion_allocator;
	Allocator& garlic_allocator;
	Vector<GNMBlob> shader_binaries;
	Vector<GNMBlob> shader_headers;
	Vector<GNMBlob> state_blocks;

	GNMShaderLibrary(const GNMShaderLibrary&) = delete;
	GNMShaderLibrary& operator=(const GNMShaderLibrary&) = delete;
};

// A u32 count (checked against the bytes left), then each blob. Blobs of the
// vector keep their memory when they are read again with the same size.
void serialize_blobs(InputArchive& ar, Vector<GNMBlob>& blobs, Allocator& allocator, uint32_t alignment);
// u64 hash, u32 size, the bytes. A blob read with a new size gives its old
// memory back before it takes new memory.
void serialize_blob(InputArchive& ar, GNMBlob& blob, Allocator& allocator, uint32_t alignment);
// Gives every blob's memory back and empties the vector.
void free_blobs(Vector<GNMBlob>& blobs, Allocator& allocator);

struct GNMShaderPassData {
	enum Stages : uint32_t { VS = 0, HS = 1, LS = 2, GS = 3, PS = 4, CS = 5, NUM_STAGES = 6 };
	static constexpr uint32_t NONE = 0xFFFFFFFFu;
	static constexpr uint32_t NUM_SLOTS_PER_CHANNEL = 8;

	struct ConstantBufferBindInfo {
		void serialize(InputArchive& a);
		uint32_t cb_index;
		uint32_t cb_size;
		uint32_t bind_point;
	};
	struct ResourceBindInfo {
		void serialize(InputArchive& a);
		IdString32 resource_name;
		uint32_t resource_index;
		uint32_t bind_point;
	};
	struct Sampler {
		void serialize(InputArchive& a);
		uint32_t handle;
		uint32_t bind_point;
	};
	struct ShaderProgram {
		explicit ShaderProgram(Allocator& a)
		    : cb_bind_infos(a), resource_bind_infos(a), uav_bind_infos(a), sampler_states(a), resource_slot_table(a)
		{
		}
		void serialize(InputArchive& a);

		uint32_t bytecode = NONE;
		Array<ConstantBufferBindInfo> cb_bind_infos;
		Array<ResourceBindInfo> resource_bind_infos;
		Array<ResourceBindInfo> uav_bind_infos;
		Array<Sampler> sampler_states;
		uint8_t semantic_indirection[64] = {};
		Array<uint32_t> resource_slot_table;
	};

	explicit GNMShaderPassData(Allocator& a) : shader_stages(a) {}
	void serialize(InputArchive& a);

	Vector<ShaderProgram> shader_stages;
	uint32_t rasterizer_states = NONE;
	uint32_t depth_stencil_states = NONE;
	uint32_t blend_states = NONE;
};

struct GNMShaderData {
	explicit GNMShaderData(Allocator& a) : passes(a) {}
	void serialize(InputArchive& a);

	Vector<GNMShaderPassData> passes;
	GNMShaderLibrary* library = nullptr;  // set when attached to its library
};

namespace gnm_shader_data {
// Null when every index of the record holds against its library and its
// engine shader, else what is wrong: six programs per pass, binaries, state
// blocks of the right kind and size, samplers, reflection entries of constant
// buffers and resources, one pass per pass of the shader.
const char* check(const GNMShaderData& data, const GNMShaderLibrary& library, const ShaderData& shader);
}  // namespace gnm_shader_data

struct GNMShaderPass {
	GNMShaderPass();
	const GNMShaderLibrary* lib_data;
	const GNMShaderPassData* pass_data;
	GNMBlob* rasterizer_states;
	GNMBlob* depth_stencil_states;
	GNMBlob* blend_states;
	void* shaders[GNMShaderPassData::NUM_STAGES];  // patched headers, or null
	uint64_t shader_hash[GNMShaderPassData::NUM_STAGES];
	uint32_t shader_modifier;
	void* fetch_shader;
	IdString32 shader_name[GNMShaderPassData::NUM_STAGES];

	void* vs_shader() const { return shaders[GNMShaderPassData::VS]; }
	void* ps_shader() const { return shaders[GNMShaderPassData::PS]; }
	void* cs_shader() const { return shaders[GNMShaderPassData::CS]; }
};

// The GPU object of a Shader render resource.
struct GNMShader {
	explicit GNMShader(Allocator& a) : passes(a), sort_mode(0) {}
	Vector<GNMShaderPass> passes;
	uint32_t sort_mode;  // ShaderData::IMMEDIATE or DEFERRED
};

namespace gnm_resources {
// A shader whose data has no GPU record (device_data null) gets no passes.
void initialize_shader(GNMShader* shader, const ShaderData& sd, Allocator& garlic_allocator);
// Frees what initialize_shader allocated; the caller deletes the shader.
void delete_shader(GNMShader* shader, Allocator& allocator);
}  // namespace gnm_resources

}  // namespace kelvaron
