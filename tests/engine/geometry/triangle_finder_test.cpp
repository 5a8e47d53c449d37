// Triangle finder queries over generated finder records, and the check that
// refuses records whose query would never end or would read past them.

#include "engine/geometry/triangle_finder.h"

#include "foundation/memory/memory_globals.h"
#include "tools/datagen/mesh_records.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

using namespace kelvaron;
using datagen::TriangleFinderNode;

namespace {

// A record copied into 4-aligned storage, as it lies in a unit resource.
struct FinderBlock {
	explicit FinderBlock(const datagen::Bytes& bytes) : words((bytes.size() + 3) / 4), size(bytes.size())
	{
		memcpy(words.data(), bytes.data(), bytes.size());
	}
	const MeshTriangleFinder& finder() const { return *reinterpret_cast<const MeshTriangleFinder*>(words.data()); }

	std::vector<uint32_t> words;
	size_t size;
};

// Root (inner, skips to 5) over two inner nodes: node 1 over leaves 2 and 3
// (x in [0, 1] and [1, 2]), node 4 a leaf at x in [4, 5]; node 5 a separate
// leaf at x in [10, 11] after the whole tree.
datagen::Bytes sample_finder()
{
	std::vector<TriangleFinderNode> nodes = {
	    {{0, 0, 0}, {5, 1, 1}, -5, 0},  // 0: root, subtree ends before 5
	    {{0, 0, 0}, {2, 1, 1}, -4, 0},  // 1: over 2 and 3
	    {{0, 0, 0}, {1, 1, 1}, 0, 2},   // 2: entries 0, 1
	    {{1, 0, 0}, {2, 1, 1}, 2, 3},   // 3: entry 2
	    {{4, 0, 0}, {5, 1, 1}, 3, 4},   // 4: entry 3
	    {{10, 0, 0}, {11, 1, 1}, 4, 6}, // 5: entries 4, 5
	};
	std::vector<uint32_t> entries = {0, 1 | (2u << 27), 2, 3 | (31u << 27), 4, 5};
	return datagen::triangle_finder_record(nodes, entries);
}

std::vector<unsigned> query(const FinderBlock& b, Vector3 min, Vector3 max)
{
	Array<unsigned> out(memory_globals::default_allocator());
	out.push_back(99);  // the result is appended to, not cleared
	triangle_finder::find(&out, b.finder(), triangle_finder::AABB{min, max});
	return std::vector<unsigned>(out.begin() + 1, out.end());
}

}  // namespace

TEST(TriangleFinder, queries_descend_where_boxes_overlap_and_skip_where_they_miss)
{
	FinderBlock b(sample_finder());
	ASSERT_EQ(nullptr, triangle_finder::check(&b.finder(), b.size, 6));
	struct Case {
		const char* what;
		Vector3 min, max;
		std::vector<unsigned> entries;
	};
	const float nan = std::nanf("");
	const Case cases[] = {
	    {"inside leaf 2", {0.2f, 0.2f, 0.2f}, {0.4f, 0.4f, 0.4f}, {0, 1 | (2u << 27)}},
	    // x = 1 touches leaves 2 and 3 on a face: both count.
	    {"touching the face between 2 and 3", {1, 0.5f, 0.5f}, {1, 0.5f, 0.5f}, {0, 1 | (2u << 27), 2}},
	    {"touching leaf 4 from outside", {5, 0, 0}, {6, 1, 1}, {3 | (31u << 27)}},
	    // Misses the root: its subtree is skipped, leaf 5 after it is still tested.
	    {"only the leaf after the tree", {10.5f, 0.5f, 0.5f}, {10.6f, 0.6f, 0.6f}, {4, 5}},
	    {"everything", {-100, -100, -100}, {100, 100, 100}, {0, 1 | (2u << 27), 2, 3 | (31u << 27), 4, 5}},
	    {"nothing", {20, 20, 20}, {21, 21, 21}, {}},
	    {"a NaN overlaps nothing", {nan, 0, 0}, {nan, 1, 1}, {}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.entries, query(b, c.min, c.max)) << c.what;

	EXPECT_EQ(1u, triangle_finder::extract_primitive(1 | (2u << 27)));
	EXPECT_EQ(2u, triangle_finder::extract_material(1 | (2u << 27)));
	EXPECT_EQ(0x7FFFFFFu, triangle_finder::extract_primitive(0xFFFFFFFFu));
	EXPECT_EQ(31u, triangle_finder::extract_material(0xFFFFFFFFu));
}

TEST(TriangleFinder, records_that_would_loop_or_read_past_their_end_are_refused)
{
	struct Case {
		const char* problem;
		std::vector<TriangleFinderNode> nodes;
		std::vector<uint32_t> entries;
		unsigned triangles;
		int cut;  // bytes removed from the end
	};
	const TriangleFinderNode leaf{{0, 0, 0}, {1, 1, 1}, 0, 1};
	const Case cases[] = {
	    {nullptr, {leaf}, {0}, 1, 0},
	    {nullptr, {}, {}, ~0u, 0},
	    {"an inner node's skip index does not lead forward within the nodes", {{{0, 0, 0}, {1, 1, 1}, 0, 0}, {{0, 0, 0}, {1, 1, 1}, -1, 0}}, {}, ~0u, 0},
	    {"an inner node's skip index does not lead forward within the nodes", {{{0, 0, 0}, {1, 1, 1}, -3, 0}, leaf}, {0}, ~0u, 0},
	    {"an inner node's skip index does not lead forward within the nodes", {{{0, 0, 0}, {1, 1, 1}, INT32_MIN, 0}}, {}, ~0u, 0},
	    {"a leaf lists entries the record does not hold", {{{0, 0, 0}, {1, 1, 1}, 0, 2}}, {0}, ~0u, 0},
	    {"a leaf lists entries the record does not hold", {{{0, 0, 0}, {1, 1, 1}, 2, 1}}, {0, 1}, ~0u, 0},
	    {"an entry names a triangle the geometry does not have", {leaf}, {5}, 5, 0},
	    {"the nodes lie outside the record", {leaf, leaf}, {}, ~0u, 4},
	    {"the record is shorter than its header", {}, {}, ~0u, 4},
	};
	for (const Case& c : cases) {
		datagen::Bytes bytes = datagen::triangle_finder_record(c.nodes, c.entries);
		bytes.resize(bytes.size() - c.cut);
		FinderBlock b(bytes);
		const char* problem = triangle_finder::check(&b.finder(), b.size, c.triangles);
		EXPECT_STREQ(c.problem, problem) << (c.problem ? c.problem : "whole");
	}
	// Offsets from the header that point outside or off alignment.
	datagen::Bytes bytes = datagen::triangle_finder_record({leaf}, {0});
	FinderBlock b(bytes);
	b.words[1] = 6;
	EXPECT_STREQ("an offset is not 4-byte aligned", triangle_finder::check(&b.finder(), b.size));
	b.words[1] = 12;
	b.words[2] = 4000;
	EXPECT_STREQ("the entries lie outside the record", triangle_finder::check(&b.finder(), b.size));
	b.words[2] = 44;
	b.words[0] = 0x10000000u;
	EXPECT_STREQ("the nodes lie outside the record", triangle_finder::check(&b.finder(), b.size));
}
