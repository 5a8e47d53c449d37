/*
 * Covers the shader data a compiled record turns into: the reflection of resources and constant
 * buffers, the passes, the template conditions and the blocks of default values. Records are built
 * with the data tools, laid out, serialised and read back, and the engine's own layout functions
 * must arrive at the same offsets. A shader's data block starts with one slot per resource,
 * followed by its local constant buffers, and lookup_shader_resource() and populate() find their
 * way through it by reflection. The refusal tests change one field of a sound record or block at a
 * time and expect a named problem.
 */
#include "engine/renderer/resources/shader_data.h"

#include "engine/renderer/resources/shader_data_block.h"
#include "engine/renderer/resources/shader_reflection.h"
#include "tests/engine/renderer/shader_test_support.h"

#include <gtest/gtest.h>

using namespace kelvaron;
using namespace datagen;
using test::id;
using test::res;
using test::var;

namespace {

// Every resource type, a local and a global buffer, two passes.
ShaderDataRecord full_shader()
{
	ShaderDataRecord s;
	s.name = id("lit");
	// The order matters: constant buffer resources are matched by position with the entries of
	// cbuffers, so c_per_object belongs to the first record below and c_per_view to the second.
	s.resources = {res(SHADER_TEXTURE, "diffuse_map"), res(SHADER_CONSTANT_BUFFER, "c_per_object"),
	               res(SHADER_GLOBAL_CONSTANT_BUFFER, "c_per_view"), res(SHADER_STRUCTURED_BUFFER, "particles"),
	               res(SHADER_RW_STRUCTURED_BUFFER, "output")};
	ShaderConstantBufferRecord local;
	local.variables = {var(SHADER_MATRIX4X4, "world"), var(SHADER_VECTOR4, "color"), var(SHADER_SCALAR, "gloss")};
	ShaderConstantBufferRecord global;
	global.variables = {var(SHADER_SCALAR, "time")};
	s.cbuffers = {local, global};
	ShaderPassRecord opaque;
	opaque.layer = id("opaque");
	ShaderPassRecord shadow;
	shadow.layer = id("shadow");
	shadow.instanced = true;
	shadow.branch_key = id("cast_shadows");
	s.passes = {opaque, shadow};
	s.passes_sort_mode = 1;
	// Fills in the offsets and sizes, so it has to come after the last change to resources or
	// variables.
	lay_out(s);
	return s;
}

ShaderConstantBufferReflection reflection_of(std::initializer_list<ShaderVariable::Class> classes,
                                             std::initializer_list<unsigned> elements = {})
{
	ShaderConstantBufferReflection cb(memory_globals::default_allocator());
	auto e = elements.begin();
	for (ShaderVariable::Class c : classes) {
		ShaderVariable v;
		v.klass = c;
		// Classes beyond the end of the elements list get 0, which the layout counts as a single
		// element.
		v.elements = e != elements.end() ? *e++ : 0;
		cb.variables.push_back(v);
	}
	return cb;
}

}  // namespace

TEST(ShaderData, records_read_back_with_their_reflection_and_passes)
{
	const ShaderDataRecord record = full_shader();
	test::ShaderRecord shader(record);
	const ShaderData& d = shader.data;
	EXPECT_EQ(IdString32("lit"), d.name);
	EXPECT_EQ(record.block_size, d.resource_reflection.size);
	ASSERT_EQ(5u, d.resource_reflection.resources.size());
	for (unsigned i = 0; i < 5; ++i) {
		EXPECT_EQ(record.resources[i].name, d.resource_reflection.resources[i].name.id());
		EXPECT_EQ(record.resources[i].type, unsigned(d.resource_reflection.resources[i].type));
		EXPECT_EQ(record.resources[i].offset, d.resource_reflection.resources[i].offset);
	}
	ASSERT_EQ(2u, d.cbuffer_reflections.size());
	const ShaderConstantBufferReflection& local = d.cbuffer_reflections[0];
	ASSERT_EQ(3u, local.variables.size());
	EXPECT_EQ(ShaderVariable::VECTOR4, local.variables[1].klass);
	EXPECT_EQ(IdString32("color"), local.variables[1].name);
	// world takes the first 64 bytes, color follows at 64 and gloss at 80, which makes the buffer
	// 84 bytes long. The size is not rounded up to 16.
	EXPECT_EQ(64u, local.variables[1].offset);
	EXPECT_EQ(84u, local.size);
	EXPECT_EQ(record.cbuffers[0].offset, local.offset);
	// The record brings neither buffer templates nor device data; both are still unset after
	// reading.
	EXPECT_TRUE(d.cbuffer_templates.empty());
	EXPECT_EQ(nullptr, d.device_data);
	ASSERT_EQ(2u, d.passes.size());
	EXPECT_EQ(IdString32("shadow"), d.passes[1].layer);
	EXPECT_TRUE(d.passes[1].instanced);
	EXPECT_EQ(IdString32("cast_shadows"), d.passes[1].branch_key);
	EXPECT_FALSE(d.passes[0].instanced);
	EXPECT_TRUE(d.passes[0].branch_key.empty());
	EXPECT_EQ(0u, d.passes[0].sort_keys[0]);
	EXPECT_EQ(ShaderData::DEFERRED, d.passes_sort_mode);
	// Null means that no problem was found; otherwise the result is the text of the first
	// complaint.
	EXPECT_EQ(nullptr, shader_data::check_reflection(d));
}

TEST(ShaderData, template_records_read_back_with_their_conditions)
{
	ShaderTemplateRecord t;
	t.name = id("lit");
	// The first context has one conditional shader and one with an empty condition; the second has
	// no shaders, and the empty list must survive reading.
	t.contexts = {{id("default"), {{id("lit_shadows"), "render_setting(shadows)"}, {id("lit_plain"), ""}}},
	              {id("shadow"), {}}};
	ShaderTemplateData d(memory_globals::default_allocator());
	test::read_record(shader_template_record(t), d);
	EXPECT_EQ(IdString32("lit"), d.name);
	ASSERT_EQ(2u, d.contexts.size());
	EXPECT_EQ(IdString32("default"), d.contexts[0].name);
	ASSERT_EQ(2u, d.contexts[0].shaders.size());
	EXPECT_EQ(IdString32("lit_shadows"), d.contexts[0].shaders[0].name);
	EXPECT_STREQ("render_setting(shadows)", d.contexts[0].shaders[0].condition_expression.c_str());
	EXPECT_TRUE(d.contexts[0].shaders[1].condition_expression.empty());
	EXPECT_EQ(0u, d.contexts[1].shaders.size());
}

TEST(ShaderReflection, variables_align_to_four_and_count_at_least_one_element)
{
	using C = ShaderVariable::Class;
	// A scalar at 0, a VECTOR3 at 4 and a matrix at 16 add up to 16 + 64 = 80 bytes. Variables are
	// packed on 4 bytes and are not moved to 16-byte boundaries.
	ShaderConstantBufferReflection cb = reflection_of({C::SCALAR, C::VECTOR3, C::MATRIX4X4});
	unsigned size = 0;
	shader_reflection::calc_buffer_size_and_var_offsets(&cb, &size);
	EXPECT_EQ(0u, cb.variables[0].offset);
	EXPECT_EQ(4u, cb.variables[1].offset);
	EXPECT_EQ(16u, cb.variables[2].offset);
	EXPECT_EQ(80u, size);

	// Three VECTOR4 elements after the scalar give 4 + 3 x 16 = 52.
	ShaderConstantBufferReflection arrays = reflection_of({C::SCALAR, C::VECTOR4_ARRAY}, {0, 3});
	shader_reflection::calc_buffer_size_and_var_offsets(&arrays, &size);
	EXPECT_EQ(4u, arrays.variables[1].offset);
	EXPECT_EQ(52u, size);
	// The buffer's own fields are the caller's.
	EXPECT_EQ(0u, arrays.size);
}

TEST(ShaderReflection, slots_come_first_then_local_buffers_on_16_bytes)
{
	Allocator& a = memory_globals::default_allocator();
	ShaderResourceReflection rr(a);
	rr.resources.push_back(ShaderResource{IdString32("t"), ShaderResource::TEXTURE, 0});
	rr.resources.push_back(ShaderResource{IdString32("local"), ShaderResource::CONSTANT_BUFFER, 0});
	rr.resources.push_back(ShaderResource{IdString32("global"), ShaderResource::GLOBAL_CONSTANT_BUFFER, 0});
	Vector<ShaderConstantBufferReflection> cbs(2, a);
	cbs[0].size = 20;
	cbs[1].size = 12;
	// A stale offset, set so that the reset to 0 below can be seen.
	cbs[1].offset = 99;
	unsigned size = 0;
	// Buffer sizes are input here and must already be set. The slots sit at 0, 8 and 32, the local
	// buffer starts on the next 16-byte boundary after them at 64, and its 20 bytes end at 84,
	// which rounds the block up to 96.
	shader_reflection::calc_rbuffer_size_and_offsets(&size, rr, 2, cbs.begin());
	EXPECT_EQ(0u, rr.resources[0].offset);
	EXPECT_EQ(8u, rr.resources[1].offset);
	EXPECT_EQ(32u, rr.resources[2].offset);
	EXPECT_EQ(64u, cbs[0].offset);
	// A global buffer gets a slot but no space of its own in the block, so its offset is 0 and its
	// 12 bytes do not count towards the size.
	EXPECT_EQ(0u, cbs[1].offset);
	EXPECT_EQ(96u, size);
}

TEST(ShaderReflection, the_engine_lays_out_as_the_data_compiler_does)
{
	ShaderDataRecord record = full_shader();
	// Added at the end of both lists, which keeps buffers and their resources in the same order.
	// It puts a second local buffer after the global one, so the layout has to skip the global
	// when placing it.
	record.resources.push_back(res(SHADER_CONSTANT_BUFFER, "c_material"));
	ShaderConstantBufferRecord material;
	material.variables = {var(SHADER_VECTOR3, "tint"), var(SHADER_VECTOR2_ARRAY, "uv", 5), var(SHADER_MATRIX4X4_ARRAY, "m", 2)};
	record.cbuffers.push_back(material);
	// Laid out again, because the offsets from full_shader() do not include the new slot and
	// buffer.
	lay_out(record);
	test::ShaderRecord shader(record);
	ShaderData& d = shader.data;
	// Overwritten so that a match below can only come from the engine's own calculation.
	for (ShaderResource& r : d.resource_reflection.resources)
		r.offset = 0xDEAD;
	// The sizes come first, since the block layout reads them to place one buffer after another.
	for (ShaderConstantBufferReflection& cb : d.cbuffer_reflections) {
		unsigned size = 0;
		shader_reflection::calc_buffer_size_and_var_offsets(&cb, &size);
		cb.size = size;
	}
	unsigned size = 0;
	shader_reflection::calc_rbuffer_size_and_offsets(&size, d.resource_reflection, d.cbuffer_reflections.size(),
	                                                 d.cbuffer_reflections.begin());
	EXPECT_EQ(record.block_size, size);
	for (unsigned i = 0; i < record.resources.size(); ++i)
		EXPECT_EQ(record.resources[i].offset, d.resource_reflection.resources[i].offset) << i;
	for (unsigned k = 0; k < record.cbuffers.size(); ++k) {
		EXPECT_EQ(record.cbuffers[k].offset, d.cbuffer_reflections[k].offset) << k;
		EXPECT_EQ(record.cbuffers[k].size, d.cbuffer_reflections[k].size) << k;
		for (unsigned v = 0; v < record.cbuffers[k].variables.size(); ++v)
			EXPECT_EQ(record.cbuffers[k].variables[v].offset, d.cbuffer_reflections[k].variables[v].offset);
	}
}

TEST(ShaderReflection, reflections_compare_by_size_and_variables_not_offset)
{
	using C = ShaderVariable::Class;
	ShaderConstantBufferReflection a = reflection_of({C::SCALAR, C::VECTOR4});
	ShaderConstantBufferReflection b = reflection_of({C::SCALAR, C::VECTOR4});
	// Where a buffer sits in its block does not affect equality; its size, its variables and their
	// element counts do.
	b.offset = 128;
	EXPECT_TRUE(a == b);
	b.variables[1].elements = 2;
	EXPECT_FALSE(a == b);
	b = a;
	b.size = 4;
	EXPECT_FALSE(a == b);
	b = a;
	b.variables.pop_back();
	EXPECT_FALSE(a == b);
}

TEST(ShaderReflection, lookup_counts_the_constant_buffers_before_a_resource)
{
	test::ShaderRecord shader(full_shader());
	ShaderResources r = shader.block();
	// Starts at 99 so that an index left unwritten would be noticed.
	unsigned index = 99;
	const ShaderResource* found = lookup_shader_resource(r, IdString32("particles"), &index);
	ASSERT_NE(nullptr, found);
	EXPECT_EQ(ShaderResource::STRUCTURED_BUFFER, found->type);
	// c_per_object and c_per_view both come before particles, so the count is 2; local and global
	// buffers count alike. For a constant buffer this number is its index among the buffer
	// reflections.
	EXPECT_EQ(2u, index);
	EXPECT_EQ(nullptr, lookup_shader_resource(r, IdString32("absent"), &index));
}

TEST(ShaderReflection, populate_copies_by_name_when_class_and_count_match)
{
	ShaderDataRecord from = full_shader();
	ShaderDataRecord to = full_shader();
	// "color" changes class in the destination; "gloss" keeps it; "world" moves.
	to.cbuffers[0].variables = {var(SHADER_VECTOR3, "color"), var(SHADER_SCALAR, "gloss"),
	                            var(SHADER_MATRIX4X4, "world"), var(SHADER_SCALAR, "new_one")};
	to.resources.erase(to.resources.begin() + 3);  // no "particles"
	// Only the destination is laid out again. The same names now lie at different offsets in the
	// two blocks, so copying by offset would give wrong values.
	lay_out(to);
	test::ShaderRecord src_shader(from), dst_shader(to);
	ShaderResources src = src_shader.block();
	ShaderResources dst = dst_shader.block();
	const unsigned src_color = test::variable_offset(from, 0, id("color"));
	const float color[4] = {1, 2, 3, 4};
	memcpy(static_cast<char*>(src.data) + src_color, color, sizeof(color));
	const float gloss = 0.75f;
	memcpy(static_cast<char*>(src.data) + test::variable_offset(from, 0, id("gloss")), &gloss, 4);
	float world[16];
	for (int i = 0; i < 16; ++i)
		world[i] = float(i);
	memcpy(static_cast<char*>(src.data) + test::variable_offset(from, 0, id("world")), world, sizeof(world));
	const unsigned handle = 0x00000042;
	// A texture slot holds a 4-byte handle, written here directly at the slot's offset.
	memcpy(static_cast<char*>(src.data) + from.resources[0].offset, &handle, 4);
	const float kept = 9.0f;
	memcpy(static_cast<char*>(dst.data) + test::variable_offset(to, 0, id("new_one")), &kept, 4);

	populate(dst, src);
	// A VECTOR4 is not cut down to a VECTOR3: the class differs, so the destination keeps the
	// zeros it had.
	EXPECT_EQ((std::vector<float>{0, 0, 0}), test::floats_at(dst.data, test::variable_offset(to, 0, id("color")), 3));
	EXPECT_EQ(0.75f, test::float_at(dst.data, test::variable_offset(to, 0, id("gloss"))));
	// Byte 60 is the last of the sixteen floats, so the whole matrix has to have been copied.
	EXPECT_EQ(15.0f, test::float_at(dst.data, test::variable_offset(to, 0, id("world")) + 60));
	// The source has no new_one, and a variable without a counterpart keeps its value.
	EXPECT_EQ(9.0f, test::float_at(dst.data, test::variable_offset(to, 0, id("new_one"))));
	EXPECT_EQ(0x42u, test::u32_at(dst.data, to.resources[0].offset));

	// A destination without a block takes nothing.
	ShaderResources none;
	none.resource_reflection = &dst_shader.data.resource_reflection;
	populate(none, src);
}

TEST(ShaderDataBlock, constants_are_found_by_index_and_offset)
{
	// Two named constants, with a resource count of 2 passed separately.
	Bytes block = default_data_block({{id("color"), {1, 2, 3, 4}}, {id("gloss"), {0.5f}}}, 2);
	using namespace shader_resource;
	const ShaderDataBlockHeader* h = reinterpret_cast<const ShaderDataBlockHeader*>(block.data());
	EXPECT_EQ(nullptr, data_block::check(block.data(), block.size()));
	EXPECT_EQ(2u, h->num_resources);
	ASSERT_EQ(2u, h->num_constants);
	const ShaderDataBlockConstant* gloss = data_block::constant(h, 1);
	EXPECT_EQ(IdString32("gloss"), gloss->name);
	EXPECT_EQ(1u, gloss->type);
	EXPECT_EQ(0.5f, *data_block::constant_value(h, *gloss));
	// constant() steps to the entry by index and constant_value() follows that entry's offset to
	// its floats; element 3 is the fourth component of color.
	EXPECT_EQ(4.0f, data_block::constant_value(h, *data_block::constant(h, 0))[3]);
}

TEST(ShaderDataBlock, blocks_whose_entries_or_values_leave_them_are_refused)
{
	const Bytes good = default_data_block({{id("a"), {1, 2}}, {id("odd"), {1}, 7}});
	// The value of a type outside 1..4 is never read, so its offset is not checked.
	EXPECT_EQ(nullptr, shader_resource::data_block::check(good.data(), good.size()));

	// Returns a copy with one 4-byte word replaced, so good stays intact for the other cases.
	auto with_word = [&](size_t at, uint32_t word) {
		Bytes b = good;
		memcpy(b.data() + at, &word, 4);
		return b;
	};
	// Words 0 and 4 are the entry counts, and a huge one must be caught before any entry is read.
	// Word 16 is the value offset of the first constant: 34 lies inside the block but is not a
	// multiple of 4. In the shortened block it is the value of "a" that no longer fits, since that
	// of "odd" is not checked.
	const struct {
		Bytes block;
		size_t size;
		const char* problem;
	} cases[] = {
	    {good, 4, "a block shorter than its header"},
	    {good, good.size() - 5, "a constant value past the end of the block"},
	    {with_word(4, 1000), good.size(), "entries past the end of the block"},
	    {with_word(0, 0x10000000), good.size(), "entries past the end of the block"},
	    {with_word(16, 0x7FFFFFF8), good.size(), "a constant value past the end of the block"},
	    {with_word(16, 34), good.size(), "a constant value off its 4-byte alignment"},
	};
	for (const auto& c : cases) {
		const char* problem = shader_resource::data_block::check(c.block.data(), c.size);
		// A null result is turned into text, so a block that was wrongly accepted shows up
		// readably in the failure message.
		EXPECT_STREQ(c.problem, problem ? problem : "(accepted)");
	}
}

TEST(ShaderData, reflections_that_leave_their_block_are_refused)
{
	using Edit = void (*)(ShaderDataRecord&);
	// Each edit is made after the layout, so the offsets are not corrected for it. The large
	// numbers test the arithmetic: 0x40000000 elements of 16 bytes come to 2^34, which wraps to 0
	// in 32 bits and would look like a variable that fits. Resource type 6 is unknown to the
	// format, while 5 still reads.
	const struct {
		Edit edit;
		const char* problem;
	} cases[] = {
	    {[](ShaderDataRecord& s) { s.cbuffers[0].variables[2].klass = 10; }, "a variable of unknown class"},
	    {[](ShaderDataRecord& s) { s.cbuffers[0].variables[2].klass = 0xFFFFFFFF; }, "a variable of unknown class"},
	    {[](ShaderDataRecord& s) { s.cbuffers[0].variables[2].offset = s.cbuffers[0].size; },
	     "a variable past the end of its constant buffer"},
	    {[](ShaderDataRecord& s) { s.cbuffers[0].variables[1].elements = 0x40000000; },
	     "a variable past the end of its constant buffer"},
	    {[](ShaderDataRecord& s) { s.cbuffers[0].variables[1].offset += 2; }, "a variable off its 4-byte alignment"},
	    {[](ShaderDataRecord& s) { s.cbuffers[1].variables[0].offset = 4; },
	     "a variable past the end of its constant buffer"},
	    {[](ShaderDataRecord& s) { s.resources[4].offset = s.block_size; },
	     "a resource slot past the end of the data block"},
	    {[](ShaderDataRecord& s) { s.resources[1].offset = 4; }, "a resource slot off its alignment"},
	    {[](ShaderDataRecord& s) { s.resources[0].type = 6; }, "a resource of unknown type"},
	    {[](ShaderDataRecord& s) { s.cbuffers[0].offset = s.block_size - 16; },
	     "a constant buffer past the end of the data block"},
	    {[](ShaderDataRecord& s) { s.cbuffers[0].offset += 4; }, "a constant buffer off its 16-byte alignment"},
	    {[](ShaderDataRecord& s) { s.cbuffers.pop_back(); }, "more constant buffers than constant buffer reflections"},
	    {[](ShaderDataRecord& s) { s.cbuffers.push_back({}); },
	     "fewer constant buffers than constant buffer reflections"},
	    {[](ShaderDataRecord& s) { s.cbuffers[1].size = 0x10000000; }, "a constant buffer larger than 64 KiB"},
	    {[](ShaderDataRecord& s) { s.block_size = 0x10000000; },
	     "a data block larger than its slots and buffers can need"},
	};
	for (const auto& c : cases) {
		// A fresh record for each case, so that an edit cannot affect the next one.
		ShaderDataRecord record = full_shader();
		c.edit(record);
		const Bytes bytes = shader_data_record(record);
		ShaderData d(memory_globals::default_allocator());
		// The check runs as part of reading, so a broken record ends the child process before
		// anything uses it. The shader's name goes through literal() because the expected text is
		// a regular expression.
		EXPECT_EXIT(test::read_record(bytes, d), testing::ExitedWithCode(1),
		            std::string("Shader ") + test::literal(IdString32("lit").to_id_hex()) +
		                " has broken reflection data: " + c.problem);
	}
}

TEST(ShaderDataDeathTest, populate_and_data_blocks_report_misuse)
{
	test::ShaderRecord shader(full_shader());
	ShaderResources dst = shader.block();
	ShaderResources src;
	// The source has reflection but no block. Unlike a destination without one, which is quietly
	// skipped, this is an assertion.
	src.resource_reflection = &shader.data.resource_reflection;
	EXPECT_EXIT(populate(dst, src), testing::ExitedWithCode(1), "Assertion failed: src.data\n\n");

	ShaderDataRecord odd = full_shader();
	odd.resources[0].type = 5;  // known to the format, but of no kind the runtime binds
	test::ShaderRecord unknown(odd);
	// Reading the record and making its block both succeed with type 5; only populate(), which has
	// to handle each slot by its type, reports it.
	ShaderResources a = unknown.block(), b = unknown.block();
	EXPECT_EXIT(populate(a, b), testing::ExitedWithCode(1), "Unknown ShaderResource");

	const Bytes block = default_data_block({{id("a"), {1}}});
	const auto* h = reinterpret_cast<const shader_resource::ShaderDataBlockHeader*>(block.data());
	// With one constant the valid index is 0, so 1 is the first that is refused.
	EXPECT_EXIT(shader_resource::data_block::constant(h, 1), testing::ExitedWithCode(1),
	            "Assertion failed: i < header->num_constants\n\n");
}
