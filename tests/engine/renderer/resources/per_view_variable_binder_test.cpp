/*
 * Checks how named shader variables in a constant buffer are matched to per-view values and filled
 * from a camera, the times and the back buffer size. Each test lays out a buffer from a list of
 * variables, hands its reflection to initialize, which makes one binder per variable it can serve,
 * and then calls update to write the values into plain memory. The results are read back by name
 * as floats or as a matrix. Names are fixed when the binder is constructed, so render settings
 * have to exist before that, while their values are read at update.
 */
#include "engine/renderer/resources/per_view_variable_binder.h"

#include "engine/renderer/resources/shader_reflection.h"
#include "engine/scene/render_camera.h"
#include "tests/engine/renderer/shader_test_support.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

using namespace kelvaron;
using namespace kelvaron::shader_helper;
using test::heap;
using test::matrices_near;
using test::shader_variable;

namespace {

// Writes straight into the fields of the base class, so world, view and projection need not agree
// with each other and nothing is derived from them on the way.
class TestCamera : public RenderCamera {
public:
	// The first two numbers come back as x and y of camera_near_far in the tests below.
	TestCamera() : RenderCamera(CameraData{0.1f, 1000.0f, 0.785398f, -1, 1, -1, 1, CameraData::PERSPECTIVE_PROJECTION},
	                            matrix4x4_identity())
	{
	}
	void set(const Matrix4x4& world, const Matrix4x4& view, const Matrix4x4& projection)
	{
		_world = world;
		_view = view;
		_projection = projection;
	}
	void set_last(const Matrix4x4& view, const Matrix4x4& projection)
	{
		_last_view = view;
		_last_projection = projection;
	}
};

// A buffer laid out from its variables, with its bytes.
struct ViewBuffer {
	// cb points into bytes, so bytes must not be resized once the constructor is done.
	explicit ViewBuffer(std::initializer_list<ShaderVariable> variables) : reflection(heap())
	{
		for (const ShaderVariable& v : variables)
			reflection.variables.push_back(v);
		unsigned size = 0;
		// Fills in the offset of each variable in place, which offset() depends on, and gives the
		// total size in bytes.
		shader_reflection::calc_buffer_size_and_var_offsets(&reflection, &size);
		reflection.size = size;
		// The extra float keeps data() usable even for a size of 0 and covers a size that is no
		// multiple of 4. One scalar has size 4 and gets two floats.
		bytes.assign(size / 4 + 1, 0.0f);
		cb.buffer = bytes.data();
		cb.size = size;
	}
	// An unknown name gives ~0u. at() and matrix() do not check for that, so they may only be
	// asked for variables the buffer was built with.
	unsigned offset(const char* name) const
	{
		for (const ShaderVariable& v : reflection.variables)
			if (v.name == IdString32(name))
				return v.offset;
		return ~0u;
	}
	std::vector<float> at(const char* name, unsigned n) const { return test::floats_at(bytes.data(), offset(name), n); }
	// Copies the matrix as it lies in the buffer. The binder stores matrices transposed, so
	// expectations compare with transpose(...) of the value on the CPU side.
	Matrix4x4 matrix(const char* name) const
	{
		Matrix4x4 m;
		memcpy(m.v, bytes.data() + offset(name) / 4, sizeof(m.v));
		return m;
	}

	ShaderConstantBufferReflection reflection;
	std::vector<float> bytes;
	ShaderConstantBuffer cb;
};

}  // namespace

TEST(PerViewVariableBinder, a_buffer_holding_time_gets_one_binder_and_the_time)
{
	PerViewVariableBinder binder(heap(), false);
	ViewBuffer b({shader_variable(ShaderVariable::SCALAR, "time")});
	binder.initialize(b.reflection);
	EXPECT_EQ(1u, binder.n_binders());
	TestCamera camera;
	PerViewVariableBinder::UpdateInput input;
	input.camera = &camera;
	input.time = 12.5f;
	binder.update(b.cb, input);
	EXPECT_EQ((std::vector<float>{12.5f}), b.at("time", 1));
}

TEST(PerViewVariableBinder, camera_and_view_values)
{
	PerViewVariableBinder binder(heap(), false);
	using C = ShaderVariable::Class;
	// These are twelve of the thirteen names known without settings; time is the one left out.
	ViewBuffer b({shader_variable(C::MATRIX4X4, "camera_world"), shader_variable(C::MATRIX4X4, "camera_inv_world"),
	          shader_variable(C::MATRIX4X4, "camera_view"), shader_variable(C::MATRIX4X4, "camera_inv_view"),
	          shader_variable(C::MATRIX4X4, "camera_projection"), shader_variable(C::MATRIX4X4, "camera_inv_projection"),
	          shader_variable(C::VECTOR3, "camera_pos"), shader_variable(C::VECTOR3, "camera_unprojection"),
	          shader_variable(C::VECTOR3, "camera_near_far"), shader_variable(C::MATRIX4X4, "camera_last_view_projection"),
	          shader_variable(C::SCALAR, "delta_time"), shader_variable(C::VECTOR2, "back_buffer_size")});
	binder.initialize(b.reflection);
	EXPECT_EQ(12u, binder.n_binders());

	TestCamera camera;
	Matrix4x4 world = matrix4x4_identity();
	translation(world) = Vector3{4, 5, 6};
	Matrix4x4 view = matrix4x4_identity();
	translation(view) = Vector3{-4, -5, -6};
	Matrix4x4 projection = matrix4x4_identity();
	// Distinct values in the two elements show which one each component of camera_unprojection
	// comes from: 1 / 2 = 0.5 for x and 1 / 4 = 0.25 for z, with y staying 1.
	element(projection, 0, 0) = 2.0f;
	element(projection, 2, 1) = 4.0f;
	camera.set(world, view, projection);
	// Differs from the current view, so a binder that used the current one for
	// camera_last_view_projection would fail.
	Matrix4x4 last_view = matrix4x4_identity();
	element(last_view, 1, 0) = 3.0f;
	camera.set_last(last_view, projection);
	PerViewVariableBinder::UpdateInput input;
	input.camera = &camera;
	input.dt = 0.016f;
	input.back_buffer_size = Vector2{1280, 720};
	binder.update(b.cb, input);

	EXPECT_TRUE(matrices_near(transpose(world), b.matrix("camera_world"), 1e-4f));
	EXPECT_TRUE(matrices_near(transpose(inverse(world)), b.matrix("camera_inv_world"), 1e-4f));
	EXPECT_TRUE(matrices_near(transpose(view), b.matrix("camera_view"), 1e-4f));
	EXPECT_TRUE(matrices_near(transpose(inverse(view)), b.matrix("camera_inv_view"), 1e-4f));
	EXPECT_TRUE(matrices_near(transpose(projection), b.matrix("camera_projection"), 1e-4f));
	EXPECT_TRUE(matrices_near(transpose(inverse(projection)), b.matrix("camera_inv_projection"), 1e-4f));
	EXPECT_EQ((std::vector<float>{4, 5, 6}), b.at("camera_pos", 3));
	EXPECT_EQ((std::vector<float>{0.5f, 1.0f, 0.25f}), b.at("camera_unprojection", 3));
	EXPECT_EQ((std::vector<float>{0.1f, 1000.0f, 0.0f}), b.at("camera_near_far", 3));
	EXPECT_TRUE(matrices_near(transpose(last_view * projection), b.matrix("camera_last_view_projection"), 1e-4f));
	EXPECT_EQ((std::vector<float>{0.016f}), b.at("delta_time", 1));
	EXPECT_EQ((std::vector<float>{1280, 720}), b.at("back_buffer_size", 2));
}

TEST(PerViewVariableBinder, numeric_settings_of_the_moment_become_variables)
{
	test::RenderGlobals globals("exposure = 1.5, bloom = true, mode = \"x\"");
	PerViewVariableBinder without(heap(), false);
	// Only exposure is a number. The boolean and the string add no names, so the count goes from
	// 13 to 14 when settings are included.
	EXPECT_EQ(13u, without.n_names());
	PerViewVariableBinder binder(heap(), true);
	EXPECT_EQ(14u, binder.n_names());

	// Settings added later are not known; a buffer naming one is told so.
	render_globals::render_settings()->set("late", true);
	ViewBuffer b({shader_variable(ShaderVariable::SCALAR, "exposure"), shader_variable(ShaderVariable::SCALAR, "late"),
	          shader_variable(ShaderVariable::SCALAR, "bloom")});
	{
		test::ScopedConsole console;
		binder.initialize(b.reflection);
		// One message for late, which came after the binder, and one for bloom, which was there
		// but is not numeric.
		ASSERT_EQ(2u, test::ConsoleRecorder::messages.size());
		EXPECT_EQ(std::string("warning|Shaders|Failed looking up variable: ") + IdString32("late").to_id_hex() +
		              " in PerViewVariableBinder!",
		          test::ConsoleRecorder::messages[0]);
	}
	EXPECT_EQ(1u, binder.n_binders());
	TestCamera camera;
	PerViewVariableBinder::UpdateInput input;
	input.camera = &camera;
	// A marker in the slot of the unbound variable: update has to leave it alone. The two scalars
	// lie side by side, so reading two floats from exposure shows both.
	b.bytes[b.offset("late") / 4] = 9.0f;
	binder.update(b.cb, input);
	EXPECT_EQ((std::vector<float>{1.5f, 9.0f}), b.at("exposure", 2));
	// The value is read at every update; a setting that stopped being a number gives 0.
	(*render_globals::render_settings())["exposure"] = 3.0f;
	binder.update(b.cb, input);
	EXPECT_EQ(3.0f, b.at("exposure", 1)[0]);
	(*render_globals::render_settings())["exposure"] = true;
	binder.update(b.cb, input);
	EXPECT_EQ(0.0f, b.at("exposure", 1)[0]);
}

TEST(PerViewVariableBinder, a_variable_smaller_than_its_value_is_not_bound)
{
	PerViewVariableBinder binder(heap(), false);
	// A scalar has 4 bytes where the matrix needs 64, and writing it would run over time. Refusing
	// one variable does not stop the next from being bound.
	ViewBuffer b({shader_variable(ShaderVariable::SCALAR, "camera_world"), shader_variable(ShaderVariable::SCALAR, "time")});
	test::ScopedConsole console;
	binder.initialize(b.reflection);
	EXPECT_EQ(1u, binder.n_binders());
	ASSERT_EQ(1u, test::ConsoleRecorder::messages.size());
	EXPECT_EQ(std::string("warning|Shaders|Variable ") + IdString32("camera_world").to_id_hex() +
	              " is too small for its value in PerViewVariableBinder!",
	          test::ConsoleRecorder::messages[0]);
}

TEST(PerViewVariableBinder, the_default_layout_lists_every_name_in_id_order)
{
	PerViewVariableBinder binder(heap(), false);
	ShaderConstantBufferReflection cb(heap());
	unsigned size = 0;
	binder.default_constant_buffer_reflection(&cb, &size);
	ASSERT_EQ(13u, cb.variables.size());
	unsigned expected = 0;
	for (unsigned i = 0; i < cb.variables.size(); ++i) {
		EXPECT_EQ(1u, cb.variables[i].elements);
		if (i > 0) {
			// Strictly less, so a name listed twice would fail as well as a wrong order.
			EXPECT_LT(cb.variables[i - 1].name.id(), cb.variables[i].name.id());
		}
		// Rounds the running end up to 4 bytes and adds the variable. Variables follow each other
		// without padding to 16: after a three-vector at 0 the next one starts at (12 + 3) / 4 * 4
		// = 12.
		expected = (expected + 3) / 4 * 4 + ShaderVariable::size_in_bytes(cb.variables[i].klass);
	}
	// 7 matrices, 3 three-vectors, 2 scalars and a two-vector.
	EXPECT_EQ(7u * 64 + 3 * 12 + 2 * 4 + 8, size);
	EXPECT_EQ(expected, size);
}
