/*
 * Follows values from a named binder into the data block of a shader. Constants and resources are
 * declared on a binder, build lays out and clears its block, setters then write by name or index,
 * and bind or populate_from carries the values on to a shader's block or another binder by
 * matching names. The remaining tests cover the helper lookups, which turn names into offsets
 * within a shader's block, and the default values a new block starts with. Expected positions come
 * from the shader record's layout or the binder's reflection, so most checks read raw bytes there.
 */
#include "engine/renderer/resources/external_variable_binder.h"

#include "engine/renderer/resources/object_variable_binder.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_helper.h"
#include "engine/renderer/resources/shader_template.h"
#include "tests/engine/renderer/shader_test_support.h"

#include <gtest/gtest.h>

using namespace kelvaron;
using namespace kelvaron::shader_helper;
using namespace datagen;
using test::id;
using test::res;
using test::var;
using test::heap;
using test::matrix_at;
using test::numbered;
using test::shader_variable;

namespace {

ShaderResource resource(ShaderResource::Type type, const char* name)
{
	return ShaderResource{IdString32(name), type, 0};
}

// A shader record read back, made into a shader with one data block.
struct ShaderWithBlock {
	explicit ShaderWithBlock(ShaderDataRecord r) : record(std::move(r)), data(heap()), shader(heap(), data)
	{
		// The record is laid out before it is written and read back, so the offsets that at()
		// takes from it are the ones the shader works with. The binders are set up before the
		// block is made.
		lay_out(record);
		test::read_record(shader_data_record(record), data);
		shader.setup_binders();
		block = shader.new_resource_data(nullptr);
	}
	// The destructor body runs before the members are destroyed, so the block goes back while its
	// shader still exists.
	~ShaderWithBlock() { shader.release_resource_data(block); }
	// Gives the address of a variable: the start of the block plus the variable's offset. The
	// first argument counts the record's constant buffers, global ones included, which tells apart
	// variables of the same name.
	const void* at(unsigned cbuffer, const char* name) const
	{
		return static_cast<const char*>(block->data) + test::variable_offset(record, cbuffer, id(name));
	}

	ShaderDataRecord record;
	// Members are built in the order of declaration and destroyed in reverse. The shader is made
	// from this data, so the data must stay declared before it.
	ShaderData data;
	Shader shader;
	ShaderResources* block;
};

}  // namespace

TEST(ExternalVariableBinder, a_new_binder_holds_only_its_own_constant_buffer)
{
	ExternalVariableBinder b(heap());
	ASSERT_EQ(1u, b.resource_reflection().resources.size());
	EXPECT_EQ(IdString32("default"), b.resource_reflection().resources[0].name);
	EXPECT_EQ(ShaderResource::CONSTANT_BUFFER, b.resource_reflection().resources[0].type);
	// The binder's own buffer is in the list but can't be looked up by name. Resources added later
	// therefore start at index 1.
	EXPECT_EQ(-1, b.lookup_resource_idx(IdString32("default")));
	EXPECT_EQ(-1, b.lookup_constant_idx(IdString32("anything")));
	EXPECT_EQ(0u, b.cbuffer_reflection().variables.size());
}

TEST(ExternalVariableBinder, build_lays_out_a_block_of_zeros_and_empty_slots)
{
	ExternalVariableBinder b(heap());
	b.add_constant(shader_variable(ShaderVariable::VECTOR4, "color"));
	b.add_constant(shader_variable(ShaderVariable::SCALAR, "gloss"));
	b.add_resource(resource(ShaderResource::TEXTURE, "lut"));
	b.build();
	const unsigned color = b.cbuffer_reflection().variables[0].offset;
	const unsigned gloss = b.cbuffer_reflection().variables[1].offset;
	// Slots (24 + 8 bytes) come first, the constants on the next 16 bytes; the
	// texture after the buffer rounds the block up to 16 again.
	EXPECT_EQ(32u, color);
	// color fills bytes 32 to 48, and gloss ends at 52, which is where the rounding up to 64
	// starts from.
	EXPECT_EQ(48u, gloss);
	EXPECT_EQ(64u, b.resource_reflection().size);
	EXPECT_EQ((std::vector<float>{0, 0, 0, 0, 0}), test::floats_at(b.resources().data, color, 5));
	// An empty texture slot holds all ones, not zero, so 0 can't be used to test for a slot that
	// was not set.
	EXPECT_EQ(~0u, test::u32_at(b.resources().data, b.resource_reflection().resources[1].offset));
	b.set_scalar(IdString32("gloss"), 0.5f);
	EXPECT_EQ(0.5f, test::float_at(b.resources().data, gloss));
	// These are the last four bytes of color, right before gloss, and the write to gloss must
	// leave them alone.
	EXPECT_EQ(0.0f, test::float_at(b.resources().data, color + 12));
	// Building again lays out anew and forgets the values.
	b.build();
	EXPECT_EQ(0.0f, test::float_at(b.resources().data, b.cbuffer_reflection().variables[1].offset));
}

TEST(ExternalVariableBinder, merged_binders_write_every_variable_of_a_name)
{
	ExternalVariableBinder env(heap()), caller(heap()), merged(heap());
	env.add_constant(shader_variable(ShaderVariable::SCALAR, "time"));
	env.add_resource(resource(ShaderResource::TEXTURE, "lut"));
	caller.add_constant(shader_variable(ShaderVariable::SCALAR, "time"));
	caller.add_constant(shader_variable(ShaderVariable::MATRIX4X4_ARRAY, "shadow", 8));
	// Merging appends and does not join equal names. The variables become time from env, time from
	// caller and shadow, at indices 0, 1 and 2, while the two binders' own buffers add no
	// resources: the merged list is its own buffer and lut.
	merged.add(env);
	merged.add(caller);
	merged.build();
	ASSERT_EQ(3u, merged.cbuffer_reflection().variables.size());
	ASSERT_EQ(2u, merged.resource_reflection().resources.size());
	EXPECT_EQ(0, merged.lookup_constant_idx(IdString32("time")));
	EXPECT_EQ(1, merged.lookup_resource_idx(IdString32("lut")));
	// A lookup by name returns the first match, index 0, but a setter by name writes each variable
	// of that name. Setting by that index instead would leave the caller's copy behind.
	merged.set_scalar(IdString32("time"), 12.5f);
	EXPECT_EQ(12.5f, *static_cast<const float*>(merged.raw_constant_data(0)));
	EXPECT_EQ(12.5f, *static_cast<const float*>(merged.raw_constant_data(1)));

	Vector<Matrix4x4> ten(heap());
	for (int i = 0; i < 10; ++i)
		ten.push_back(numbered(float(i)));
	// The result is the number of matrices written: ten are offered, eight fit, and an absent name
	// gives 0 without an error.
	EXPECT_EQ(8u, merged.set_matrix4x4_array(IdString32("shadow"), ten));
	EXPECT_EQ(0u, merged.set_matrix4x4_array(IdString32("absent"), ten));
	EXPECT_EQ(8u, merged.set_matrix4x4_array(2u, ten));
	// Checks the last element that fits, 7 matrices of 64 bytes into the array. The latest write
	// went by index and the matrices are still transposed, so the array setter does this in both
	// forms, unlike the setter for a single matrix.
	EXPECT_EQ(transpose(numbered(7)), matrix_at(static_cast<const char*>(merged.raw_constant_data(2)) + 64 * 7));
}

TEST(ExternalVariableBinder, values_reach_a_shader_by_name_and_matrices_by_their_rule)
{
	ShaderDataRecord record;
	record.name = id("s");
	record.resources = {res(SHADER_CONSTANT_BUFFER, "c"), res(SHADER_TEXTURE, "lut"), res(SHADER_STRUCTURED_BUFFER, "data")};
	ShaderConstantBufferRecord cb;
	cb.variables = {var(SHADER_SCALAR, "time"),        var(SHADER_MATRIX4X4, "by_name"),
	                var(SHADER_MATRIX4X4, "by_index"), var(SHADER_MATRIX4X4_ARRAY, "array", 2),
	                var(SHADER_VECTOR3, "tint"),       var(SHADER_VECTOR2, "uv")};
	record.cbuffers = {cb};
	ShaderWithBlock s(record);

	ExternalVariableBinder b(heap());
	b.add_constant(shader_variable(ShaderVariable::SCALAR, "time"));
	// The same name twice is what a merged binder holds. Binding must cope with it, and both
	// copies get the value since it is set by name.
	b.add_constant(shader_variable(ShaderVariable::SCALAR, "time"));
	b.add_constant(shader_variable(ShaderVariable::MATRIX4X4, "by_name"));
	b.add_constant(shader_variable(ShaderVariable::MATRIX4X4, "by_index"));
	// One element longer than the shader's array of two, so binding has to stop at the shorter
	// length.
	b.add_constant(shader_variable(ShaderVariable::MATRIX4X4_ARRAY, "array", 3));
	b.add_constant(shader_variable(ShaderVariable::VECTOR3, "tint"));
	b.add_constant(shader_variable(ShaderVariable::VECTOR2_ARRAY, "uv", 1));
	b.add_resource(resource(ShaderResource::TEXTURE, "lut"));
	b.add_resource(resource(ShaderResource::STRUCTURED_BUFFER, "data"));
	b.build();
	b.set_scalar(IdString32("time"), 12.5f);
	b.set_matrix4x4(IdString32("by_name"), numbered(0));
	// Writing a single matrix by index stores it as given, while writing by name stores it
	// transposed. Swapping one form for the other changes the bytes the shader gets.
	b.set_matrix4x4(unsigned(b.lookup_constant_idx(IdString32("by_index"))), numbered(100));
	Vector<Matrix4x4> three(heap());
	for (int i = 0; i < 3; ++i)
		three.push_back(numbered(float(16 * i)));
	b.set_matrix4x4_array(IdString32("array"), three);
	b.set_vector3(IdString32("tint"), Vector3{1, 2, 3});
	b.set_resource(IdString32("lut"), RenderResource(RenderResource::TEXTURE, 0x0100002A));
	b.set_resource(unsigned(b.lookup_resource_idx(IdString32("data"))), RenderResource(RenderResource::RAW_BUFFER, 7));

	// The binder supplies the values, the shader's object variable binder tells where they go, and
	// the block receives them.
	b.bind(*s.block, s.shader.object_variable_binder());
	EXPECT_EQ(12.5f, test::float_at(s.at(0, "time"), 0));
	EXPECT_EQ(transpose(numbered(0)), matrix_at(s.at(0, "by_name")));
	EXPECT_EQ(numbered(100), matrix_at(s.at(0, "by_index")));
	EXPECT_EQ(transpose(numbered(0)), matrix_at(s.at(0, "array")));
	// The second matrix starts 64 bytes into the array. The third one, numbered(32), has no place
	// in the shader and is dropped.
	EXPECT_EQ(transpose(numbered(16)), matrix_at(static_cast<const char*>(s.at(0, "array")) + 64));
	EXPECT_EQ((std::vector<float>{1, 2, 3}), test::floats_at(s.at(0, "tint"), 0, 3));
	EXPECT_EQ((std::vector<float>{0, 0}), test::floats_at(s.at(0, "uv"), 0, 2));
	// Resource slots share the block with the constants, so the texture's handle is read back as a
	// plain 32-bit number at the slot's offset.
	EXPECT_EQ(0x0100002Au, test::u32_at(s.block->data, s.record.resources[1].offset));
	// Only textures are bound by name.
	EXPECT_EQ(0u, test::u32_at(s.block->data, s.record.resources[2].offset));
}

TEST(ExternalVariableBinder, populate_from_copies_equal_classes_and_textures)
{
	ExternalVariableBinder from(heap()), to(heap()), unrelated(heap());
	from.add_constant(shader_variable(ShaderVariable::VECTOR4, "color"));
	from.add_constant(shader_variable(ShaderVariable::VECTOR4, "changed"));
	from.add_constant(shader_variable(ShaderVariable::MATRIX4X4_ARRAY, "bones", 2));
	from.add_resource(resource(ShaderResource::TEXTURE, "lut"));
	from.add_resource(resource(ShaderResource::STRUCTURED_BUFFER, "data"));
	to.add_constant(shader_variable(ShaderVariable::VECTOR4, "color"));
	// Same name but another class than in the source: this one must keep its own value instead of
	// taking the first float of a vector.
	to.add_constant(shader_variable(ShaderVariable::SCALAR, "changed"));
	to.add_constant(shader_variable(ShaderVariable::MATRIX4X4_ARRAY, "bones", 4));
	to.add_resource(resource(ShaderResource::TEXTURE, "lut"));
	to.add_resource(resource(ShaderResource::STRUCTURED_BUFFER, "data"));
	unrelated.add_constant(shader_variable(ShaderVariable::SCALAR, "other"));
	from.build();
	to.build();
	unrelated.build();
	from.set_vector4(IdString32("color"), Vector4{1, 2, 3, 4});
	from.set_vector4(IdString32("changed"), Vector4{5, 6, 7, 8});
	Vector<Matrix4x4> two(heap());
	two.push_back(numbered(0));
	two.push_back(numbered(16));
	from.set_matrix4x4_array(IdString32("bones"), two);
	from.set_resource(IdString32("lut"), RenderResource(RenderResource::TEXTURE, 0x11));
	from.set_resource(IdString32("data"), RenderResource(RenderResource::RAW_BUFFER, 0x22));
	to.set_scalar(IdString32("changed"), -1.0f);
	const float marker = 99.0f;
	// Byte 128 is where the third matrix begins, after two of 64 bytes. The source has only two,
	// so the marker shows whether the copy runs past them.
	memcpy(static_cast<char*>(to.raw_constant_data(2)) + 128, &marker, 4);

	// A source that shares no names with the target changes nothing, so color is still the zero
	// that build wrote.
	to.populate_from(unrelated);
	EXPECT_EQ(0.0f, *static_cast<const float*>(to.raw_constant_data(0)));
	to.populate_from(from);
	EXPECT_EQ((std::vector<float>{1, 2, 3, 4}), test::floats_at(to.raw_constant_data(0), 0, 4));
	EXPECT_EQ(-1.0f, *static_cast<const float*>(to.raw_constant_data(1)));
	// As many matrices as both arrays have; the rest of the longer one stays.
	EXPECT_EQ(transpose(numbered(16)), matrix_at(static_cast<const char*>(to.raw_constant_data(2)) + 64));
	EXPECT_EQ(99.0f, test::float_at(to.raw_constant_data(2), 128));
	// Index 1 is lut, because the binder's own constant buffer takes index 0.
	EXPECT_EQ(0x11u, test::u32_at(to.raw_resource_data(1), 0));
	// The structured buffer has the same name and type on both sides and is still not copied; its
	// slot keeps the empty value.
	EXPECT_EQ(~0u, test::u32_at(to.raw_resource_data(2), 0));
}

TEST(ExternalVariableBinder, setters_write_no_more_than_the_variable_holds)
{
	ExternalVariableBinder b(heap());
	b.add_constant(shader_variable(ShaderVariable::SCALAR, "small"));
	b.add_constant(shader_variable(ShaderVariable::SCALAR, "after"));
	b.build();
	// Set before the oversized writes below, so a spill out of "small" would show as a changed
	// neighbour.
	b.set_scalar(IdString32("after"), 3.0f);
	// A matrix is 64 bytes and a vector 16, but "small" holds 4, so each write is cut to its first
	// float. The vector comes last, which leaves 2.
	b.set_matrix4x4(IdString32("small"), numbered(1));
	b.set_vector4(0u, Vector4{2, 2, 2, 2});
	EXPECT_EQ(2.0f, *static_cast<const float*>(b.raw_constant_data(0)));
	EXPECT_EQ(3.0f, *static_cast<const float*>(b.raw_constant_data(1)));
}

TEST(ShaderHelper, handles_locate_variables_in_local_buffers_only)
{
	ShaderDataRecord record;
	record.name = id("s");
	record.resources = {res(SHADER_CONSTANT_BUFFER, "a"), res(SHADER_GLOBAL_CONSTANT_BUFFER, "g"),
	                    res(SHADER_CONSTANT_BUFFER, "b"), res(SHADER_TEXTURE, "lut")};
	// The constant buffers stand in the order of the buffer resources above: a, then the global g,
	// then b. The name "shared" is in all three, so a lookup has to tell local buffers from the
	// global one.
	record.cbuffers = {ShaderConstantBufferRecord{{var(SHADER_SCALAR, "x"), var(SHADER_VECTOR4, "shared")}, 0, 0},
	                   ShaderConstantBufferRecord{{var(SHADER_VECTOR4, "shared")}, 0, 0},
	                   ShaderConstantBufferRecord{{var(SHADER_VECTOR4, "shared"), var(SHADER_SCALAR, "y")}, 0, 0}};
	ShaderWithBlock s(record);
	ConstantHandle h = lookup(IdString32("shared"), s.block);
	ASSERT_TRUE(is_valid(h));
	EXPECT_EQ(test::variable_offset(s.record, 0, id("shared")), h.offsets[0]);
	// The offsets are packed: b is the third buffer but gets the second entry, since the global
	// one is skipped without leaving a gap. Unused entries hold all ones.
	EXPECT_EQ(test::variable_offset(s.record, 2, id("shared")), h.offsets[1]);
	// The global buffer's bytes are not in the block: no offset for it.
	EXPECT_EQ(~0u, h.offsets[2]);
	EXPECT_EQ(~0u, h.offsets[3]);
	EXPECT_EQ(ShaderVariable::VECTOR4, h.klass);
	// The handle keeps the start of the block next to offsets relative to it, so it is bound to
	// this one block and must not be used after the block is released.
	EXPECT_EQ(s.block->data, h.data);

	// With a buffer name the search is limited to that buffer, so at most one offset is filled in.
	ConstantHandle y = lookup("b", "y", s.block);
	EXPECT_EQ(test::variable_offset(s.record, 2, id("y")), y.offsets[0]);
	ConstantHandle none = lookup("missing", "y", s.block);
	EXPECT_FALSE(is_valid(none));
	// An invalid handle still carries the block's address. Callers must test is_valid, because a
	// non-null data pointer says nothing about whether the variable was found.
	EXPECT_EQ(s.block->data, none.data);
	EXPECT_FALSE(is_valid(lookup("g", "shared", s.block)));
	EXPECT_FALSE(is_valid(lookup(IdString32("absent"), s.block)));
	// With a single text argument the lookup is for a resource and returns the address of its
	// slot, or null if the name is absent.
	EXPECT_EQ(static_cast<char*>(s.block->data) + s.record.resources[3].offset, lookup("lut", s.block));
	EXPECT_EQ(nullptr, lookup("absent", s.block));
	EXPECT_EQ(nullptr, lookup_variable(IdString32("absent"), s.data.cbuffer_reflections[0]));

	// A template with no shader bound has nowhere to read or write. The getter says so by
	// returning false, and the setter has to return quietly; reaching the end of the test is the
	// check.
	ShaderTemplate unbound(heap());
	Vector3 out;
	EXPECT_FALSE(get_vector3(unbound, IdString32("shared"), &out));
	set_scalar(unbound, IdString32("x"), 1.0f);
}

TEST(Shader, default_values_fill_variables_up_to_their_size)
{
	ShaderDataRecord record;
	record.name = id("s");
	record.resources = {res(SHADER_CONSTANT_BUFFER, "a"), res(SHADER_CONSTANT_BUFFER, "b")};
	record.cbuffers = {ShaderConstantBufferRecord{{var(SHADER_VECTOR4, "color"), var(SHADER_VECTOR3, "tint"),
	                                               var(SHADER_SCALAR, "after"), var(SHADER_SCALAR, "odd")},
	                                              0, 0},
	                   ShaderConstantBufferRecord{{var(SHADER_VECTOR4, "color")}, 0, 0}};
	ShaderWithBlock s(record);
	// tint gets four floats for a three-float variable: 5, 6 and 7 go in, and 8 must not run over
	// into "after". "absent" matches no variable and is passed over, while color occurs in both
	// buffers and fills both.
	const Bytes defaults = default_data_block({{id("color"), {1, 2, 3, 4}},
	                                           {id("tint"), {5, 6, 7, 8}},
	                                           {id("odd"), {9}, 7},
	                                           {id("absent"), {1}}},
	                                          1);
	s.shader.set_default_data(reinterpret_cast<const shader_resource::ShaderDataBlockHeader*>(defaults.data()));
	// Defaults go into blocks when they are made. The block in the fixture is older than they are,
	// so a new one is needed to see them.
	ShaderResources* fresh = s.shader.new_resource_data(nullptr);
	// Captures the pointer by reference, so after fresh is replaced below the same helper reads
	// the newer block.
	auto at = [&](unsigned cb, const char* name) {
		return static_cast<const char*>(fresh->data) + test::variable_offset(s.record, cb, id(name));
	};
	EXPECT_EQ((std::vector<float>{1, 2, 3, 4}), test::floats_at(at(0, "color"), 0, 4));
	EXPECT_EQ((std::vector<float>{1, 2, 3, 4}), test::floats_at(at(1, "color"), 0, 4));
	EXPECT_EQ((std::vector<float>{5, 6, 7}), test::floats_at(at(0, "tint"), 0, 3));
	EXPECT_EQ(0.0f, test::float_at(at(0, "after"), 0));
	EXPECT_EQ(0.0f, test::float_at(at(0, "odd"), 0));
	// The count covers the fixture's own block and the new one; both have to be released by their
	// holders.
	EXPECT_EQ(2u, s.shader.n_resource_data());
	s.shader.release_resource_data(fresh);
	// Null takes the defaults away again, and blocks made from here on start with zeros.
	s.shader.set_default_data(nullptr);
	fresh = s.shader.new_resource_data(nullptr);
	EXPECT_EQ(0.0f, test::float_at(at(0, "color"), 0));
	s.shader.release_resource_data(fresh);
}

TEST(ExternalVariableBinderDeathTest, name_based_setters_need_a_built_binder)
{
	ExternalVariableBinder b(heap());
	// The variable is declared but build is not called, so there is no block to write to. The
	// setter stops at that instead of treating the name as unknown.
	b.add_constant(shader_variable(ShaderVariable::SCALAR, "time"));
	EXPECT_EXIT(b.set_scalar(IdString32("time"), 1.0f), testing::ExitedWithCode(1),
	            "Assertion failed: _resources.data\n\n");
	// "t" was never added, yet the message is the same: the block is checked before the name, so a
	// missing build is not mistaken for a missing resource.
	EXPECT_EXIT(b.set_resource(IdString32("t"), RenderResource()), testing::ExitedWithCode(1),
	            "Assertion failed: _resources.data\n\n");
}
