#pragma once
// Shader libraries of the drawing tests and benchmarks, written with the
// library writer over the SPIR-V programs compiled at build time.

#include "tools/datagen/shader_library_writer.h"

namespace datagen {

// One shader "placed" of `passes` passes, each drawing with the placed vertex
// program (constant buffer "object": xy offset, zw scale; vertex input 0 the
// position, channel component 0 set 0) and the constant-colour pixel program
// (constant buffer "material": the colour), with default state blocks.
ShaderLibraryRecord placed_color_library(unsigned passes = 1);

// The shader "terrain_patch" and its template "terrain" (context "default"):
// the terrain patch vertex program (constant buffer "object" with
// "world_view_proj", "hmap_size", "inv_hmap_size" and "terrain_size", the
// instance records in the read-only buffer "idata", the height map "hmap"
// through a bilinear sampler clamped at the edges, vertex input 0 the grid's
// (u, v)) and the constant-colour pixel program (constant buffer "material":
// "color"), in one pass with default state blocks.
ShaderLibraryRecord terrain_patch_library();

// The shader "decal_surface" and its template "decal" (context "default"):
// the decal vertex program (constant buffer "object" with "world_view_proj",
// the 50 "instance_data" matrices and "sustain_release"; vertex input 0 the
// decal position, 1 its instance id) and the constant-colour pixel program
// (constant buffer "material": "color"), in one pass with default state blocks.
ShaderLibraryRecord decal_surface_library();

// The shader "line_object_lines" and its template "line_object" (context
// "default"): the line vertex program (constant buffer "object" with
// "world_view_proj"; vertex input 0 the position, 1 the colour) and the
// vertex-colour pixel program, in one pass of the layer `layer` with default
// state blocks.
ShaderLibraryRecord line_object_library(const char* layer);

// The shader "sampled" and its template of that name (context "default"):
// the placed vertex program (constant buffer "object": "offset_scale") and a
// pixel program that samples the texture "image" through sampler 0 (the
// state block of `sampler_words`: filter, wrap, mip filter) at the pixel's
// centre times "lookup"'s "offset_scale" (zw) plus its xy, in one pass of
// default state blocks.
ShaderLibraryRecord sampled_library(uint32_t filter, uint32_t wrap, uint32_t mip_filter);

// The shader "index_values" and its template of that name (context
// "default"): one pass whose compute program writes element i of the
// read-write buffer "values" (compute slot 0) as (i / 255, 1 - i / 255, 0.25,
// 1), eight threads a group.
ShaderLibraryRecord index_values_library();

// The shader "show_values" and its template of that name (context
// "default"): the full-screen pass's vertex program (vertex input 0 the
// position) and a pixel program that colours each pixel with the element of
// the buffer "values" (pixel slot 0) its column names, in one pass of
// default state blocks.
ShaderLibraryRecord show_values_library();

// The billboard shaders of particles and their templates (context "default"),
// one for each set of optional channels a billboard record has:
// "billboard", then ":PIVOT", ":ROTATION" and ":VERTEX_COLOR" in that order
// for those it has. Each draws in one pass of `layer`, depth-tested against
// what is drawn (less or equal, no depth written) and blended by its alpha,
// with the billboard vertex program (constant buffer "object": "view_proj"
// and "inv_view"; the corner at vertex input 1 (position, set 1), the centre
// at 0, the size (texture coordinate set 7) at 2, the colour at 3, the
// rotation (texture coordinate set 1) at 4, the pivot (set 6) at 5). The
// colour variants take the vertex colour, the others the constant colour of
// the material (constant buffer "material": "color").
ShaderLibraryRecord billboard_library(const char* layer);

// The shader "depth_mesh" and its template of that name (context "default"):
// the sample scene's mesh vertex program (constant buffer "object":
// "world_view_proj" and "world"; vertex inputs the position, the normal and
// texture coordinate set 0) and the constant-colour pixel program (constant
// buffer "material": "color"), in one pass of `layer` that culls back faces
// and tests and writes depth (less or equal): a scene that what is drawn
// after it is depth-tested against.
ShaderLibraryRecord depth_mesh_library(const char* layer);

// The shader "ice_state" and its template of that name (context "default"):
// a vertex program that places the position (vertex input 0) by the constant
// buffer "object"'s "world_view_proj" (then "world") and hands on one float
// of texture coordinate set 2 (vertex input 1), and a pixel program that
// writes that float as the red of the pixel (green and blue 0, alpha 1), in
// one pass of `layer` that culls back faces, without a depth test.
ShaderLibraryRecord ice_state_library(const char* layer);

}  // namespace datagen
