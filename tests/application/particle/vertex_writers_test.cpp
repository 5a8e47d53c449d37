/*
 * Runs streams of vertex writer records over a small particle cloud and compares the 32-bit words
 * left in the draw records. A Draw owns the cloud, the draw records and the per-slot storage; its
 * helpers fill the inputs, and run then passes one stream to vertex_writers::write, record by
 * record. Table cases go through check, which builds a fresh Draw for each, so nothing carries
 * over between them. The hand-written tests keep one Draw where the order of writers, or storage
 * kept between runs, matters. The death tests match the text of the assertion that stops the
 * process.
 */
#include "application/particle/vertex_writers.h"

#include "application/particle/cloud.h"
#include "tests/application/particle/particle_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace kelvaron {

namespace vertex_writers_test_file {

using datagen::Bytes;
using datagen::particle_operator;
using datagen::ParticleWords;

// Stands in a writer's fields for an absent channel or record field, such as a colour without
// luminance or a kill without an HDR alpha.
constexpr uint32_t NONE = datagen::PARTICLE_NONE;
constexpr float PI = 3.14159265f;

// Channels of 16 bytes are filled as four floats by Draw::vectors, those of 4 bytes as one float
// by Draw::floats. The capacity of 8 has to agree with the 8 storage entries a Draw allocates.
datagen::ParticleCloudDesc writer_cloud()
{
	datagen::ParticleCloudDesc c;
	c.capacity = 8;
	c.channels = {{"position", 16}, {"velocity", 16}, {"age", 4},  {"life", 4},
	              {"value", 4},     {"size", 4},      {"luminance", 4}};
	c.position_channel = "position";
	return c;
}

// Gives the channel offsets both to the writer records and to the helpers that fill the cloud. It
// has to come from the same description as the cloud in Draw, or the writers would read other
// bytes than the tests set.
const datagen::ParticleLayout WL = writer_cloud().layout();

// Draw records of six 32-bit words, and storage entries of six.
constexpr unsigned WORDS = 6;
constexpr unsigned STRIDE = 4 * WORDS;

// One expected word of a record: exact bits, or a float near enough.
struct Word {
	// The implicit constructors let an expected record mix literals, and the literal's type picks
	// the comparison: 0u asks for exactly those bits, while 0.0f also accepts a negative zero or a
	// tiny rounding error.
	Word(uint32_t u) : bits(u) {}
	Word(int i) : bits(static_cast<uint32_t>(i)) {}
	Word(float f) : is_float(true), value(f) {}
	uint32_t bits = 0;
	bool is_float = false;
	float value = 0.0f;
};
using Record = std::vector<Word>;

// Copies the bytes, since reading a float through an integer pointer would break the aliasing
// rules.
uint32_t bits_of(float f)
{
	uint32_t u;
	memcpy(&u, &f, 4);
	return u;
}

// The drawn particles of one cloud and their draw records.
struct Draw {
	// The records cover n particles, the storage all 8 slots of the cloud. Both start as zeros,
	// and the cases of a slot without a stored frame depend on that. n may be at most 8.
	explicit Draw(unsigned n) : fixture(test::one_cloud(writer_cloud())), records(n * WORDS, 0), storage(8 * WORDS, 0)
	{
		fixture.cloud->n = fixture.cloud->draw_n = n;
	}
	void floats(const char* channel, const std::vector<float>& v)
	{
		// Sets the first v.size() particles and leaves the others as they were, so v may not be
		// longer than the particle count.
		Particles p(*fixture.cloud, fixture.cloud->n);
		for (unsigned i = 0; i < v.size(); ++i)
			ParticlesFloat(p, WL[channel])[i] = v[i];
	}
	void vectors(const char* channel, const std::vector<Vector3>& v)
	{
		Particles p(*fixture.cloud, fixture.cloud->n);
		for (unsigned i = 0; i < v.size(); ++i)
			ParticlesVector4I(p, WL[channel])[i] = vector4i(v[i].x, v[i].y, v[i].z, 0.0f);
	}
	void record(unsigned i, const std::vector<uint32_t>& words)
	{
		// Sets the leading words of record i before the run, as input for writers that read the
		// record itself, or as markers.
		for (unsigned k = 0; k < words.size(); ++k)
			records[i * WORDS + k] = words[k];
	}
	// Runs the stream of writer records once over the drawn particles and
	// returns the count left; every record must move the cursor to the next.
	unsigned run(const std::vector<Bytes>& writers, float system_t = 0.0f,
	             const Matrix4x4& camera = matrix4x4_identity())
	{
		// The records are joined without gaps, so a writer that consumed too few or too many bytes
		// would make the next one start in the wrong place.
		Bytes stream;
		for (const Bytes& w : writers)
			stream.insert(stream.end(), w.begin(), w.end());
		// One view serves the whole stream: a kill lowers its n, and the writers after it see the
		// lower count. The next run starts again from draw_n, while records and storage keep their
		// contents.
		Particles view(*fixture.cloud, fixture.cloud->draw_n);
		const char* cursor = reinterpret_cast<const char*>(stream.data());
		for (size_t i = 0; i < writers.size(); ++i)
			EXPECT_TRUE(vertex_writers::write(cursor, view, reinterpret_cast<char*>(records.data()), STRIDE,
			                                  reinterpret_cast<char*>(storage.data()), STRIDE, system_t, camera));
		// Catches a last record whose size was misjudged, which no following record would reveal.
		EXPECT_EQ(reinterpret_cast<const char*>(stream.data()) + stream.size(), cursor);
		return view.n;
	}
	float f(unsigned i, unsigned k) const
	{
		float v;
		memcpy(&v, &records[i * WORDS + k], 4);
		return v;
	}
	Vector3 vector(unsigned i, unsigned k) const { return {f(i, k), f(i, k + 1), f(i, k + 2)}; }

	test::CloudFixture fixture;
	std::vector<uint32_t> records;
	std::vector<uint32_t> storage;
};

// Opacity and colour flat over the particle's life, written as packed bytes
// (kind 4) or as floats (kind 14) at word 0 of the record.
Bytes color_writer(uint32_t kind, float opacity, std::array<float, 3> rgb, bool luminance = false)
{
	// Luminance is optional: with NONE in its place the colour is written unscaled. The 0u puts
	// the colour at the start of the record.
	return particle_operator(kind, datagen::particle_color_fields(WL["age"], WL["life"], datagen::particle_flat_curve(opacity),
	                                                              datagen::particle_vector3_curve({rgb}), 0u,
	                                                              luminance ? WL["luminance"] : NONE));
}

// A size from the "size" channel scaled by `scale`, into words `out` and `out` + 1.
Bytes size_writer(const ParticleWords& scale, uint32_t out, uint32_t component, bool over_system = false)
{
	// Field offsets are in bytes, hence 4 * out. With the 20 words of a scale curve the record has
	// 4 + 20 + 2 = 26 words, the 104 bytes listed for kind 3 in the cursor test.
	ParticleWords w = {WL["size"], WL["age"], WL["life"], 4 * out};
	for (auto x : scale)
		w.push_back(x);
	w.push_back(over_system ? 1u : 0u);
	w.push_back(component);
	return particle_operator(3, w);
}

// One table entry. The length of expected is also the number of particles that must be left, and a
// record may list fewer words than it has: those beyond its end are not compared.
struct Case {
	const char* what;
	unsigned n;
	std::function<void(Draw&)> set_up;
	std::vector<Bytes> writers;
	std::vector<Record> expected;  // the records left, in order
	float system_t = 0.0f;
	Matrix4x4 camera = matrix4x4_identity();
};

void check(const Case& c)
{
	Draw d(c.n);
	c.set_up(d);
	const unsigned left = d.run(c.writers, c.system_t, c.camera);
	// Returns from this case alone on a mismatch, before expected is indexed with a count it does
	// not have; the remaining cases still run.
	ASSERT_EQ(c.expected.size(), left) << c.what;
	for (unsigned i = 0; i < left; ++i) {
		for (unsigned k = 0; k < c.expected[i].size(); ++k) {
			const Word& w = c.expected[i][k];
			// The tolerance is 1e-5 up to a magnitude of 1 and grows with the value beyond it, so
			// 10 allows 1e-4. A NaN has to be expected as bits, because it is near nothing, not
			// even itself.
			if (w.is_float)
				EXPECT_NEAR(w.value, d.f(i, k), 1e-5f * std::max(1.0f, std::fabs(w.value)))
				    << c.what << ": record " << i << " word " << k;
			else
				EXPECT_EQ(w.bits, d.records[i * WORDS + k]) << std::hex << c.what << ": record " << i << " word " << k;
		}
	}
}

// A camera at `eye` whose rows are right, viewing direction and up.
Matrix4x4 camera_at(const Vector3& right, const Vector3& forward, const Vector3& up, const Vector3& eye)
{
	// Starting from the identity leaves the fourth column at 0, 0, 0, 1. The identity itself, the
	// default camera of a case, therefore stands at the origin, looks along +y and has +z up.
	Matrix4x4 m = matrix4x4_identity();
	const Vector3 rows[4] = {right, forward, up, eye};
	for (unsigned r = 0; r < 4; ++r) {
		m.v[4 * r] = rows[r].x;
		m.v[4 * r + 1] = rows[r].y;
		m.v[4 * r + 2] = rows[r].z;
	}
	return m;
}

// A particle half way through its life of 1.
void half_way(Draw& d)
{
	d.floats("age", std::vector<float>(d.fixture.cloud->n, 0.5f));
	d.floats("life", std::vector<float>(d.fixture.cloud->n, 1.0f));
}

const uint32_t M = 0xDEADBEEFu;  // a word no writer of the case touches

}  // namespace vertex_writers_test_file

using namespace vertex_writers_test_file;

TEST(VertexWriters, value_size_and_colour_kinds_fill_their_fields)
{
	// Packed colours hold alpha in the top byte, then red, green and blue. Opacity 0.25 shows both
	// the root and the rounding: its root 0.5 gives 127.5, which is cut to 127, or 0x7F.
	const Case cases[] = {
	    {"colour of opacity 1 and (255, 128, 0)", 1, half_way, {color_writer(4, 1.0f, {255, 128, 0})}, {{0xFFFF8000u}}},
	    {"colour with luminance 2: red and green clamp to 255", 1,
	     [](Draw& d) {
		     // Red becomes 510 and green 256, both beyond a byte; without the clamp they would
		     // spill into the neighbouring channels.
		     half_way(d);
		     d.floats("luminance", {2.0f});
	     },
	     {color_writer(4, 1.0f, {255, 128, 0}, true)},
	     {{0xFFFFFF00u}}},
	    {"the opacity curve is read through its square root", 1, half_way, {color_writer(4, 0.25f, {10, 20, 30})},
	     {{0x7F0A141Eu}}},
	    {"a life of 0 packs NaN and infinity without an undefined conversion", 2,
	     [](Draw& d) {
		     // 0 / 0 is NaN and gives a word of zeros; 1 / 0 is infinity and reads the curves at
		     // their end, which gives the full colour.
		     d.floats("age", {0.0f, 1.0f});
		     d.floats("life", {0.0f, 0.0f});
	     },
	     {color_writer(4, 1.0f, {255, 128, 0})},
	     {{0x00000000u}, {0xFFFF8000u}}},
	    {"HDR colour of white at luminance 4", 1,
	     [](Draw& d) {
		     // Floats are not clamped: white is 1 per channel and becomes 4. Alpha comes first and
		     // is the root of 0.64, which is 0.8.
		     half_way(d);
		     d.floats("luminance", {4.0f});
	     },
	     {color_writer(14, 0.64f, {255, 255, 255}, true)},
	     {{0.8f, 4.0f, 4.0f, 4.0f}}},
	    {"distance fade near 1 over 2: depths 0.5, 2 and 3.5", 3,
	     [](Draw& d) {
		     // Depth is y for the default camera. The factor is (depth - 1) / 2 clamped to 0..1,
		     // so 0.5, 2 and 3.5 give 0, 0.5 and 1; alpha 0xC8 = 200 then becomes 0, 100 and 200.
		     // The HDR alpha in word 1 takes the same factor, and the far fade at 100 has no
		     // effect here.
		     d.vectors("position", {{0, 0.5f, 0}, {0, 2.0f, 0}, {0, 3.5f, 0}});
		     for (unsigned i = 0; i < 3; ++i)
			     d.record(i, {0xC8102030u, bits_of(0.8f)});
	     },
	     {particle_operator(8, {WL["position"], 0u, 4u, 1.0f, 2.0f, 100.0f, 1.0f})},
	     {{0x00102030u, 0.0f}, {0x64102030u, 0.4f}, {0xC8102030u, 0.8f}}},
	    {"distance fade far 10 over 4, seen from a camera at y = -5", 3,
	     [](Draw& d) {
		     // From y = -5 the depths are 9, 7 and 11, and (10 - depth) / 4 gives 0.25, 0.75 and,
		     // clamped, 0. Times 255 and cut, that is 63, 191 and 0. A near fade of 0 over 0 must
		     // not disturb the result.
		     d.vectors("position", {{0, 4.0f, 0}, {0, 2.0f, 0}, {0, 6.0f, 0}});
		     for (unsigned i = 0; i < 3; ++i)
			     d.record(i, {0xFF000000u});
	     },
	     {particle_operator(8, {WL["position"], 0u, NONE, 0.0f, 0.0f, 10.0f, 4.0f})},
	     {{0x3F000000u}, {0xBF000000u}, {0x00000000u}},
	     0.0f,
	     camera_at({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -5, 0})},
	    {"opacity kill of alphas 0, 5, 0, 7", 4,
	     [](Draw& d) {
		     // Record 3 replaces record 0 and the count drops to 3; record 2 is then the last one
		     // and is just dropped. What is left is 3, 1: the kill does not keep the order. Word 1
		     // carries the index to show which record went where.
		     const uint32_t alphas[] = {0, 5, 0, 7};
		     for (unsigned i = 0; i < 4; ++i)
			     d.record(i, {alphas[i] << 24, i});
	     },
	     {particle_operator(9, {0u, NONE})},
	     {{7u << 24, 3u}, {5u << 24, 1u}}},
	    {"opacity kill keeps an HDR alpha of NaN", 2,
	     [](Draw& d) {
		     // A NaN compares false with everything, so it does not count as an alpha of 0. Its
		     // record moves into the place of the killed one with its bits unchanged.
		     d.record(0, {bits_of(0.0f), 0u});
		     d.record(1, {0x7FC00000u, 1u});
	     },
	     {particle_operator(9, {NONE, 0u})},
	     {{0x7FC00000u, 1u}}},
	    {"write_float into float 2 of a field", 1, [](Draw& d) { d.record(0, {M, M, M, M, M, M}); },
	     {particle_operator(1, {0.5f, 4u, 2u})},
	     {{M, M, M, 0.5f, M, M}}},
	    {"write_int", 1, [](Draw&) {}, {particle_operator(2, {-7, 8u})}, {{0u, 0u, -7}}},
	    {"copy_vector3 leaves the word after it", 1,
	     [](Draw& d) {
		     // The channel has four floats but only three belong in the record; the last marker
		     // shows that the fourth is not written. Offset 4 starts the vector at word 1.
		     d.vectors("velocity", {{1, 2, 3}});
		     d.record(0, {M, M, M, M, M});
	     },
	     {particle_operator(0, {WL["velocity"], 4u})},
	     {{M, 1.0f, 2.0f, 3.0f, M}}},
	    {"copy_float into float 1 of a field", 1,
	     [](Draw& d) {
		     // The field starts at byte 4, which is word 1, and float 1 of it is word 2.
		     d.floats("value", {2.5f});
		     d.record(0, {M, M, M});
	     },
	     {particle_operator(5, {WL["value"], 4u, 1u})},
	     {{M, M, 2.5f}}},
	    {"copy_float_and_floor of 2.7 and -0.5", 2, [](Draw& d) { d.floats("value", {2.7f, -0.5f}); },
	     {particle_operator(7, {WL["value"], 0u})},
	     {{2.0f}, {-1.0f}}},
	    {"size component 1 writes y only, component 7 both", 1,
	     [](Draw& d) {
		     // Both writers compute 2 * 3 = 6. The first has its field at word 0 and may touch
		     // word 1 alone, so the marker in word 0 survives; the second fills words 2 and 3.
		     half_way(d);
		     d.floats("size", {2.0f});
		     d.record(0, {M, M, M, M});
	     },
	     {size_writer(datagen::particle_flat_curve(3.0f), 0, 1), size_writer(datagen::particle_flat_curve(3.0f), 2, 7)},
	     {{M, 6.0f, 6.0f, 6.0f}}},
	    {"size over the system's life: one scale whatever the particle's age", 2,
	     [](Draw& d) {
		     // With system_t at 0.5 the curve is read halfway between its samples 4 and 5, so the
		     // scale is 4.5 for both sizes. Read by age, the particles would get the two ends of
		     // the curve, 0 and 9, instead.
		     d.floats("age", {0.0f, 1.0f});
		     d.floats("life", {1.0f, 1.0f});
		     d.floats("size", {1.0f, 2.0f});
	     },
	     {size_writer(datagen::particle_curve({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 0, 0, true)},
	     {{4.5f}, {9.0f}},
	     0.5f},
	    {"stretch by velocity with equal velocities (k = 0) takes the minimum stretch", 2,
	     [](Draw& d) {
		     // The range from 1 to 1 has no width to divide by, so the minimum stretch of 2 holds
		     // for speed 0 and speed 50 alike: 3 * 2 = 6. Only the second size component is
		     // stretched.
		     d.vectors("velocity", {{0, 0, 0}, {30, 40, 0}});
		     d.record(0, {bits_of(5.0f), bits_of(3.0f)});
		     d.record(1, {bits_of(5.0f), bits_of(3.0f)});
	     },
	     {particle_operator(10, {WL["velocity"], 0u, 1.0f, 1.0f, 2.0f, 5.0f})},
	     {{5.0f, 6.0f}, {5.0f, 6.0f}}},
	    {"stretch by velocity over a range, clamped at its ends", 3,
	     [](Draw& d) {
		     // Speeds 2 to 10 map to stretches 1 to 3. Speed 5 gives 1 + 2 * (5 - 2) / 8 = 1.75;
		     // speeds 0 and 100 lie outside the range and take its ends.
		     d.vectors("velocity", {{0, 0, 0}, {0, 3, 4}, {0, 0, 100}});
		     for (unsigned i = 0; i < 3; ++i)
			     d.record(i, {bits_of(1.0f), bits_of(1.0f)});
	     },
	     {particle_operator(10, {WL["velocity"], 0u, 2.0f, 10.0f, 1.0f, 3.0f})},
	     {{1.0f, 1.0f}, {1.0f, 1.75f}, {1.0f, 3.0f}}},
	    {"uv tile along x of (4, 2) and (4, 0); along y of (2, 4)", 3,
	     [](Draw& d) {
		     // The tile along x is width over height, 4 / 2 = 2 or 2 / 4 = 0.5, and y is set to 1.
		     // With a height of 0 the division is skipped and that word keeps its earlier value,
		     // but the 1 is still written.
		     d.record(0, {bits_of(4.0f), bits_of(2.0f), M, M});
		     d.record(1, {bits_of(4.0f), bits_of(0.0f), M, M});
		     d.record(2, {bits_of(2.0f), bits_of(4.0f), M, M});
	     },
	     {particle_operator(13, {0u, 8u, 0u})},
	     {{4.0f, 2.0f, 2.0f, 1.0f}, {4.0f, 0.0f, M, 1.0f}, {2.0f, 4.0f, 0.5f, 1.0f}}},
	    {"uv tile along y", 2,
	     [](Draw& d) {
		     // The roles are swapped: x gets 1 and y gets 4 / 2 = 2, or is left alone when the
		     // width is 0. The last operand here is 5, not 1, and still selects y.
		     d.record(0, {bits_of(2.0f), bits_of(4.0f), M, M});
		     d.record(1, {bits_of(0.0f), bits_of(4.0f), M, M});
	     },
	     {particle_operator(13, {0u, 8u, 5u})},
	     {{2.0f, 4.0f, 1.0f, 2.0f}, {0.0f, 4.0f, 1.0f, M}}},
	};
	for (const Case& c : cases)
		check(c);
}

TEST(VertexWriters, later_writers_see_earlier_fields_and_write_only_the_records_left)
{
	// The colour writes alpha 0 for particle 1; the kill moves particle 2's
	// record into its place; the copy after it writes record i from particle i.
	Draw d(3);
	// Particle 1 is at age 2 of life 1, past the end of the curve, so its opacity is 0. The other
	// two read 1 in the middle of it.
	d.floats("age", {0.5f, 2.0f, 0.5f});
	d.floats("life", {1.0f, 1.0f, 1.0f});
	d.floats("value", {10.0f, 11.0f, 12.0f});
	ParticleWords opacity = datagen::particle_curve({1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
	// Past its end the opacity curve holds its last value: 0.
	opacity[19] = 0.0f;
	const ParticleWords w = datagen::particle_color_fields(WL["age"], WL["life"], opacity,
	                                                       datagen::particle_vector3_curve({{1, 2, 3}}), 0u, NONE);
	// The first copy writes word 3 before the kill, the second word 1 after it. The kill moves
	// records but not particles, so record 1 ends with 12 from particle 2 in word 3 and 11 from
	// particle 1 in word 1.
	EXPECT_EQ(2u, d.run({particle_operator(5, {WL["value"], 4u, 2u}), particle_operator(4, w),
	                     particle_operator(9, {0u, NONE}), particle_operator(5, {WL["value"], 4u, 0u})}));
	EXPECT_EQ(10.0f, d.f(0, 1));
	EXPECT_EQ(10.0f, d.f(0, 3));
	EXPECT_EQ(11.0f, d.f(1, 1));
	EXPECT_EQ(12.0f, d.f(1, 3));
	EXPECT_EQ(0xFF010203u, d.records[WORDS]);
}

TEST(VertexWriters, every_kind_moves_the_cursor_past_its_record_also_for_no_particles)
{
	// Payload bytes by kind, without the 4-byte kind in front. A new kind needs its size added
	// here, because an entry left out would silently be 0.
	const uint32_t sizes[vertex_writers::NUM_KINDS] = {8, 12, 8, 104, 260, 12, 8, 8, 28, 8, 24, 24, 8, 12, 260, 24};
	for (uint32_t kind = 0; kind < vertex_writers::NUM_KINDS; ++kind) {
		Draw d(0);
		// Fields of NONE would be reached through only with particles.
		const Bytes record = particle_operator(kind, ParticleWords(sizes[kind] / 4, NONE));
		ASSERT_EQ(4 + sizes[kind], record.size());
		d.run({record});
	}
}

TEST(VertexWriters, rotations_and_frames_from_the_velocity_and_the_camera)
{
	// This camera looks along -x with +y to its right. A velocity along -x has no part in the view
	// plane, so it has no angle to measure and gives 0.
	const Matrix4x4 camera = camera_at({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {3, 3, 3});
	const Case cases[] = {
	    {"rotate by velocity: along the camera's up 0, right -pi/2, left pi/2, towards it 0", 4,
	     [](Draw& d) { d.vectors("velocity", {{0, 0, 2}, {0, 3, 0}, {0, -1, 0}, {-1, 0, 0}}); },
	     {particle_operator(6, {WL["velocity"], 0u})},
	     {{0.0f}, {-PI / 2}, {PI / 2}, {0.0f}},
	     0.0f,
	     camera},
	    {"align to velocity, and a zero velocity", 2, [](Draw& d) { d.vectors("velocity", {{0, 3, 4}, {0, 0, 0}}); },
	     {particle_operator(12, {WL["velocity"], 0u})},
	     {{0.0f, 0.6f, 0.8f}, {0.0f, 0.0f, 0.0f}}},
	    {"face velocity along +z and +x from a zero stored tangent", 2,
	     [](Draw& d) { d.vectors("velocity", {{0, 0, 2}, {5, 0, 0}}); },
	     {particle_operator(11, {WL["velocity"], 0u, 12u, 0.01f, 0u, 12u})},
	     {{1.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, -1.0f}}},
	    {"face velocity of a slot that was always slow: the zeroed storage", 1,
	     [](Draw& d) { d.vectors("velocity", {{0, 0, 0.05f}}); },
	     {particle_operator(11, {WL["velocity"], 0u, 12u, 0.01f, 0u, 12u})},
	     {{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}}},
	    {"face velocity above a threshold below 1e-8 but too short for a direction keeps the frame", 1,
	     [](Draw& d) { d.vectors("velocity", {{0, 0, 0.00005f}}); },
	     {particle_operator(11, {WL["velocity"], 0u, 12u, 1e-12f, 0u, 12u})},
	     {{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}}},
	    {"3d from 2d: angle 0 about any axis", 1, [](Draw& d) { d.record(0, {bits_of(0.0f)}); },
	     {particle_operator(15, {0u, 0u, 12u, 0.6f, 0.0f, 0.8f})},
	     {{0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f}}},
	    {"3d from 2d: a quarter turn about z", 1, [](Draw& d) { d.record(0, {bits_of(PI / 2)}); },
	     {particle_operator(15, {0u, 0u, 12u, 0.0f, 0.0f, 1.0f})},
	     {{-1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}}},
	    {"3d from 2d: an axis of length 2 scales the frame by 4", 1, [](Draw& d) { d.record(0, {bits_of(PI)}); },
	     {particle_operator(15, {0u, 0u, 12u, 2.0f, 0.0f, 0.0f})},
	     {{0.0f, -4.0f, 0.0f, 4.0f, 0.0f, 0.0f}}},
	};
	// In the face velocity cases the limit is compared with the squared speed: 0.05 squared is
	// 0.0025 and stays under 0.01. The binormal is the tangent crossed with the direction. In the
	// 3d from 2d cases the angle shares word 0 with the tangent and must be read before the frame
	// is written. The axis is not normalised, so length 2 gives a factor of 2 * 2 = 4.
	for (const Case& c : cases)
		check(c);
}

TEST(VertexWriters, a_frame_facing_the_velocity_is_kept_per_slot_and_turns_minimally)
{
	// The same Draw serves all three runs, because the frames under test live in its storage
	// between them.
	Draw d(2);
	const Bytes face = particle_operator(11, {WL["velocity"], 0u, 12u, 0.01f, 0u, 12u});
	d.vectors("velocity", {{0, 0, 1}, {0, 0, 1}});
	// The storage is still zero, so this run picks a first frame for both slots: tangent +x and
	// binormal -y for a motion along +z.
	d.run({face});
	// Turning about the tangent (x) keeps it; turning towards it bends it the
	// least way, so that it stays perpendicular to the motion.
	const float h = std::sqrt(0.5f);
	// Both directions have unit length. The first is already perpendicular to the stored tangent
	// +x. For the second, removing the part along the motion leaves (0.5, 0, -0.5), which
	// normalises to (h, 0, -h).
	d.vectors("velocity", {{0, h, h}, {h, 0, h}});
	d.run({face});
	EXPECT_TRUE(test::vectors_near({1, 0, 0}, d.vector(0, 0)));
	EXPECT_TRUE(test::vectors_near({0, -h, h}, d.vector(0, 3)));
	EXPECT_TRUE(test::vectors_near({h, 0, -h}, d.vector(1, 0)));
	EXPECT_TRUE(test::vectors_near({0, -1, 0}, d.vector(1, 3)));
	// A slow particle then shows the frame its slot last had.
	d.vectors("velocity", {{0, 0, 0}, {0, 0, 0}});
	d.run({face});
	EXPECT_TRUE(test::vectors_near({h, 0, -h}, d.vector(1, 0)));
	EXPECT_TRUE(test::vectors_near({0, -1, 0}, d.vector(1, 3)));
}

namespace vertex_writers_test_file {

// The writers run no thread of their own: their death tests fork the process
// as it is rather than start it again.
struct FastDeathTests {
	// Saves the style before changing it; the destructor puts it back, so that other tests in the
	// process keep their own setting.
	FastDeathTests() : previous(GTEST_FLAG_GET(death_test_style)) { GTEST_FLAG_SET(death_test_style, "fast"); }
	~FastDeathTests() { GTEST_FLAG_SET(death_test_style, previous); }
	std::string previous;
};

// Gives the death test a single statement, so the Draw is built and run entirely in the child
// process. The number of velocities sets the number of particles.
void run_one(const Bytes& record, const std::vector<Vector3>& velocities)
{
	Draw d(static_cast<unsigned>(velocities.size()));
	d.vectors("velocity", velocities);
	d.run({record});
}

}  // namespace vertex_writers_test_file

TEST(VertexWritersDeathTest, a_frame_is_checked_in_order_and_a_kind_past_the_table_stops)
{
	FastDeathTests fast;
	const float inf = INFINITY;
	struct FrameCase {
		Vector3 tangent, binormal;
		const char* first_failure;
	};
	// Where both vectors are bad in the same way, the message must name the tangent, which shows
	// that it is checked first. The accepted lengths lie between 0.5 and 1.5, so a frame may be
	// somewhat off unit length.
	const FrameCase frames[] = {
	    {{NAN, 0, 0}, {NAN, 0, 0}, "math::valid(&tangent.x, 3)"},
	    {{1, 0, 0}, {0, inf, 0}, "math::valid(&binormal.x, 3)"},
	    {{2, 0, 0}, {0, 2, 0}, "length(tangent) < 1.5f"},
	    {{1, 0, 0}, {0, 2, 0}, "length(binormal) < 1.5f"},
	    {{0.1f, 0, 0}, {0, 0.1f, 0}, "length(tangent) > 0.5f"},
	    {{1, 0, 0}, {0, 0.1f, 0}, "length(binormal) > 0.5f"},
	};
	for (const FrameCase& f : frames)
		EXPECT_DEATH(vertex_writers::verify_frame(f.tangent, f.binormal),
		             test::regex_escaped(std::string("Assertion failed: ") + f.first_failure + "\n\n"))
		    << f.first_failure;
	// A frame that passes returns true, which lets the check itself be wrapped in an assertion.
	EXPECT_TRUE(vertex_writers::verify_frame({1, 0, 0}, {0, 1, 0}));

	// An infinite velocity makes a frame that is not finite.
	const Bytes face = particle_operator(11, {WL["velocity"], 0u, 12u, 0.01f, 0u, 12u});
	EXPECT_DEATH(run_one(face, {{inf, 0, 0}}), "Assertion failed: math::valid\\(&tangent\\.x, 3\\)");

	Draw d(1);
	Particles view(*d.fixture.cloud, 1);
	// The table above covers kinds 0 to 15, so 16 is the first one past it. The record has no
	// payload and the storage is null, because the call has to stop while looking up the kind.
	const Bytes past = particle_operator(16, {});
	const char* cursor = reinterpret_cast<const char*>(past.data());
	EXPECT_DEATH(vertex_writers::write(cursor, view, reinterpret_cast<char*>(d.records.data()), STRIDE, nullptr, 0, 0.0f,
	                                   matrix4x4_identity()),
	             "Assertion failed: type\\.id == type_id");
}

}  // namespace kelvaron
