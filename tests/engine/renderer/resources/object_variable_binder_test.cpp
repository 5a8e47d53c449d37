/*
 * Checks what ObjectVariableBinder writes into a shader's resource block for one drawn object:
 * matrices, the strongest lights, resource handles and custom variables. A shader record is built
 * in memory and laid out, then Draw reads it into a Shader, sets up the binders and allocates the
 * block. A test fills in the Context, calls update and reads the block back at offsets taken from
 * the same record. The Context refers to bounds, constants, material and resource set by pointer,
 * so these must outlive the update call.
 */
#include "engine/renderer/resources/object_variable_binder.h"

#include "engine/geometry/bounding_volume.h"
#include "engine/material/render_material.h"
#include "engine/renderer/resources/external_variable_binder.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/shader.h"
#include "tests/engine/renderer/shader_test_support.h"
#include "tests/engine/support/test_render_device.h"

#include <gtest/gtest.h>

using namespace kelvaron;
using namespace kelvaron::shader_helper;
using namespace datagen;
using test::id;
using test::res;
using test::var;
using test::heap;
using test::matrix_at;
using test::matrices_near;
using test::numbered;

namespace {

Matrix4x4 translation_matrix(float x, float y, float z)
{
	Matrix4x4 m = matrix4x4_identity();
	translation(m) = Vector3{x, y, z};
	return m;
}

// A record of one frustum light: position, type, direction, spot start,
// falloff start, falloff inverse fade, falloff exponent, spot inverse fade,
// colour and a spare float.
Matrix4x4 light(Vector3 position, float type, float inv_fade, Vector3 color)
{
	// Fields without a parameter stay zero. With the order above, the direction sits at 4 to 6,
	// the spot start at 7, the falloff start at 8 and the falloff inverse fade at 9; a falloff
	// start of zero makes the fade begin right at the bounds.
	Matrix4x4 m = matrix4x4_zero();
	m.v[0] = position.x;
	m.v[1] = position.y;
	m.v[2] = position.z;
	m.v[3] = type;
	m.v[9] = inv_fade;
	m.v[12] = color.x;
	m.v[13] = color.y;
	m.v[14] = color.z;
	return m;
}

// A shader naming every kind of automatic variable, two textures, custom
// variables, and "world" again in a global buffer.
ShaderDataRecord object_shader(uint32_t light_slots = 4)
{
	ShaderDataRecord s;
	s.name = id("object");
	s.resources = {res(SHADER_TEXTURE, "diffuse_map"), res(SHADER_GLOBAL_CONSTANT_BUFFER, "c_per_view"),
	               res(SHADER_CONSTANT_BUFFER, "c_per_object"), res(SHADER_TEXTURE, "shadow_map"),
	               res(SHADER_STRUCTURED_BUFFER, "absent_buffer")};
	ShaderConstantBufferRecord global;
	global.variables = {var(SHADER_MATRIX4X4, "world")};
	ShaderConstantBufferRecord local;
	// The order matters to the tests: "gloss" directly follows the 12 bytes of "tint", so a write
	// past "tint" shows up in "gloss".
	local.variables = {var(SHADER_MATRIX4X4, "world"),           var(SHADER_MATRIX4X4, "inv_world"),
	                   var(SHADER_MATRIX4X4, "view"),            var(SHADER_MATRIX4X4, "inv_view"),
	                   var(SHADER_MATRIX4X4, "proj"),            var(SHADER_MATRIX4X4, "world_view"),
	                   var(SHADER_MATRIX4X4, "inv_world_view"),  var(SHADER_MATRIX4X4, "view_proj"),
	                   var(SHADER_MATRIX4X4, "inv_view_proj"),   var(SHADER_MATRIX4X4, "world_view_proj"),
	                   var(SHADER_MATRIX4X4, "bounding_volume"), var(SHADER_MATRIX4X4, "last_world"),
	                   var(SHADER_MATRIX4X4_ARRAY, "lights", light_slots),
	                   var(SHADER_MATRIX4X4_ARRAY, "bones", 8),  var(SHADER_MATRIX4X4_ARRAY, "last_bones", 8),
	                   var(SHADER_VECTOR3, "tint"),              var(SHADER_SCALAR, "gloss"),
	                   var(SHADER_MATRIX4X4_ARRAY, "palette", 8)};
	// The buffers are in the order of the constant buffer resources above: global first, local
	// second. Draw::offset relies on the local one having index 1.
	s.cbuffers = {global, local};
	// Runs once resources and buffers are complete, since the tests look up their offsets in the
	// record it has processed.
	lay_out(s);
	return s;
}

// External constants holding frustum lights.
struct Lights {
	// A negative count stands for the number of records. Any other value is stored as given, so a
	// test can announce more lights than it supplies.
	explicit Lights(const std::vector<Matrix4x4>& records, float count = -1.0f) : binder(heap())
	{
		ShaderVariable array;
		array.klass = ShaderVariable::MATRIX4X4_ARRAY;
		// The capacity is fixed at 64 whatever the number of records, which lets a count exceed
		// the array.
		array.elements = 64;
		array.name = IdString32("frustum_lights");
		ShaderVariable n;
		n.klass = ShaderVariable::SCALAR;
		n.name = IdString32("n_frustum_lights");
		binder.add_constant(array);
		binder.add_constant(n);
		// The constants are declared first, then built, and only then given values.
		binder.build();
		Vector<Matrix4x4> v(heap());
		for (const Matrix4x4& m : records)
			v.push_back(m);
		binder.set_matrix4x4_array(IdString32("frustum_lights"), v);
		binder.set_scalar(IdString32("n_frustum_lights"), count < 0.0f ? float(records.size()) : count);
	}
	ExternalVariableBinder binder;
};

// A shader, its data block and a draw context over it.
struct Draw {
	// Sets up a context that update accepts as it is: identity matrices, a unit box and a light
	// count of zero. Tests replace just the fields they care about.
	explicit Draw(const ShaderDataRecord& r = object_shader())
	    : record(r), data(heap()), shader(heap(), data), bv{{-1, -1, -1}, {1, 1, 1}, 1.0f}, no_lights({})
	{
		// The shader already refers to data, but the record has to be read into it before the
		// binders are set up from it.
		test::read_record(shader_data_record(record), data);
		shader.setup_binders();
		block = shader.new_resource_data(nullptr);
		c.resources = block;
		c.world = matrix4x4_identity();
		c.view = matrix4x4_identity();
		c.proj = matrix4x4_identity();
		c.last_world = matrix4x4_identity();
		// These two pointers lead to members of this object, so a copied Draw would still point
		// into the one it was copied from.
		c.bv = &bv;
		c.external_constants = &no_lights.binder;
	}
	~Draw() { shader.release_resource_data(block); }

	// Looks in buffer 1, the local one of object_shader. A shader with a single buffer needs index
	// 0 instead and cannot use this helper.
	unsigned offset(const char* name) { return test::variable_offset(record, 1, id(name)); }
	// Array elements are 64 bytes apart, so element 2 of "lights" is at its offset plus 128. The
	// result is the stored form, which is transposed.
	Matrix4x4 matrix(const char* name, unsigned element = 0) { return matrix_at(block->data, offset(name) + 64 * element); }
	// Takes an index into record.resources, for example 0 for "diffuse_map" and 3 for
	// "shadow_map", and returns the 32-bit handle stored for it.
	unsigned slot(unsigned resource) { return test::u32_at(block->data, record.resources[resource].offset); }
	const ObjectVariableBinder& binder() const { return shader.object_variable_binder(); }

	ShaderDataRecord record;
	// Declared before the shader that is constructed over it, so it is also destroyed after it.
	ShaderData data;
	Shader shader;
	ShaderResources* block;
	BoundingVolume bv;
	Lights no_lights;
	ObjectVariableBinder::Context c;
};


}  // namespace

TEST(ObjectVariableBinder, binders_are_built_for_the_shader_s_own_buffers_only)
{
	Draw d;
	const ObjectVariableBinder& b = d.binder();
	// 2 textures + 1 structured buffer, 12 matrices and "lights"; bones are offsets, not binders.
	EXPECT_EQ(3u + 12u + 1u, b.n_binders());
	EXPECT_EQ(ObjectVariableBinder::RENDER_RESOURCE, b.binder(0).type);
	// The field has two meanings: for a resource binder it holds the id of the name, for an
	// immediate matrix the byte offset of the source within Context.
	EXPECT_EQ(IdString32("diffuse_map").id(), b.binder(0).c_offset_or_name);
	// The first matrix binder is the local "world"; the global one got none.
	EXPECT_EQ(ObjectVariableBinder::IMMEDIATE_MATRIX4x4, b.binder(1).type);
	EXPECT_EQ(d.offset("world"), b.binder(1).offset);
	unsigned worlds = 0;
	// Counts binders whose source is Context::world. A second one would mean that the "world" of
	// the global buffer had been bound as well.
	for (unsigned i = 0; i < b.n_binders(); ++i)
		if (b.binder(i).type == ObjectVariableBinder::IMMEDIATE_MATRIX4x4 && b.binder(i).c_offset_or_name == 0 + unsigned(offsetof(ObjectVariableBinder::Context, world)))
			++worlds;
	EXPECT_EQ(1u, worlds);
	EXPECT_EQ(d.offset("bones"), b.variable(BONES));
	EXPECT_EQ(d.offset("last_bones"), b.variable(LAST_BONES));
	EXPECT_NE(nullptr, b.custom_variable(IdString32("tint")));
	// Automatic variables are not reachable as custom ones, so a caller cannot set "world" by
	// name.
	EXPECT_EQ(nullptr, b.custom_variable(IdString32("world")));

	ShaderDataRecord plain;
	plain.name = id("plain");
	plain.resources = {res(SHADER_CONSTANT_BUFFER, "c")};
	ShaderConstantBufferRecord cb;
	cb.variables = {var(SHADER_SCALAR, "gloss")};
	plain.cbuffers = {cb};
	lay_out(plain);
	Draw p(plain);
	// A shader with only a custom scalar needs no binders, and an automatic variable it lacks is
	// reported as offset ~0u.
	EXPECT_EQ(0u, p.binder().n_binders());
	EXPECT_EQ(~0u, p.binder().variable(BONES));
}

TEST(ObjectVariableBinder, matrices_are_written_transposed_with_products_and_inverses)
{
	Draw d;
	const Matrix4x4 world = translation_matrix(1, 2, 3);
	Matrix4x4 view = matrix4x4_identity();
	// The off-diagonal terms make view and proj differ from their transposes, so a missing
	// transpose or a swapped product order shows. Both matrices remain invertible, which the
	// inverse checks need.
	element(view, 0, 1) = 0.5f;
	translation(view) = Vector3{0, 0, -4};
	Matrix4x4 proj = matrix4x4_identity();
	element(proj, 0, 0) = 2.0f;
	element(proj, 2, 3) = 1.0f;
	d.c.world = world;
	d.c.view = view;
	d.c.proj = proj;
	d.c.last_world = translation_matrix(0, 0, 1);
	BoundingVolume bv{{-1, -2, -3}, {1, 2, 3}, 4};
	d.c.bv = &bv;
	Lights none({});
	d.c.external_constants = &none.binder;
	d.binder().update(d.c);

	EXPECT_TRUE(matrices_near(transpose(world), d.matrix("world")));
	EXPECT_TRUE(matrices_near(transpose(translation_matrix(-1, -2, -3)), d.matrix("inv_world")));
	EXPECT_TRUE(matrices_near(transpose(view), d.matrix("view")));
	EXPECT_TRUE(matrices_near(transpose(inverse(view)), d.matrix("inv_view")));
	EXPECT_TRUE(matrices_near(transpose(proj), d.matrix("proj")));
	EXPECT_TRUE(matrices_near(transpose(world * view), d.matrix("world_view")));
	EXPECT_TRUE(matrices_near(transpose(inverse(world * view)), d.matrix("inv_world_view")));
	EXPECT_TRUE(matrices_near(transpose(view * proj), d.matrix("view_proj")));
	EXPECT_TRUE(matrices_near(transpose(inverse(view * proj)), d.matrix("inv_view_proj")));
	// Products run from world to view to projection, left to right; the transpose is applied once,
	// to the finished product or inverse.
	EXPECT_TRUE(matrices_near(transpose((world * view) * proj), d.matrix("world_view_proj")));
	EXPECT_TRUE(matrices_near(transpose(translation_matrix(0, 0, 1)), d.matrix("last_world")));
	// The rows are the minimum, the maximum and their difference, for example 1 - (-1) = 2 in x.
	// The radius of 4 does not appear.
	const Matrix4x4 box = {{-1, -2, -3, 0, 1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 0, 0}};
	EXPECT_TRUE(matrices_near(transpose(box), d.matrix("bounding_volume")));
	// With no lights every slot holds zeros.
	for (unsigned j = 0; j < 4; ++j)
		EXPECT_TRUE(matrices_near(matrix4x4_zero(), d.matrix("lights", j)));
}

TEST(ObjectVariableBinder, the_four_strongest_lights_take_the_slots_they_replaced)
{
	Draw d;
	BoundingVolume bv{{-1, -1, -1}, {1, 1, 1}, 1.0f};
	d.c.bv = &bv;
	const Vector3 white{1, 1, 1};
	// The weights fit colour brightness times 1 - distance to the bounds * inverse fade. The first
	// light is 1 away, giving 1 - 1 * 0.1 = 0.9; the last is 2 away, giving 0.928 * (1 - 2 * 0.25)
	// = 0.464.
	const std::vector<Matrix4x4> records = {
	    light({2, 0, 0}, 0, 0.1f, white),            // weight 0.9
	    light({5, 0, 0}, 0, 0.1f, white),            // 0.6
	    light({0, 3, 0}, 1, 0.5f, {1, 0, 0}),        // beyond its falloff: 0
	    light({9, 9, 9}, 2, 0.0f, white),            // directional: never
	    light({0, 0, 1}, 0, 0.1f, {0, 1, 0}),        // inside the bounds: 0.7152
	    light({0, 0, -2}, 0, 0.0f, {0, 0, 1}),       // 0.0721
	    light({1.5f, 0, 0}, 1, 1.0f, white),         // 0.5, replaces the 0.0721 in slot 3
	    light({0, 0, 2}, 0, 0.0f, {0, 0, 0}),        // black: 0
	    light({0, -3, 0}, 1, 0.25f, {1, 1, 0}),      // 0.464, weaker than every slot
	};
	Lights lights(records);
	d.c.external_constants = &lights.binder;
	d.binder().update(d.c);
	// Records 0, 1, 4 and 5 fill the slots first, as 2 and 3 do not count. Record 6 (0.5) then
	// takes over slot 3, the weakest, and record 8 (0.464) beats nothing. Slots are not sorted:
	// 0.6 stands before 0.7152.
	const unsigned expected[4] = {0, 1, 4, 6};
	for (unsigned j = 0; j < 4; ++j)
		EXPECT_TRUE(matrices_near(transpose(records[expected[j]]), d.matrix("lights", j))) << "slot " << j;
}

TEST(ObjectVariableBinder, lights_read_no_slot_past_four_and_no_record_past_the_array)
{
	// Six slots are declared, two more than the four lights that get chosen.
	Draw d(object_shader(6));
	BoundingVolume bv{{-1, -1, -1}, {1, 1, 1}, 1.0f};
	d.c.bv = &bv;
	// The lights stand at x = 2 to 6, so their weights fall from 0.9 to 0.5 in steps of 0.1 and
	// the fifth is the one left out.
	std::vector<Matrix4x4> records;
	for (int i = 0; i < 5; ++i)
		records.push_back(light({float(2 + i), 0, 0}, 0, 0.1f, {1, 1, 1}));
	// A count past the 64 records the array holds reads only those.
	Lights lights(records, 1000.0f);
	d.c.external_constants = &lights.binder;
	// Fills slots 4 and 5 with a nonzero pattern, so the zeros expected there must come from
	// update and not from the state of a new block.
	memset(static_cast<char*>(d.block->data) + d.offset("lights") + 64 * 4, 0x7F, 128);
	d.binder().update(d.c);
	for (unsigned j = 0; j < 4; ++j)
		EXPECT_TRUE(matrices_near(transpose(records[j]), d.matrix("lights", j))) << j;
	EXPECT_TRUE(matrices_near(matrix4x4_zero(), d.matrix("lights", 4)));
	EXPECT_TRUE(matrices_near(matrix4x4_zero(), d.matrix("lights", 5)));
}

TEST(ObjectVariableBinder, resources_come_from_the_material_then_the_resource_set)
{
	Draw d;
	test::TestRenderDevice device;
	RenderMaterial material(heap());
	// "diffuse_map" is given to both the material and the set with different handles, so the value
	// in the slot tells which source won.
	material.resources().push_back({IdString32("diffuse_map"), RenderResource(RenderResource::TEXTURE, 0x11)});
	RenderResourceSet set(heap());
	RenderResource set_diffuse(RenderResource::TEXTURE, 0x22);
	RenderTarget target(RenderResource::RENDER_TARGET);
	target.render_resource_handle = 0x01000033;
	set.register_external(IdString32("diffuse_map"), &set_diffuse);
	set.register_external(IdString32("shadow_map"), &target);
	d.c.device = &device;
	d.c.material = &material;
	d.c.resource_set = &set;
	d.binder().update(d.c);
	EXPECT_EQ(0x11u, d.slot(0));
	EXPECT_EQ(0x01000033u, d.slot(3));
	// A resource found in neither place gets ~0u in its slot.
	EXPECT_EQ(~0u, d.slot(4));

	d.c.material = nullptr;
	d.binder().update(d.c);
	EXPECT_EQ(0x22u, d.slot(0));
	// Without a resource set nothing is found.
	d.c.resource_set = nullptr;
	// The block still holds the handles of the earlier update. A failed lookup has to overwrite
	// them with ~0u, not leave the old ones in place.
	d.binder().update(d.c);
	EXPECT_EQ(~0u, d.slot(0));
	EXPECT_EQ(~0u, d.slot(3));
}

TEST(ObjectVariableBinder, custom_variables_are_written_within_their_bounds)
{
	Draw d;
	ShaderResources& r = *d.block;
	const ObjectVariableBinder& b = d.binder();
	b.set_vector3(r, IdString32("tint"), Vector3{1, 2, 3});
	Vector3 out{9, 9, 9};
	ASSERT_TRUE(b.get_vector3(r, IdString32("tint"), &out));
	EXPECT_EQ(2.0f, out.y);
	// A failed get returns false and must leave the output argument as it was.
	Vector3 untouched{7, 7, 7};
	EXPECT_FALSE(b.get_vector3(r, IdString32("absent"), &untouched));
	EXPECT_EQ(7.0f, untouched.x);

	// Components are floats counted from zero, so component 2 lies 8 bytes into the variable.
	b.set_component(r, IdString32("tint"), 2, 5.0f);
	EXPECT_EQ(5.0f, test::float_at(r.data, d.offset("tint") + 8));
	// Past the variable: not written, the neighbour keeps its value.
	b.set_scalar(r, IdString32("gloss"), 0.5f);
	// Component 3 would start at byte 12, just past "tint", where "gloss" lies.
	b.set_component(r, IdString32("tint"), 3, 8.0f);
	EXPECT_EQ(0.5f, test::float_at(r.data, d.offset("gloss")));
	// A value longer than the variable is cut to it.
	b.set_vector4(r, IdString32("tint"), Vector4{1, 1, 1, 6});
	EXPECT_EQ(0.5f, test::float_at(r.data, d.offset("gloss")));
	// Only the first float of the matrix fits into the scalar; the 4 bytes behind it must keep
	// their zero.
	b.set_matrix4x4(r, IdString32("gloss"), numbered(3));
	EXPECT_EQ(3.0f, test::float_at(r.data, d.offset("gloss")));
	EXPECT_EQ(0.0f, test::float_at(r.data, d.offset("gloss") + 4));

	Vector<Matrix4x4> three(heap());
	for (int i = 0; i < 3; ++i)
		three.push_back(numbered(float(16 * i)));
	memset(static_cast<char*>(r.data) + d.offset("palette"), 0, 64 * 8);
	const float marker = 42.0f;
	// Marks the start of the fourth palette element. Setting three matrices may write 3 * 64 = 192
	// bytes and must not clear or fill the rest of the array.
	memcpy(static_cast<char*>(r.data) + d.offset("palette") + 64 * 3, &marker, 4);
	b.set_matrix4x4_array(r, IdString32("palette"), three);
	for (unsigned i = 0; i < 3; ++i)
		EXPECT_TRUE(matrices_near(transpose(three[i]), d.matrix("palette", i)));
	EXPECT_EQ(42.0f, test::float_at(r.data, d.offset("palette") + 64 * 3));
	unsigned elements = 0;
	EXPECT_EQ(static_cast<char*>(r.data) + d.offset("palette"), b.raw_data(r, IdString32("palette"), &elements));
	// The element count is the declared size of the array, 8, not the three matrices set above.
	EXPECT_EQ(8u, elements);
	EXPECT_EQ(nullptr, b.raw_data(r, IdString32("absent"), &elements));
	// Setting an unknown name must be ignored without ending the process.
	b.set_scalar(r, IdString32("absent"), 1.0f);
}

TEST(ObjectVariableBinder, external_constants_override_after_the_binders)
{
	ShaderDataRecord plain;
	plain.name = id("plain");
	plain.resources = {res(SHADER_CONSTANT_BUFFER, "c")};
	plain.cbuffers = {ShaderConstantBufferRecord{{var(SHADER_SCALAR, "gloss")}, 0, 0}};
	lay_out(plain);
	Draw d(plain);
	// This shader has no "lights" variable, so external constants without any light entries are
	// enough for update.
	ExternalVariableBinder ext(heap());
	ShaderVariable gloss;
	gloss.klass = ShaderVariable::SCALAR;
	gloss.name = IdString32("gloss");
	ext.add_constant(gloss);
	ext.build();
	ext.set_scalar(IdString32("gloss"), 0.25f);
	// Set before update, so the test shows that an external constant of the same name replaces a
	// value already in the block.
	d.binder().set_scalar(*d.block, IdString32("gloss"), 1.0f);
	d.c.external_constants = &ext;
	d.binder().update(d.c);
	EXPECT_EQ(0.25f, test::float_at(d.block->data, test::variable_offset(plain, 0, id("gloss"))));
}

// Each case supplies the input that the one before lacked, which walks through the checks in
// order. The updates run in child processes, so d stays usable in between.
TEST(ObjectVariableBinderDeathTest, missing_inputs_are_reported)
{
	Draw d;
	// Both pointers are null, yet the message must be about the bounding volume: that check comes
	// first.
	d.c.bv = nullptr;
	d.c.external_constants = nullptr;
	EXPECT_EXIT(d.binder().update(d.c), testing::ExitedWithCode(1),
	            "Assertion failed: c.bv\n\nCannot access bounding volume!");
	BoundingVolume bv{{0, 0, 0}, {1, 1, 1}, 1};
	d.c.bv = &bv;
	EXPECT_EXIT(d.binder().update(d.c), testing::ExitedWithCode(1), "Assertion failed: c.external_constants\n\n");
	// Built without any constants, so the lookup of the light array is the first to fail.
	ExternalVariableBinder empty(heap());
	empty.build();
	d.c.external_constants = &empty;
	EXPECT_EXIT(d.binder().update(d.c), testing::ExitedWithCode(1),
	            "Assertion failed: lidx != -1\n\nFailed looking up frustum lights from external constants");
	// Has the array but no count, which gets past the first lookup and fails at the second.
	ExternalVariableBinder only_lights(heap());
	ShaderVariable array;
	array.klass = ShaderVariable::MATRIX4X4_ARRAY;
	array.elements = 2;
	array.name = IdString32("frustum_lights");
	only_lights.add_constant(array);
	only_lights.build();
	d.c.external_constants = &only_lights;
	EXPECT_EXIT(d.binder().update(d.c), testing::ExitedWithCode(1),
	            "Assertion failed: nidx != -1\n\nFailed looking up the number of lights from external constants");
}
