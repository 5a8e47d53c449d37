#pragma once
// Writers of shader libraries and shader library groups (version 53),
// little-endian: the engine shaders' records, the templates, then the GPU
// part: binaries (SPIR-V), their headers and the fixed-function state blocks,
// and one GPU record per shader saying which program runs in which stage of
// each pass and how its resources bind.

#include "tools/datagen/bytes.h"
#include "tools/datagen/shader_records.h"

#include <array>
#include <vector>

namespace datagen {

constexpr uint32_t SHADER_LIBRARY_VERSION = 53;
constexpr uint32_t GNM_NONE = 0xFFFFFFFFu;

// The GPU's stages (in headers) and the passes' program slots.
constexpr uint32_t GPU_STAGE_VS = 0;
constexpr uint32_t GPU_STAGE_PS = 1;
constexpr uint32_t GPU_STAGE_CS = 2;
constexpr uint32_t PROGRAM_VS = 0;
constexpr uint32_t PROGRAM_PS = 4;
constexpr uint32_t PROGRAM_CS = 5;

struct BlobRecord {
	uint64_t hash = 0;
	Bytes bytes;
};

struct GnmProgramRecord {
	uint32_t bytecode = GNM_NONE;
	std::vector<std::array<uint32_t, 2>> samplers;   // {state block, bind point}
	std::vector<std::array<uint32_t, 3>> cbuffers;   // {reflection entry, size, bind point}
	std::vector<std::array<uint32_t, 3>> resources;  // {name, reflection entry, bind point}
	std::vector<std::array<uint32_t, 3>> uavs;
	std::array<uint8_t, 64> semantic_indirection;    // 255: not read
	std::vector<uint32_t> slot_table;
	GnmProgramRecord() { semantic_indirection.fill(255); }
};

struct GnmPassRecord {
	uint32_t rasterizer = GNM_NONE;
	uint32_t depth_stencil = GNM_NONE;
	uint32_t blend = GNM_NONE;
	std::vector<GnmProgramRecord> programs = std::vector<GnmProgramRecord>(6);
};

struct GnmShaderRecord {
	std::vector<GnmPassRecord> passes;
};

struct ShaderLibraryRecord {
	uint32_t version = SHADER_LIBRARY_VERSION;
	std::vector<ShaderDataRecord> shaders;
	std::vector<ShaderTemplateRecord> templates;
	std::vector<BlobRecord> binaries;
	std::vector<BlobRecord> headers;
	std::vector<BlobRecord> state_blocks;
	std::vector<GnmShaderRecord> gnm;  // one per shader, in order
};

// The header of a program of `code_size` bytes: stage, size, vertex inputs,
// the program address unpatched (all ones), a reserved word.
Bytes shader_header(uint32_t gpu_stage, uint32_t code_size, uint32_t vertex_inputs);
// Adds the program's binary and header; returns its index.
uint32_t add_program(ShaderLibraryRecord& library, uint32_t gpu_stage, const uint32_t* words, size_t bytes,
                     uint32_t vertex_inputs);
// Adds a state block; returns its index. The hash is the FNV-1a hash of the bytes.
uint32_t add_state_block(ShaderLibraryRecord& library, const Bytes& block);

// State blocks of the sizes the GPU records use (32, 36, 88 and 16 bytes).
Bytes rasterizer_state_block(uint32_t primitive_setup);
Bytes depth_stencil_state_block(uint32_t depth_stencil_control);
Bytes blend_state_block(uint32_t blend_control0, uint32_t write_mask);
// A sampler's words: magnification filter (bits 8-15 the anisotropy ratio),
// minification filter, mip filter, then address modes with the depth compare
// and border colour in their upper bits (platform/gnm/render_state.h).
Bytes sampler_state_block(uint32_t filter, uint32_t wrap, uint32_t mip_filter = 0);

uint64_t fnv1a_64(const Bytes& bytes);

Bytes gnm_shader_record(const GnmShaderRecord& record);
// The GPU part alone: binaries, headers, state blocks, then a u32 count and the GPU records.
Bytes gnm_device_data(const ShaderLibraryRecord& library);
Bytes shader_library(const ShaderLibraryRecord& library);
// version, u32 count, u64 library names.
Bytes shader_library_group(const std::vector<uint64_t>& libraries, uint32_t version = SHADER_LIBRARY_VERSION);

}  // namespace datagen
