/*
 * Checks the initializers that place, orient and move newly emitted particles, and the resource
 * check that refuses bad records. Each test builds records with particle_operator or skinned_mesh,
 * wraps them through shape_cloud and one_cloud into an effect, then runs or checks that effect and
 * compares the channels or the message. Records name channels by offsets from one shared layout,
 * so the clouds must list the same channels as that layout. Expected values come from frames
 * worked out by hand or from replaying a copy of the random generator.
 */
#include "application/particle/initializers.h"

#include "application/particle/cloud.h"
#include "tests/application/particle/particle_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace kelvaron {

namespace particle_shape_initializers_test_file {

using datagen::particle_operator;
using test::CloudFixture;

datagen::ParticleCloudDesc shape_cloud(std::vector<datagen::Bytes> initializers, uint32_t capacity = 8)
{
	datagen::ParticleCloudDesc c;
	c.capacity = capacity;
	c.channels = {{"position", 16}, {"velocity", 16}, {"tangent", 16}, {"binormal", 16}};
	c.position_channel = "position";
	c.initializers = std::move(initializers);
	return c;
}

// Records are written against these offsets while their own cloud is still being built, so the
// initializers must have no influence on the layout.
const datagen::ParticleLayout IL = shape_cloud({}).layout();

constexpr float SHAPE_PI = 3.14159274f;
constexpr float SHAPE_TWO_PI = 6.28318548f;

Matrix4x4 turned_and_moved()
{
	// A quarter turn about z, then a move.
	Matrix4x4 tm = matrix4x4_identity();
	// Elements 0 to 3 say where x goes, (0, 1, 0), and 4 to 7 where y goes, (-1, 0, 0). With the
	// move below, (1, 2, 3) becomes (-2 + 5, 1 + 6, 3 + 7) = (3, 7, 10).
	tm.v[0] = 0, tm.v[1] = 1, tm.v[4] = -1, tm.v[5] = 0;
	set_translation(tm, {5, 6, 7});
	return tm;
}

void expect_shape_near(const Vector3& want, const Vector3& got, float eps = 1e-5f)
{
	EXPECT_NEAR(want.x, got.x, eps);
	EXPECT_NEAR(want.y, got.y, eps);
	EXPECT_NEAR(want.z, got.z, eps);
}

// Comparing as Vector3 leaves the fourth lane out, so a stale w would pass unseen without this. It
// covers the first n particles in slot order.
std::vector<float> w_lanes_of(Cloud& c, uint32_t channel)
{
	Particles p(c, c.n);
	std::vector<float> out;
	for (const Vector4I& v : ParticlesVector4I(p, channel))
		out.push_back(get_w(v));
	return out;
}

// A skinned mesh record with its points (position, normal, bone, node) and
// inverse bind matrices after it, as the writer lays them out.
datagen::Bytes skinned_mesh(const std::vector<std::array<float, 6>>& points, const std::vector<std::array<uint32_t, 2>>& links,
                            const std::vector<Matrix4x4>& inverse_binds, uint32_t extra = 0)
{
	// Offsets count from the first field, after the 4-byte kind word: ten fields take 40 bytes, a
	// point 32 and a matrix 64. One point and one matrix put the bones at 72 and the total at 136.
	const uint32_t points_at = 40, bones_at = points_at + 32 * static_cast<uint32_t>(points.size());
	const uint32_t total = bones_at + 64 * static_cast<uint32_t>(inverse_binds.size()) + extra;
	datagen::Bytes trailing;
	// links is indexed alongside points and needs at least as many entries. The bone indexes
	// inverse_binds; the node indexes the bones given at emission.
	for (size_t i = 0; i < points.size(); ++i) {
		for (float f : points[i])
			datagen::put_f32(trailing, f);
		datagen::put_u32(trailing, links[i][0]);
		datagen::put_u32(trailing, links[i][1]);
	}
	for (const Matrix4x4& m : inverse_binds)
		for (float f : m.v)
			datagen::put_f32(trailing, f);
	// The padding is counted in the total but belongs to no matrix, so a reader that goes on from
	// the last matrix instead of the total misses the next record.
	trailing.resize(trailing.size() + extra, 0);
	return particle_operator(14, {IL["position"], 0.0f, 0.0f, 0.0f, 0.0f, static_cast<uint32_t>(points.size()), points_at,
	                              static_cast<uint32_t>(inverse_binds.size()), bones_at, total},
	                         trailing);
}

}  // namespace particle_shape_initializers_test_file

using namespace particle_shape_initializers_test_file;

TEST(ParticleShapeInitializers, cones_take_their_frame_from_the_axis_and_their_angles_from_it)
{
	struct Case {
		Vector3 axis;
		float theta;
		// The unit pair across the axis, with e2 = axis × e1: for z this is z × y = -x. phi starts
		// at e1 and turns towards e2.
		Vector3 e1, e2;
	};
	const Case cases[] = {
	    {{0, 0, 1}, SHAPE_PI / 2, {0, 1, 0}, {-1, 0, 0}},
	    {{0, 0, 1}, 0.0f, {0, 1, 0}, {-1, 0, 0}},
	    {{1, 0, 0}, SHAPE_PI / 2, {0, 1, 0}, {0, 0, 1}},
	    {{1, 0, 0}, 1.0f, {0, 1, 0}, {0, 0, 1}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.theta);
		CloudFixture f(test::one_cloud(shape_cloud({particle_operator(
		    2, {IL["velocity"], 2.0f, 4.0f, c.theta, c.theta, c.axis.x, c.axis.y, c.axis.z})})));
		// Copied before the emission, so that it starts from the same state and can repeat the
		// draws made there.
		Random draws = f.random;
		f.emit(6, {0, 0, 0}, {0, 0, 0.5f});
		const std::vector<Vector3> v = test::vectors(*f.cloud, IL["velocity"]);
		for (const Vector3& got : v) {
			// Speed, theta and phi are drawn in this order for each particle, in separate
			// statements because C++ does not fix the order of calls within one product. theta is
			// drawn even with equal limits, to keep the copy in step.
			const float s = particle_initializers::range_draw(draws, 2.0f, 4.0f);
			const float theta = particle_initializers::range_draw(draws, c.theta, c.theta);
			const float phi = particle_initializers::range_draw(draws, 0.0f, SHAPE_TWO_PI);
			const Vector3 want = c.e1 * (s * std::sin(theta) * std::cos(phi)) + c.e2 * (s * std::sin(theta) * std::sin(phi)) +
			                     c.axis * (s * std::cos(theta)) + Vector3{0, 0, 0.5f};
			expect_shape_near(want, got);
			// sin 0 removes both sideways terms, so a speed of 3 gives (0, 0, 3.5), the half
			// coming from the emission's velocity.
			if (c.theta == 0.0f)
				expect_shape_near({0, 0, s + 0.5f}, got);
			if (c.axis.z == 1.0f && c.theta == SHAPE_PI / 2)
				EXPECT_NEAR(0.5f, got.z, 1e-6f);
		}
		EXPECT_EQ(std::vector<float>(6, 0.0f), w_lanes_of(*f.cloud, IL["velocity"]));
		// Equal seeds show that the emission drew as the replay did, three times per particle; an
		// extra draw would shift all later ones.
		EXPECT_EQ(draws.seed(), f.random.seed());
	}
}

TEST(ParticleShapeInitializers, cylinders_boxes_and_spheres_place_and_move_the_new_particles)
{
	const Matrix4x4 tm = turned_and_moved();
	{
		// Around the emission's z axis: a particle on the axis gets only the
		// climb, one off it also moves out and round.
		CloudFixture f(test::one_cloud(shape_cloud({particle_operator(12, {IL["position"], IL["velocity"], 1.0f, 1.0f,
		                                                                  2.0f, 2.0f, 3.0f, 3.0f})})));
		// Relative to the emission at (5, 6, 7) these are (0, 0, 2), on the axis, and (0, 2, 0),
		// off it. The outward direction is made unit length, so an outward speed of 1 adds 1 and
		// not 2.
		f.set_vectors(IL["position"], {{5, 6, 9, 0}, {5, 8, 7, 0}});
		f.cloud->n = 0;
		Matrix4x4 at = tm;
		// The emission keeps its own position: the slots were written above.
		Particles p(*f.cloud, 2);
		const char* cursor = f.cloud->record + f.cloud->resource.initializer_offset;
		particle_initializers::initialize(cursor, p, 2, at, {0.5f, 0, 0}, f.random, nullptr, 0, f.variables);
		// Calling initialize directly bypasses emit, so the count of live particles is set by hand
		// before the channel is read.
		f.cloud->n = 2;
		const std::vector<Vector3> v = test::vectors(*f.cloud, IL["velocity"]);
		expect_shape_near({0.5f, 0, 2}, v[0]);
		// Out is +y of the world; round is z × out = -x.
		expect_shape_near({0.5f - 3.0f, 1, 2}, v[1]);
	}
	{
		// Only the emission position places a sphere; the turn is not applied.
		CloudFixture f(test::one_cloud(shape_cloud({particle_operator(3, {IL["position"], 0.0f, 0.0f})})));
		// The position given to emit replaces the translation in tm, so a radius of 0 gives
		// exactly (1, 2, 3) and not (5, 6, 7).
		f.emit(3, {1, 2, 3}, {0, 0, 0}, tm);
		for (const Vector3& p : test::vectors(*f.cloud, IL["position"]))
			EXPECT_EQ((Vector3{1, 2, 3}), p);
		CloudFixture g(test::one_cloud(shape_cloud({particle_operator(3, {IL["position"], 2.0f, 2.0f})})));
		g.emit(4, {1, 2, 3}, {0, 0, 0}, tm);
		for (const Vector3& p : test::vectors(*g.cloud, IL["position"]))
			EXPECT_NEAR(2.0f, length(p - Vector3{1, 2, 3}), 1e-5f);
	}
	{
		CloudFixture f(test::one_cloud(shape_cloud({particle_operator(4, {IL["position"], 1.0f, 2.0f, 3.0f, 1.0f, 2.0f, 3.0f}),
		                                            particle_operator(8, {IL["velocity"], 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f})})));
		f.emit(2, {1, 1, 1}, {0, 0, 1}, tm);
		Matrix4x4 emission = tm;
		// The frame keeps tm's turn but sits at the emit position: the box point (1, 2, 3) lands
		// at (-2 + 1, 1 + 1, 3 + 1) = (-1, 2, 4). The velocity box is turned but not moved.
		set_translation(emission, {1, 1, 1});
		for (const Vector3& p : test::vectors(*f.cloud, IL["position"]))
			EXPECT_EQ(transform(emission, {1, 2, 3}), p);
		for (const Vector3& v : test::vectors(*f.cloud, IL["velocity"]))
			expect_shape_near({0, 1, 1}, v);
		EXPECT_EQ(std::vector<float>(2, 0.0f), w_lanes_of(*f.cloud, IL["position"]));
	}
	{
		// Variable 2 = (1, 3, 9) gives the radii whatever the record says.
		datagen::ParticleEffectDesc d = test::one_cloud(shape_cloud({particle_operator(
		    11, {IL["position"], 50.0f, 60.0f, 0.0f, 0.0f, 0.0f, SHAPE_TWO_PI, 2u, datagen::PARTICLE_NONE,
		         datagen::PARTICLE_NONE})}));
		d.variables = {{"a", {0, 0, 0}}, {"b", {0, 0, 0}}, {"c", {1, 3, 9}}};
		CloudFixture f(d, {{0, 0, 0}, {0, 0, 0}, {1, 3, 9}});
		f.emit(8);
		// The limits alone would also hold if all particles sat on one ring, so a radius is wanted
		// on each side of 2.
		bool below_two = false, above_two = false;
		for (const Vector3& p : test::vectors(*f.cloud, IL["position"])) {
			const float r = length(p);
			EXPECT_LE(1.0f - 1e-5f, r);
			EXPECT_GE(3.0f + 1e-5f, r);
			EXPECT_EQ(0.0f, p.z);
			(r < 2.0f ? below_two : above_two) = true;
		}
		EXPECT_TRUE(below_two && above_two);
	}
}

TEST(ParticleShapeInitializers, meshes_start_particles_on_their_spawn_points_and_step_past_them)
{
	const Matrix4x4 tm = turned_and_moved();
	datagen::Bytes points;
	const std::vector<Vector3> at = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
	for (const Vector3& p : at)
		for (float f : {p.x, p.y, p.z, 0.0f, 0.0f, 1.0f})
			datagen::put_f32(points, f);
	const datagen::Bytes mesh = particle_operator(13, {IL["position"], 0.0f, 0.0f, 0.0f, 0.0f, 3u}, points);
	const datagen::Bytes skinned = skinned_mesh({{1, 0, 0, 0, 0, 1}, {0, 2, 0, 0, 0, 1}, {0, 0, 3, 0, 0, 1}},
	                                            {{{0, 0}}, {{0, 1}}, {{0, 0}}}, {matrix4x4_identity()}, 20);
	EXPECT_EQ(4u + 24u + 24u * 3u, mesh.size());
	EXPECT_EQ(4u + 40u + 96u + 64u + 20u, skinned.size());
	for (const datagen::Bytes& record : {mesh, skinned}) {
		// Without linked bones the skinned points are placed like the plain ones.
		CloudFixture f(test::one_cloud(shape_cloud({record, particle_operator(6, {IL["velocity"]})})));
		f.emit(8, {4, 4, 4}, {0, 0, 1}, tm);
		Matrix4x4 emission = tm;
		set_translation(emission, {4, 4, 4});
		// Which point a particle gets is random, so (4, 5, 4), (2, 4, 4) and (4, 4, 7) are all
		// accepted.
		for (const Vector3& p : test::vectors(*f.cloud, IL["position"])) {
			bool on_one = false;
			for (const Vector3& s : at)
				on_one = on_one || length(p - transform(emission, s)) < 1e-5f;
			EXPECT_TRUE(on_one);
		}
		// The record after it was read where it lies.
		for (const Vector3& v : test::vectors(*f.cloud, IL["velocity"]))
			EXPECT_EQ((Vector3{0, 0, 1}), v);
		// Even for zero particles the cursor must move by the whole record, kind word and trailing
		// data included, or the next record would be misread.
		const char* cursor = f.cloud->record + f.cloud->resource.initializer_offset;
		const char* start = cursor;
		Particles p(*f.cloud, 0);
		particle_initializers::initialize(cursor, p, 0, tm, {0, 0, 0}, f.random, nullptr, 0, f.variables);
		EXPECT_EQ(static_cast<ptrdiff_t>(record.size()), cursor - start);
	}
	{
		// Linked bones place a point through its bone's inverse bind matrix and
		// its node's world matrix; a node past the linked ones leaves the slot.
		Matrix4x4 inverse_bind = matrix4x4_identity();
		set_translation(inverse_bind, {0, 0, -1});
		// The inverse bind matrix takes the point (0, 0, 1) to the origin, and node 1 takes that
		// to (5, 6, 7). The emission position (9, 9, 9) plays no part.
		const std::vector<Matrix4x4> nodes = {matrix4x4_identity(), tm};
		CloudFixture f(test::one_cloud(shape_cloud({skinned_mesh({{0, 0, 1, 0, 0, 1}}, {{{0, 1}}}, {inverse_bind})})));
		f.bones = nodes.data();
		f.num_bones = 2;
		f.emit(2, {9, 9, 9});
		for (const Vector3& p : test::vectors(*f.cloud, IL["position"]))
			EXPECT_EQ((Vector3{5, 6, 7}), p);
		CloudFixture g(test::one_cloud(shape_cloud({skinned_mesh({{0, 0, 1, 0, 0, 1}}, {{{0, 2}}}, {inverse_bind})})));
		// Node 2 is one past the two linked, so slot 0 has to keep these 8s. Resetting the count
		// makes the emission land on that slot.
		g.set_vectors(IL["position"], {{8, 8, 8, 0}});
		g.cloud->n = 0;
		g.bones = nodes.data();
		g.num_bones = 2;
		g.emit(1);
		EXPECT_EQ((Vector3{8, 8, 8}), test::vectors(*g.cloud, IL["position"])[0]);
	}
}

// These records are refused before an effect runs. A bone can be checked against the record's own
// matrices, whereas a node depends on the bones linked at emission and is dealt with then.
TEST(ParticleShapeInitializers, mesh_records_without_points_or_with_bones_past_their_own_are_refused)
{
	struct Case {
		const char* what;
		datagen::Bytes record;
		const char* problem;
	};
	// The bone offset, 72 here, is the field 32 bytes past the kind word. With 80 in it the single
	// 64-byte matrix would end at 144, past the total of 136.
	datagen::Bytes inside_out = skinned_mesh({{0, 0, 0, 0, 0, 1}}, {{{0, 0}}}, {matrix4x4_identity()});
	// Its bind matrices said to lie past its total size.
	inside_out[4 + 32] = 80;
	const Case cases[] = {
	    {"a mesh of no points", particle_operator(13, {IL["position"], 0.0f, 0.0f, 0.0f, 0.0f, 0u}),
	     "a mesh record has no spawn points"},
	    {"a skinned mesh of no points", skinned_mesh({}, {}, {matrix4x4_identity()}), "a mesh record has no spawn points"},
	    {"a bone past the matrices", skinned_mesh({{0, 0, 0, 0, 0, 1}}, {{{1, 0}}}, {matrix4x4_identity()}),
	     "a spawn point's bone is past the skinned mesh's bones"},
	    {"matrices past the record", inside_out, "a skinned mesh's points or bones lie outside its record"},
	    {"a channel past the layout", particle_operator(3, {IL["position"] + 1000u, 0.0f, 0.0f}),
	     "a vector channel lies outside the particle layout"},
	    {"a variable past the effect's", particle_operator(11, {IL["position"], 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 3u,
	                                                             datagen::PARTICLE_NONE, datagen::PARTICLE_NONE}),
	     "a variable index is past the effect's variables"},
	};
	for (const Case& c : cases) {
		const datagen::Bytes bytes = datagen::particle_effect(test::one_cloud(shape_cloud({c.record})));
		EXPECT_STREQ(c.problem, particle_system_resource::check(bytes.data(), bytes.size())) << c.what;
	}
}

// Vectors of length 2 and 3 must come out with length 1, while a zero vector must give zeros,
// since dividing by its length would produce NaN.
TEST(ParticleShapeInitializers, frames_from_boxes_are_unit_perpendicular_pairs_or_zero)
{
	const Matrix4x4 tm = turned_and_moved();
	{
		CloudFixture f(test::one_cloud(shape_cloud({particle_operator(9, {IL["tangent"], IL["binormal"], 0.0f, 0.0f, 2.0f,
		                                                                  0.0f, 0.0f, 2.0f}),
		                                            particle_operator(10, {IL["velocity"], 3.0f, 0.0f, 0.0f, 3.0f, 0.0f, 0.0f})})));
		f.emit(2, {0, 0, 0}, {0, 0, 0}, tm);
		// The normal z gives the frame (0, 1, 0), (-1, 0, 0), turned by tm.
		for (const Vector3& t : test::vectors(*f.cloud, IL["tangent"]))
			expect_shape_near({-1, 0, 0}, t);
		for (const Vector3& b : test::vectors(*f.cloud, IL["binormal"]))
			expect_shape_near({0, -1, 0}, b);
		for (const Vector3& t : test::vectors(*f.cloud, IL["velocity"]))
			expect_shape_near({0, 1, 0}, t);
	}
	{
		CloudFixture f(test::one_cloud(shape_cloud({particle_operator(9, {IL["tangent"], IL["binormal"], 0.0f, 0.0f, 0.0f,
		                                                                  0.0f, 0.0f, 0.0f}),
		                                            particle_operator(10, {IL["velocity"], 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f})})));
		// The 9s make a skipped write visible, as an untouched slot might hold zeros already.
		f.set_vectors(IL["tangent"], {{9, 9, 9, 9}});
		f.set_vectors(IL["binormal"], {{9, 9, 9, 9}});
		f.set_vectors(IL["velocity"], {{9, 9, 9, 9}});
		f.cloud->n = 0;
		f.emit(1, {0, 0, 0}, {0, 0, 0}, tm);
		for (uint32_t channel : {IL["tangent"], IL["binormal"], IL["velocity"]}) {
			EXPECT_EQ((Vector3{0, 0, 0}), test::vectors(*f.cloud, channel)[0]);
			EXPECT_EQ(0.0f, w_lanes_of(*f.cloud, channel)[0]);
		}
	}
}

}  // namespace kelvaron
