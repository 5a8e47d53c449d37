/*
 * Builds graphs of value nodes over a hand-made image of slots, queries the nodes and reads the
 * results back from the slots. A node's payload lists the offsets of its input slots, then those
 * of its outputs. Most outputs start at a value the node should not produce, so a node that writes
 * nothing shows up as a failure.
 */
#include "application/flow/flow_nodes.h"
#include "tests/application/flow/flow_graph_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace kelvaron;
using datagen::FlowPayload;
using test::FlowGraph;
using test::Lines;

namespace flow_value_nodes_test_internal {

// Compared by exact equality, so no case may use this number as a real input.
constexpr float UNCONNECTED = -12345.0f;  // marks an input left without a slot

// A number node of kind `kind` with its inputs (UNCONNECTED: no slot) and one
// output; returns the output after one query.
float number_node(uint32_t kind, std::vector<float> inputs, Lines* other = nullptr)
{
	// Slots are laid out first, since the payload needs their offsets; the graph is made from the
	// finished image and queried once.
	datagen::FlowRecord f;
	datagen::FlowImage image;
	FlowPayload p;
	for (float v : inputs)
		p.u32(v == UNCONNECTED ? datagen::FLOW_UNCONNECTED : image.f32(v));
	const uint32_t out = image.f32(-99.0f);
	p.u32(out);
	f.nodes.push_back({kind, {}, p});
	f.image = image.bytes;
	FlowGraph g(f);
	g.query(0);
	// The log belongs to the local graph, so it is copied out before the graph goes away.
	if (other)
		*other = g.log.other;
	// Kinds 87 to 92 are the comparisons, whose result is read as a bool from the low byte. The
	// mask drops the upper bytes, which may still hold bits of the starting -99.
	const bool is_bool = kind >= 87 && kind <= 92;
	return is_bool ? static_cast<float>(g.slot<uint32_t>(out) & 0xFF) : g.slot<float>(out);
}

}  // namespace flow_value_nodes_test_internal

using namespace flow_value_nodes_test_internal;

TEST(FlowValueNodes, numbers)
{
	// Some rows pin down choices that are easy to change by accident. Halves round upward, as
	// floor(x + 0.5) does: 2.5 gives 3, but -1.5 gives -1. Fraction is x - floor(x), so -0.25
	// gives 0.75, while modulus keeps the sign of the dividend, so -7 by 3 gives -1. Clamp takes
	// value, min, max and accepts min above max: with 3 and 1, 5 becomes 1 and 0 becomes 3. Lerp
	// and normalize do not clamp: 1 + (3 - 1) * 2 = 5, and 15 in 0 to 10 gives 1.5.
	const struct {
		const char* name;
		uint32_t kind;
		std::vector<float> inputs;
		float out;
	} cases[] = {
	    {"plus", 54, {2, 3}, 5},
	    {"plus unconnected", 54, {UNCONNECTED, UNCONNECTED}, 0},
	    {"times", 55, {2, 3}, 6},
	    {"minus", 86, {2, 3}, -1},
	    {"equals", 87, {2, 2}, 1},
	    {"equals test::FLOW_NAN", 87, {test::FLOW_NAN, test::FLOW_NAN}, 0},
	    {"not equal test::FLOW_NAN", 88, {test::FLOW_NAN, 1}, 1},
	    {"less", 89, {1, 2}, 1},
	    {"less test::FLOW_NAN", 89, {test::FLOW_NAN, 2}, 0},
	    {"less or equal", 90, {2, 2}, 1},
	    {"greater", 91, {2, 2}, 0},
	    {"greater or equal", 92, {2, 2}, 1},
	    {"max", 68, {2, 3}, 3},
	    {"min", 69, {2, 3}, 2},
	    {"clamp above", 77, {5, 3, 1}, 1},
	    {"clamp below", 77, {0, 3, 1}, 3},
	    {"clamp inside", 77, {2, 1, 3}, 2},
	    {"ceil unconnected", 79, {UNCONNECTED}, 0},
	    {"ceil", 79, {1.2f}, 2},
	    {"floor", 80, {-1.2f}, -2},
	    {"fraction", 81, {-0.25f}, 0.75f},
	    {"round -0.5", 82, {-0.5f}, 0},
	    {"round 2.5", 82, {2.5f}, 3},
	    {"round -1.5", 82, {-1.5f}, -1},
	    {"sign", 83, {-3}, -1},
	    {"sign test::FLOW_NAN", 83, {test::FLOW_NAN}, 0},
	    {"sign -0", 83, {-0.0f}, 0},
	    {"sqrt", 84, {9}, 3},
	    {"square", 85, {-3}, 9},
	    {"power", 93, {2, 10}, 1024},
	    {"lerp", 94, {1, 3, 0.5f}, 2},
	    {"lerp past", 94, {1, 3, 2}, 5},
	    {"modulus", 95, {-7, 3}, -1},
	    {"normalize to range", 96, {15, 0, 10}, 1.5f},
	};
	for (const auto& c : cases)
		EXPECT_EQ(c.out, number_node(c.kind, c.inputs)) << c.name;
	// NaN is unequal to itself, so these two results cannot be rows of the table.
	EXPECT_TRUE(std::isnan(number_node(95, {1, 0})));
	EXPECT_TRUE(std::isnan(number_node(84, {-1})));
}

TEST(FlowValueNodes, normalize_to_range_logs_a_bad_range_and_writes_zero)
{
	const struct {
		float min, max;
		const char* error;
	} cases[] = {
	    {2, 2, "Lua|Normalize to range max value 2.000000 is equal to range min value 2.000000"},
	    {4, 2, "Lua|Normalize to range max value 2.000000 is below range min value 4.000000"},
	};
	for (const auto& c : cases) {
		Lines other;
		// The output slot starts at -99, so 0 here proves that the node wrote it despite the bad
		// range.
		EXPECT_EQ(0.0f, number_node(96, {3, c.min, c.max}, &other));
		EXPECT_EQ(Lines{c.error}, other);
	}
}

TEST(FlowValueNodes, vectors_rotations_and_text)
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	// The first vector is too short to normalize and must give zero, not (1, 0, 0). The second has
	// length 5, so it becomes (0.6, 0, 0.8).
	const uint32_t tiny = image.vec3(0.00005f, 0, 0), v = image.vec3(3, 0, 4);
	const uint32_t zero_out = image.vec3(9, 9, 9), unit_out = image.vec3(0, 0, 0);
	// Outputs start at 9 because the expected angles and most quaternion parts are 0, which an
	// untouched zero slot would also show.
	const uint32_t zero = image.f32(0), rotation = image.quat(9, 9, 9, 9), identity = image.quat(0, 0, 0, 1);
	const uint32_t yaw = image.f32(9), pitch = image.f32(9), roll = image.f32(9);
	const uint32_t number = image.f32(2.5f), number_text = image.str(""), vector_text = image.str("");
	const uint32_t sum = image.vec3(0, 0, 0), scaled = image.vec3(0, 0, 0);
	f.nodes.push_back({75, {}, FlowPayload().u32(tiny).u32(zero_out)});
	f.nodes.push_back({75, {}, FlowPayload().u32(v).u32(unit_out)});
	f.nodes.push_back({71, {}, FlowPayload().u32(zero).u32(zero).u32(zero).u32(rotation)});
	f.nodes.push_back({72, {}, FlowPayload().u32(identity).u32(yaw).u32(pitch).u32(roll)});
	f.nodes.push_back({64, {}, FlowPayload().u32(number).u32(number_text)});
	f.nodes.push_back({50, {}, FlowPayload().u32(v).u32(vector_text)});
	f.nodes.push_back({52, {}, FlowPayload().u32(v).u32(v).u32(sum)});
	f.nodes.push_back({53, {}, FlowPayload().u32(v).u32(number).u32(scaled)});
	f.image = image.bytes;
	FlowGraph g(f);
	// None of the eight nodes reads another's output, so the query order does not matter.
	for (unsigned n = 0; n < 8; ++n)
		g.query(n);
	struct V3 {
		float x, y, z;
	};
	struct Q {
		float x, y, z, w;
	};
	EXPECT_EQ(0.0f, g.slot<V3>(zero_out).x);
	// 3/5 and 4/5 have no exact float form, hence the tolerant comparison; the sums and products
	// below are exact.
	EXPECT_FLOAT_EQ(0.6f, g.slot<V3>(unit_out).x);
	EXPECT_FLOAT_EQ(0.8f, g.slot<V3>(unit_out).z);
	const Q q = g.slot<Q>(rotation);
	EXPECT_EQ(0.0f, q.x);
	EXPECT_EQ(0.0f, q.y);
	EXPECT_EQ(0.0f, q.z);
	EXPECT_EQ(1.0f, q.w);
	EXPECT_EQ(0.0f, g.slot<float>(yaw));
	EXPECT_EQ(0.0f, g.slot<float>(pitch));
	EXPECT_EQ(0.0f, g.slot<float>(roll));
	// A text slot is read in place, as a terminated string at its offset in the instance data.
	EXPECT_STREQ("2.5", g.tc.dynamic_data + number_text);
	EXPECT_STREQ("X=3 Y=0 Z=4", g.tc.dynamic_data + vector_text);
	// The vector is added to itself, 4 + 4 = 8, and then scaled by the number, 3 * 2.5 = 7.5.
	EXPECT_EQ(8.0f, g.slot<V3>(sum).z);
	EXPECT_EQ(7.5f, g.slot<V3>(scaled).x);
}

TEST(FlowValueNodes, string_to_id_hashes_the_text_and_leaves_an_unconnected_output)
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	// Both outputs start at 7: the hash must replace the first, and the second must keep it
	// because its node has no text input.
	const uint32_t text = image.str("door"), id = image.id(7), untouched = image.id(7);
	f.nodes.push_back({48, {}, FlowPayload().u32(text).u32(id)});
	f.nodes.push_back({48, {}, FlowPayload().u32(datagen::FLOW_UNCONNECTED).u32(untouched)});
	f.image = image.bytes;
	FlowGraph g(f);
	g.query(0);
	g.query(1);
	EXPECT_EQ(datagen::id64("door"), g.slot<uint64_t>(id));
	EXPECT_EQ(7u, g.slot<uint64_t>(untouched));
}

// A random node runs again for each node that reads it.
TEST(FlowValueNodes, two_readers_of_a_random_node_see_two_values)
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t lo = image.f32(0), hi = image.f32(1000), drawn = image.f32(0);
	const uint32_t first = image.f32(0), second = image.f32(0);
	f.nodes.push_back({43, {}, FlowPayload().u32(lo).u32(hi).u32(drawn)});
	// Two counters that add the drawn value, each asking the random node first.
	f.nodes.push_back({31, {{0, datagen::FLOW_QUERY}}, FlowPayload().f32(0).u32(drawn).u32(first).out({})});
	f.nodes.push_back({31, {{0, datagen::FLOW_QUERY}}, FlowPayload().f32(0).u32(drawn).u32(second).out({})});
	f.image = image.bytes;
	FlowGraph g(f);
	g.in(1);
	g.in(2);
	// Both counters start from 0 and add one draw, so each result is the draw itself. Had the
	// random node run once for both, the results would be equal.
	EXPECT_NE(g.slot<float>(first), g.slot<float>(second));
	EXPECT_LE(0.0f, g.slot<float>(first));
	EXPECT_GE(1000.0f, g.slot<float>(first));
}
