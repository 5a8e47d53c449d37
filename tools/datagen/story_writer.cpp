/*
 * Builds a story blob in two passes. The first flattens the keys of the curves into one run of
 * floats and notes where each curve begins; the second writes the header, the index, that run and
 * the events. The order matters because the header and index hold positions of data that comes
 * later. A negative knob selects the computed value, and any other changes only the number
 * written, not the data.
 */
#include "tools/datagen/story_writer.h"

namespace datagen {

StoryCurveRecord story_node_curve(uint32_t unit_index, uint32_t node_name, uint32_t parameter, uint32_t curve_type,
                                  std::vector<std::vector<float>> keys)
{
	StoryCurveRecord c;
	c.unit_index = unit_index;
	c.node_name = node_name;
	c.parameter = parameter;
	c.curve_type = curve_type;
	c.keys = std::move(keys);
	return c;
}

Bytes story_blob(const StoryRecord& story)
{
	const uint32_t n = static_cast<uint32_t>(story.curves.size());
	std::vector<float> key_area;
	std::vector<uint32_t> first_keys;
	for (const StoryCurveRecord& c : story.curves) {
		// Counted in floats, not keys: after a linear curve of two {time, value} keys the next
		// curve starts at 4.
		first_keys.push_back(static_cast<uint32_t>(key_area.size()));
		for (const std::vector<float>& k : c.keys)
			key_area.insert(key_area.end(), k.begin(), k.end());
	}
	// One curve with two linear keys puts the events at 24 + 68 + 16 = 108.
	const uint32_t events_at = 24 + 68 * n + 4 * static_cast<uint32_t>(key_area.size());

	Bytes out;
	put_u32(out, story.version);
	put_u32(out, story.num_curves >= 0 ? static_cast<uint32_t>(story.num_curves) : n);
	put_u32(out, story.num_events >= 0 ? static_cast<uint32_t>(story.num_events)
	                                   : static_cast<uint32_t>(story.events.size()));
	put_u32(out, story.events_offset >= 0 ? static_cast<uint32_t>(story.events_offset) : events_at);
	put_f32(out, story.start);
	put_f32(out, story.end);
	for (uint32_t i = 0; i < n; ++i) {
		const StoryCurveRecord& c = story.curves[i];
		put_u32(out, c.target_type);
		put_u32(out, c.unit_index);
		// Both branches write nine words, which keeps each index entry at 68 bytes.
		if (c.target_type == STORY_UNIT_PROPERTY) {
			for (uint32_t k : c.property_keys)
				put_u32(out, k);
			put_u32(out, 0);
		} else {
			put_u32(out, c.node_name);
			put_u32(out, c.parameter);
			for (int k = 0; k < 7; ++k)
				put_u32(out, 0);
		}
		// Leaves out the time, so a cubic key of four floats counts as 3. It follows from the
		// curve type, not from the keys' real length.
		const uint32_t values = c.curve_type == STORY_QUATERNION ? 4 : c.curve_type == STORY_CUBIC ? 3 : 1;
		put_u32(out, c.curve_type);
		put_u32(out, static_cast<uint32_t>(c.keys.size()));
		put_u32(out, c.value_size >= 0 ? static_cast<uint32_t>(c.value_size) : values);
		put_u32(out, c.left_behavior);
		put_u32(out, c.right_behavior);
		put_u32(out, c.first_key_index >= 0 ? static_cast<uint32_t>(c.first_key_index) : first_keys[i]);
	}
	for (float f : key_area)
		put_f32(out, f);
	for (const StoryEventRecord& e : story.events) {
		put_u32(out, e.name);
		put_u32(out, static_cast<uint32_t>(e.current_key));
		put_u32(out, static_cast<uint32_t>(e.keys.size()));
		for (float t : e.keys)
			put_f32(out, t);
	}
	return out;
}

}  // namespace datagen
