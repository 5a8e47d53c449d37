// Story blobs from compiled data are checked before anything plays them.

#include "application/story/story_blob.h"
#include "tools/datagen/story_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace kelvaron;

namespace story_blob_test {

// One curve each of linear, quaternion and cubic type, and two events. The tests below depend on
// this order: the broken cases edit curves[0], curves[1] and events[0], and the property path test
// computes a byte offset that needs the property curve to be third.
datagen::StoryRecord sound_story()
{
	datagen::StoryRecord s;
	s.end = 2.0f;
	s.curves = {datagen::story_node_curve(0, 0, 0, datagen::STORY_LINEAR, {{0, 0}, {2, 4}}),
	            datagen::story_node_curve(0, 0, 9, datagen::STORY_QUATERNION, {{0, 0, 0, 0, 1}})};
	datagen::StoryCurveRecord p;
	p.target_type = datagen::STORY_UNIT_PROPERTY;
	p.property_keys = {1, 2, 0, 0, 0, 0, 0, 0};
	p.curve_type = datagen::STORY_CUBIC;
	p.keys = {{0, 1, 0, 0}, {1, 2, datagen::STORY_STEPPED, 0}};
	s.curves.push_back(p);
	s.events = {{7, 0, {0.5f, 1.5f}}, {8, 2, {1.0f, 1.0f}}};
	return s;
}

// Passes size on apart from the bytes, so a test can claim a shorter blob while the whole one
// stays in memory behind it. A null answer, meaning nothing is wrong, becomes the empty string.
std::string check(const datagen::Bytes& b, size_t size)
{
	// Kept 4-byte aligned, as a level's data keeps its stories.
	std::vector<uint32_t> aligned((b.size() + 3) / 4 + 1);
	memcpy(aligned.data(), b.data(), b.size());
	const char* why = story::check_blob(aligned.data(), size);
	return why ? why : "";
}

std::string check(const datagen::Bytes& b) { return check(b, b.size()); }

TEST(StoryBlob, sound_blobs_pass)
{
	EXPECT_EQ("", check(datagen::story_blob(sound_story())));
	EXPECT_EQ("", check(datagen::story_blob(datagen::StoryRecord())));
}

TEST(StoryBlob, broken_blobs_are_refused_with_a_reason)
{
	using Edit = std::function<void(datagen::StoryRecord&)>;
	struct Case {
		const char* what;
		Edit edit;
		std::string expected;
	};
	// Several values aim at careless arithmetic. 0x40000000 curves of 68 bytes come to exactly 17
	// * 2^32, which is 0 in 32 bits, and a first key index of 0xFFFFFFFF wraps as soon as a count
	// is added. Comparisons with NAN are false, so a test for "earlier than the one before" alone
	// would let it pass. The event offset 30 lies inside the blob but is no multiple of 4.
	const Case cases[] = {
	    {"version", [](datagen::StoryRecord& s) { s.version = 3; }, "Bad story resource version"},
	    {"curve count", [](datagen::StoryRecord& s) { s.num_curves = 0x40000000; },
	     "Story curve index outside the resource"},
	    {"keys beyond the end", [](datagen::StoryRecord& s) { s.curves[0].first_key_index = 1000; },
	     "Story curve keys outside the resource"},
	    {"key index that wraps", [](datagen::StoryRecord& s) { s.curves[0].first_key_index = 0xFFFFFFFF; },
	     "Story curve keys outside the resource"},
	    {"key size", [](datagen::StoryRecord& s) { s.curves[1].value_size = 1; },
	     "Story curve whose key size does not fit its type"},
	    {"curve type", [](datagen::StoryRecord& s) { s.curves[0].curve_type = 3; }, "Unknown curve type."},
	    {"times descending", [](datagen::StoryRecord& s) { s.curves[0].keys = {{2, 0}, {1, 4}}; },
	     "Story curve key times not ascending"},
	    {"time not a number", [](datagen::StoryRecord& s) { s.curves[0].keys = {{0, 0}, {NAN, 4}}; },
	     "Story curve key times not ascending"},
	    {"target type", [](datagen::StoryRecord& s) { s.curves[0].target_type = 2; },
	     "Story curve with an unknown target type"},
	    {"event count", [](datagen::StoryRecord& s) { s.num_events = 3; }, "Story events outside the resource"},
	    {"event offset", [](datagen::StoryRecord& s) { s.events_offset = 1 << 20; },
	     "Story events outside the resource"},
	    {"event offset unaligned", [](datagen::StoryRecord& s) { s.events_offset = 30; },
	     "Story events outside the resource"},
	    {"event position past its keys", [](datagen::StoryRecord& s) { s.events[0].current_key = 3; },
	     "Story event position outside its keys"},
	    {"event position before its keys", [](datagen::StoryRecord& s) { s.events[0].current_key = -2; },
	     "Story event position outside its keys"},
	};
	for (const Case& c : cases) {
		// A fresh record for each case, so that one fault never hides behind another.
		datagen::StoryRecord s = sound_story();
		c.edit(s);
		EXPECT_EQ(c.expected, check(datagen::story_blob(s))) << c.what;
	}
}

TEST(StoryBlob, truncated_blobs_are_refused)
{
	const datagen::Bytes b = datagen::story_blob(sound_story());
	EXPECT_EQ("Story resource too small for its header", check(b, 23));
	// Every cut from the bare 24-byte header up to one byte short must be refused; the reason
	// depends on where the cut falls, so only its presence is checked.
	for (size_t size = 24; size < b.size(); ++size)
		EXPECT_NE("", check(b, size)) << size;
}

TEST(StoryBlob, a_property_path_must_end)
{
	datagen::Bytes b = datagen::story_blob(sound_story());
	// The ending word of the third curve's path.
	const size_t at = 24 + 2 * 68 + 40;
	// Byte 200: the 24-byte header, two curve records of 68 bytes, then 40 bytes into the third.
	// One changed byte is enough to make the word nonzero.
	b[at] = 1;
	EXPECT_EQ("Story property path without its ending zero", check(b));
}

TEST(StoryBlob, unaligned_data_is_refused)
{
	const datagen::Bytes b = datagen::story_blob(sound_story());
	// The spare words leave room for the blob shifted by one byte. As the vector itself is aligned
	// for uint32_t, the shifted address is certain not to be.
	std::vector<uint32_t> buffer(b.size() / 4 + 2);
	char* odd = reinterpret_cast<char*>(buffer.data()) + 1;
	memcpy(odd, b.data(), b.size());
	// Calls check_blob directly, because check would copy the data back to an aligned place.
	EXPECT_STREQ("Story resource not aligned to 4 bytes", story::check_blob(odd, b.size()));
}

}  // namespace story_blob_test
