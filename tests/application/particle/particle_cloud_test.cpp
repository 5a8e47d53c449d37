/*
 * Builds one-cloud particle effects in memory and checks how a cloud stores, emits, kills, bounds
 * and draws particles, and how initializer records fill new ones. A shared description fixes the
 * channels, and its layout turns their names into offsets for both the records and the checks. The
 * tests set values or emit through a fixture, mostly run a simulation step, and read the channels
 * back. Setting values through the fixture also makes those particles live. The drawn count and
 * the box change with a simulation and not with an emission, so checks on them need that step
 * first.
 */
#include "application/particle/cloud.h"

#include "application/particle/initializers.h"
#include "engine/scene/line_object.h"
#include "tests/application/particle/particle_test_support.h"
#include "tools/vmasm/vector_assembler.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <map>

namespace kelvaron {

namespace particle_cloud_test_file {

using datagen::particle_operator;
using test::CloudFixture;

// The channels mix 16, 4 and 2 byte elements, so code that assumes one element size shows up.
// Having a channel and giving it a role are separate: tests below clear the position role and keep
// the channel. Initializers run in the order given.
datagen::ParticleCloudDesc cloud_of(uint32_t capacity, std::vector<datagen::Bytes> initializers = {})
{
	datagen::ParticleCloudDesc c;
	c.capacity = capacity;
	c.channels = {{"position", 16}, {"velocity", 16}, {"plane", 16}, {"age", 4}, {"offset", 4}, {"short", 2}};
	c.position_channel = "position";
	c.collision_plane_normal_channel = "plane";
	c.collision_plane_offset_channel = "offset";
	c.initializers = std::move(initializers);
	return c;
}

// Offsets do not depend on the capacity, so the layout of a cloud of one serves the larger clouds.
// CL[name] times the capacity is where that channel's array starts, as the raw 2 byte accesses
// below show.
const datagen::ParticleLayout CL = cloud_of(1).layout();

}  // namespace particle_cloud_test_file

using namespace particle_cloud_test_file;

TEST(ParticleCloud, one_zeroed_allocation_holds_the_particles_then_the_state)
{
	datagen::ParticleCloudDesc c = cloud_of(5);
	c.simulator_runtime_data_size = 12;
	CloudFixture f(test::one_cloud(c));
	EXPECT_EQ(0u, f.cloud->particle_data_offset % 16);
	// An aligned offset is not enough: the address is aligned only if the allocation is too.
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(cloud::particle_data(*f.cloud)) % 16);
	// The state starts at the next 16 bytes after the particles.
	EXPECT_EQ((f.cloud->particle_data_offset + 5 * CL.total_size + 15) / 16 * 16, f.cloud->simulator_data_offset);
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(cloud::simulator_data(*f.cloud)) % 16);
	for (unsigned i = 0; i < 5 * CL.total_size + 12; ++i)
		ASSERT_EQ(0, cloud::particle_data(*f.cloud)[i]) << i;
	EXPECT_EQ(0u, f.cloud->n);
	EXPECT_EQ(1.0f, get_w(f.cloud->min));
}

TEST(ParticleCloud, emission_fills_to_capacity_and_initializes_only_the_new_particles)
{
	// Kind 15 writes the constant 7 and kind 6 the emission's velocity, so a slot shows which
	// emission filled it.
	CloudFixture f(test::one_cloud(cloud_of(4, {particle_operator(15, {CL["age"], 7.0f}),
	                                            particle_operator(6, {CL["velocity"]})})));
	f.emit(3, {1, 1, 1}, {1, 2, 3});
	EXPECT_EQ(3u, f.cloud->n);
	// Emitted particles are drawn only after the next simulation.
	EXPECT_EQ(0u, f.cloud->draw_n);
	// Ages other than 7: had the second emission run the initializers over the old slots too, they
	// would read 7 again.
	f.set_floats(CL["age"], {1.0f, 2.0f, 3.0f});
	// Three of four slots are taken, so of the 5 asked for 1 is made. Slot 3 gets velocity z 6 and
	// slot 2 keeps 3.
	f.emit(5, {0, 0, 0}, {4, 5, 6});
	EXPECT_EQ(4u, f.cloud->n);
	EXPECT_EQ((std::vector<float>{1.0f, 2.0f, 3.0f, 7.0f}), test::floats(*f.cloud, CL["age"]));
	EXPECT_EQ(6.0f, test::vectors(*f.cloud, CL["velocity"])[3].z);
	EXPECT_EQ(3.0f, test::vectors(*f.cloud, CL["velocity"])[2].z);
	// A full cloud takes nothing; its initializers run over no particles.
	f.emit(2, {0, 0, 0}, {9, 9, 9});
	EXPECT_EQ(4u, f.cloud->n);
	EXPECT_EQ(6.0f, test::vectors(*f.cloud, CL["velocity"])[3].z);
	f.simulate(0.1f);
	EXPECT_EQ(4u, f.cloud->draw_n);
}

TEST(ParticleCloud, a_kill_moves_the_last_particle_into_the_place_of_every_channel)
{
	CloudFixture f(test::one_cloud(cloud_of(4)));
	f.set_vectors(CL["position"], {{0, 0, 0, 0}, {1, 1, 1, 0}, {2, 2, 2, 0}});
	f.set_floats(CL["age"], {0.0f, 1.0f, 2.0f});
	// The view carries its own count, 3 here, and that is the count checked after the kills.
	Particles p(*f.cloud, 3);
	uint16_t* shorts = reinterpret_cast<uint16_t*>(p.data + CL["short"] * p.capacity);
	shorts[0] = 10, shorts[1] = 11, shorts[2] = 12;
	// Slot 2 is copied over slot 0 and the count drops to 2: the shorts 10, 11, 12 become 12, 11.
	// Order is not kept, so a loop going up must look at the same slot again after a kill.
	particles::kill(p, 0);
	EXPECT_EQ(2u, p.n);
	EXPECT_EQ(2.0f, get_x(ParticlesVector4I(p, CL["position"])[0]));
	EXPECT_EQ(2.0f, ParticlesFloat(p, CL["age"])[0]);
	EXPECT_EQ(12, shorts[0]);
	EXPECT_EQ(11, shorts[1]);
	// Slot 1 is now the last, so the source and the target are the same slot.
	particles::kill(p, 1);
	particles::kill(p, 0);
	EXPECT_EQ(0u, p.n);
}

TEST(ParticleCloud, the_box_covers_the_positions_and_the_radius_or_is_empty)
{
	datagen::ParticleCloudDesc c = cloud_of(4);
	c.max_radius = 0.5f;
	datagen::ParticleCloudDesc no_position = c;
	// The channel stays in the layout and can still be set, but the cloud no longer knows it as
	// its positions, so the box stays empty even with live particles.
	no_position.position_channel.clear();
	for (const auto& desc : {c, no_position}) {
		CloudFixture f(test::one_cloud(desc));
		// No particles: the empty box, without the radius.
		f.simulate(0.1f);
		// A minimum above the maximum marks the empty box; the first point merged in would replace
		// both.
		EXPECT_EQ(FLT_MAX, get_x(f.cloud->min));
		EXPECT_EQ(-FLT_MAX, get_z(f.cloud->max));
		EXPECT_EQ(1.0f, get_w(f.cloud->min));
		// The w values 7 and 0 both differ from the 1 that the simulation has to leave there.
		f.set_vectors(CL["position"], {{1, -2, 3, 7}, {-1, 5, 0, 0}});
		f.simulate(0.1f);
		if (desc.position_channel.empty()) {
			EXPECT_EQ(FLT_MAX, get_y(f.cloud->min));
			continue;
		}
		// The positions span (-1, -2, 0) to (1, 5, 3), and the radius 0.5 widens that on both
		// sides.
		EXPECT_EQ((Vector3{-1.5f, -2.5f, -0.5f}), vector3(f.cloud->min));
		EXPECT_EQ((Vector3{1.5f, 5.5f, 3.5f}), vector3(f.cloud->max));
		EXPECT_EQ(1.0f, get_w(f.cloud->max));
		// Every live position is left with w = 1.
		Particles p(*f.cloud, 2);
		EXPECT_EQ(1.0f, get_w(ParticlesVector4I(p, CL["position"])[0]));
		EXPECT_EQ(1.0f, get_w(ParticlesVector4I(p, CL["position"])[1]));
	}
}

// A particle whose position, or the velocity a writer turns its frame to
// face, has a squared length past the floats is killed by the simulation
// before anything draws it: the frame would have no direction. Vectors no
// such check meets are left as they are.
TEST(ParticleCloud, a_simulation_kills_the_particles_whose_drawn_vectors_have_no_finite_squared_length)
{
	const float inf = INFINITY, nan = NAN;
	datagen::ParticleCloudDesc facing = cloud_of(8);
	// Records of the position (0), the tangent (12) and the binormal (24).
	facing.visualizers = {datagen::light_visualizer(
	    {{0, 2}, {2, 2}, {3, 2}},
	    {particle_operator(0, {CL["position"], 0u}), particle_operator(11, {CL["velocity"], 12u, 24u, 0.01f, 0u, 12u})},
	    {}, 24)};
	// A frame along the velocity meets no check: its velocity is left as it is.
	datagen::ParticleCloudDesc aligned = cloud_of(8);
	aligned.visualizers = {datagen::light_visualizer(
	    {{0, 2}, {2, 2}}, {particle_operator(0, {CL["position"], 0u}), particle_operator(12, {CL["velocity"], 12u})})};
	datagen::ParticleCloudDesc undrawn = cloud_of(8);
	undrawn.position_channel.clear();
	struct Case {
		const char* what;
		datagen::ParticleCloudDesc desc;
		// The velocity x of the particles left, in slot order.
		std::vector<float> left;
	} cases[] = {
	    {"facing the velocity", facing, {1.0f, 6.0f}},
	    {"with positions only", cloud_of(8), {1.0f, 6.0f, 3e20f, nan}},
	    {"aligned to the velocity", aligned, {1.0f, 6.0f, 3e20f, nan}},
	    {"without positions or visualizers", undrawn, {1.0f, 2.0f, 3e20f, nan, 5.0f, 6.0f}},
	};
	for (const Case& c : cases) {
		CloudFixture f(test::one_cloud(c.desc));
		// The last plane holds infinity and NaN, but it is neither a position nor a vector that a
		// frame faces, so slot 5 survives in all four cases.
		f.set_vectors(CL["plane"], {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {inf, nan, 0, 0}});
		// The square sets the limit, not the component: 3e20 is a valid float but squares to 9e40,
		// past the largest float of about 3.4e38, while 1e19 squares to 1e38 and fits. The x
		// values also identify the particles in the expected lists.
		f.set_vectors(CL["velocity"], {{1, 0, 0, 0}, {2, 0, 0, 0}, {3e20f, 0, 0, 0}, {nan, 0, 0, 0}, {5, 0, 0, 0},
		                                {6, 1e19f, 0, 0}});
		// Slot 1 is infinite and slot 4 has 2e19, whose square 4e38 overflows. With positions
		// alone checked, slot 5 moves into slot 1 and slot 4 drops off the end, which leaves 1, 6,
		// 3e20, NaN.
		f.set_vectors(CL["position"], {{0, 0, 0, 0}, {inf, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 2e19f, 0},
		                                {1, 2, 3, 0}});
		f.simulate(0.1f);
		// Stopping here on a wrong count keeps the loop below inside the velocities read back.
		ASSERT_EQ(c.left.size(), f.cloud->n) << c.what;
		EXPECT_EQ(c.left.size(), f.cloud->draw_n) << c.what;
		const std::vector<Vector3> velocities = test::vectors(*f.cloud, CL["velocity"]);
		// NaN equals nothing, not even itself, so an expected NaN needs its own test.
		for (size_t i = 0; i < c.left.size(); ++i)
			EXPECT_TRUE(std::isnan(c.left[i]) ? std::isnan(velocities[i].x) : c.left[i] == velocities[i].x)
			    << c.what << ": slot " << i << " has " << velocities[i].x;
	}
}

TEST(ParticleCloud, answers_from_the_game_side_land_in_their_channels)
{
	CloudFixture f(test::one_cloud(cloud_of(4)));
	f.set_vectors(CL["velocity"], {{0, 0, 0, 0}, {0, 0, 0, 0}, {9, 9, 9, 9}});
	const Vector4I values[4] = {vector4i(1, 1, 1, 1), vector4i(2, 2, 2, 2), vector4i(3, 3, 3, 3), vector4i(4, 4, 4, 4)};
	// More values than particles: only n are written.
	cloud::set_channel(*f.cloud, CL["velocity"], 4, values);
	EXPECT_EQ(3.0f, test::vectors(*f.cloud, CL["velocity"])[2].x);
	// A view of 4 reaches one slot past the live ones, where the zero of the allocation must
	// remain.
	Particles p(*f.cloud, 4);
	EXPECT_EQ(0.0f, get_x(ParticlesVector4I(p, CL["velocity"])[3]));
	// Fewer: the rest keep theirs.
	cloud::set_channel(*f.cloud, CL["velocity"], 1, values + 3);
	// Passing values + 3 hands slot 0 the fourth vector, hence 4; the 2 and 3 are left from the
	// call before.
	EXPECT_EQ((std::vector<float>{4, 2, 3}), [&] {
		std::vector<float> x;
		for (const Vector3& v : test::vectors(*f.cloud, CL["velocity"]))
			x.push_back(v.x);
		return x;
	}());
	cloud::set_collision_plane(*f.cloud, 1, 0, {0, 0, 1}, 2.5f);
	EXPECT_EQ(2.5f, test::floats(*f.cloud, CL["offset"])[1]);
	EXPECT_EQ(1.0f, test::vectors(*f.cloud, CL["plane"])[1].z);
	// An index past the live particles is ignored.
	cloud::set_collision_plane(*f.cloud, 3, 0, {0, 0, 1}, 9.0f);
	EXPECT_EQ(0.0f, ParticlesFloat(p, CL["offset"])[3]);
}

TEST(ParticleCloud, debug_crosses_mark_the_drawn_particles_of_a_vector_first_channel)
{
	LineObject lines(memory_globals::default_allocator(), 1);
	CloudFixture f(test::one_cloud(cloud_of(4)));
	f.set_vectors(CL["position"], {{1, 2, 3, 0}, {4, 5, 6, 0}});
	// The two particles are live but not yet drawn, and the crosses follow the drawn count.
	cloud::debug_draw(*f.cloud, lines);
	EXPECT_TRUE(lines.line_segments().empty());
	f.simulate(0.1f);
	cloud::debug_draw(*f.cloud, lines);
	// Three segments a cross for two particles.
	ASSERT_EQ(6u, lines.line_segments().size());
	EXPECT_EQ(0xFFFFFF00u, lines.line_segments()[0].c);
	// A first channel of 4 bytes holds no positions: nothing is drawn.
	datagen::ParticleCloudDesc c;
	c.capacity = 4;
	c.channels = {{"age", 4}};
	CloudFixture g(test::one_cloud(c));
	g.set_floats(0, {1, 2});
	g.simulate(0.1f);
	LineObject none(memory_globals::default_allocator(), 2);
	cloud::debug_draw(*g.cloud, none);
	EXPECT_TRUE(none.line_segments().empty());
}

TEST(ParticleInitializers, every_kind_moves_the_cursor_past_its_record_also_for_no_particles)
{
	const std::vector<char> program = vmasm::vector_resource(vmasm::vector_program("copy r0, $tm_t(0,0,0,0); end"), 1, 1);
	// Six words of header, whose last one must agree with the data appended below: 2 points of 24
	// bytes are 48.
	datagen::ParticleWords mesh(6, 0u);
	mesh[5] = 2u;  // two spawn points of 24 bytes follow
	// One spawn point of 32 bytes and one inverse bind matrix follow, then 12 bytes more.
	datagen::ParticleWords skinned(10, 0u);
	skinned[5] = 1u;
	// Offsets count from the first word after the kind. Ten header words take 40 bytes, so the
	// spawn point starts at 40 and the matrix at 40 + 32 = 72.
	skinned[6] = 40u;
	skinned[7] = 1u;
	skinned[8] = 72u;
	// The total, 148, has to move the cursor: adding up the counted parts gives 136 and would miss
	// the last 12 bytes.
	skinned[9] = 40u + 32u + 64u + 12u;
	const std::vector<datagen::Bytes> records = {
	    particle_operator(0, {CL["age"], 4u}),
	    particle_operator(1, {CL["age"], 0.0f, 1.0f}),
	    particle_operator(2, datagen::ParticleWords(8, 0u)),
	    particle_operator(5, {CL["age"], 1, 2}),
	    particle_operator(7, {CL["age"], CL["offset"], 4u}),
	    particle_operator(13, mesh, datagen::Bytes(48, 0)),
	    particle_operator(14, skinned, datagen::Bytes(32 + 64 + 12, 0)),
	    particle_operator(16, {CL["position"], 1.0f, 2.0f, 3.0f}),
	    datagen::particle_vector_program(17, {CL["position"]}, program),
	};
	for (const datagen::Bytes& r : records) {
		CloudFixture f(test::one_cloud(cloud_of(4, {r})));
		const char* cursor = f.cloud->record + f.cloud->resource.initializer_offset;
		const char* start = cursor;
		Particles p(*f.cloud, 0);
		// The cursor is passed on from record to record, so one that did not step past its record
		// on an empty range would leave the next initializer reading from the wrong place.
		EXPECT_TRUE(particle_initializers::initialize(cursor, p, 0, matrix4x4_identity(), {0, 0, 0}, f.random, nullptr, 0,
		                                              f.variables));
		EXPECT_EQ(static_cast<ptrdiff_t>(r.size()), cursor - start) << datagen::hex(datagen::Bytes(r.begin(), r.begin() + 4));
		// Without particles nothing may be drawn, or emitting into a full cloud would change the
		// random numbers that follow.
		EXPECT_EQ(0u, f.random.seed());
	}
	EXPECT_EQ(4u + 72u + program.size(), records.back().size());
}

TEST(ParticleInitializers, value_kinds_write_the_new_particles)
{
	const std::vector<char> program = vmasm::vector_resource(vmasm::vector_program("copy r0, $tm_t(0,0,0,0); end"), 1, 1);
	// Order counts: kind 7 copies the age into the offset, so kind 1 must have filled the age
	// first. Equal bounds make that random value 5 whatever is drawn.
	CloudFixture f(test::one_cloud(cloud_of(
	    8, {particle_operator(6, {CL["velocity"]}), particle_operator(16, {CL["plane"], 1.0f, 2.0f, 3.0f}),
	        particle_operator(1, {CL["age"], 5.0f, 5.0f}), particle_operator(7, {CL["age"], CL["offset"], 4u}),
	        datagen::particle_vector_program(17, {CL["position"]}, program), particle_operator(0, {CL["short"], 2u})})));
	// Old particles keep their values; only the two new ones are written.
	f.set_vectors(CL["plane"], {{9, 9, 9, 9}});
	f.set_vectors(CL["position"], {{9, 9, 9, 9}});
	Particles p(*f.cloud, 1);
	// The allocation is zeroed, so slot 1 gets 77 first; otherwise the 0 checked at the end would
	// be there without the initializer.
	reinterpret_cast<uint16_t*>(p.data + CL["short"] * p.capacity)[1] = 77;
	Matrix4x4 tm = matrix4x4_identity();
	set_translation(tm, {5, 6, 7});
	f.emit(2, {1, 0, -1}, {1, 2, 3}, tm);
	ASSERT_EQ(3u, f.cloud->n);
	const std::vector<Vector3> vel = test::vectors(*f.cloud, CL["velocity"]);
	EXPECT_EQ((Vector3{1, 2, 3}), vel[1]);
	Particles q(*f.cloud, 3);
	EXPECT_EQ(0.0f, get_w(ParticlesVector4I(q, CL["velocity"])[2]));
	EXPECT_EQ(0.0f, get_w(ParticlesVector4I(q, CL["plane"])[2]));
	EXPECT_EQ(9.0f, get_w(ParticlesVector4I(q, CL["plane"])[0]));
	EXPECT_EQ(2.0f, test::vectors(*f.cloud, CL["plane"])[1].y);
	// Slot 0 was made live by the setter and not by an emission, so no initializer ran on it.
	EXPECT_EQ((std::vector<float>{0.0f, 5.0f, 5.0f}), test::floats(*f.cloud, CL["offset"]));
	// The emission's position, not the system's, is the program's "tm_t".
	EXPECT_EQ((Vector3{1, 0, -1}), test::vectors(*f.cloud, CL["position"])[2]);
	EXPECT_EQ(9.0f, test::vectors(*f.cloud, CL["position"])[0].x);
	EXPECT_EQ(0, reinterpret_cast<uint16_t*>(q.data + CL["short"] * q.capacity)[1]);
}

TEST(ParticleInitializers, random_numbers_follow_the_generator_in_particle_order)
{
	// Kind 5 includes both ends, so 2 to 4 gives three values. Kind 1 has its bounds in falling
	// order and must still stay within 1 to 3.
	CloudFixture f(test::one_cloud(cloud_of(1000, {particle_operator(5, {CL["age"], 2, 4}),
	                                               particle_operator(1, {CL["offset"], 3.0f, 1.0f})})));
	f.emit(999);
	std::map<float, int> seen;
	for (float v : test::floats(*f.cloud, CL["age"]))
		++seen[v];
	ASSERT_EQ(3u, seen.size());
	// 999 draws over three values average 333 with a standard deviation near 15, so 60 allows
	// about four of those.
	for (float v : {2.0f, 3.0f, 4.0f})
		EXPECT_NEAR(333, seen[v], 60) << v;
	for (float v : test::floats(*f.cloud, CL["offset"])) {
		EXPECT_LE(1.0f, v);
		EXPECT_GE(3.0f, v);
	}
	// The first draw of a generator at 0: whole number 2 + floor(3 * 0.236) = 2.
	Random r;
	EXPECT_EQ(2, particle_initializers::whole_number_draw(r, 2, 4));
	// The same generator goes on, so this number also depends on how many the draw above took.
	EXPECT_NEAR(0.2785669f, particle_initializers::unit_draw(r), 1e-7f);
	Random same;
	EXPECT_EQ(7, particle_initializers::whole_number_draw(same, 7, 7));
	Random wide;
	// This span is 2^32 values, one more than the largest uint32_t; counted in 32 bits it would
	// wrap to 0.
	EXPECT_LE(INT32_MIN, particle_initializers::whole_number_draw(wide, INT32_MIN, INT32_MAX));
	// A minimum above the maximum wraps its span; the draw stays defined.
	Random reversed;
	for (int i = 0; i < 100; ++i)
		particle_initializers::whole_number_draw(reversed, 4, 2);
}

}  // namespace kelvaron
