/*
 * Lays out the master and bank resources as flat buffers linked by offsets. zozazed_master
 * reserves a header, appends its sections in order and writes each section's start back into the
 * header on reaching it. Offsets inside a section count from that section, those of actions from
 * their event and those of conditions from their block, while header and bank index offsets count
 * from the start of the resource. Sizes not known in advance are handled by writing zero words
 * first and patching them later.
 */
#include "tools/datagen/zozazed_writer.h"

#include <algorithm>
#include <cstring>

namespace datagen {

namespace zozazed_writer_internal {

// Alignment is measured from the start of the buffer passed in, and align must not be zero because
// it is a divisor.
void zz_pad_to(Bytes& out, size_t align)
{
	while (out.size() % align)
		out.push_back(0);
}

// Overwrites four bytes that must already exist, lowest byte first; it does not grow the buffer.
void zz_write_u32_at(Bytes& out, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		out[at + i] = uint8_t(v >> (8 * i));
}

Bytes zz_points_bytes(const std::vector<ZzPoint>& points)
{
	Bytes b;
	for (const ZzPoint& p : points) {
		put_f32(b, p.x);
		put_f32(b, p.y);
	}
	return b;
}

// The condition block of a switch: every or-clause, and-clause after and-clause;
// offsets from the block's start. Returns each alternative's or-clause offset.
std::vector<uint32_t> zz_condition_block(const ZzSound& s, Bytes& block)
{
	std::vector<uint32_t> offsets;
	for (const ZzSwitchAlternative& a : s.switch_alternatives) {
		if (!a.condition) {
			// The placeholder keeps this list parallel to switch_alternatives, which
			// zz_sound_bytes indexes together with it. Zero would not do, as it is the valid
			// offset of the first or-clause.
			offsets.push_back(ZZ_NONE);
			continue;
		}
		const size_t or_at = block.size();
		offsets.push_back(uint32_t(or_at));
		put_u32(block, uint32_t(a.condition->size()));
		// Reserves one offset per and-clause, patched below once each position is known. For a
		// first or-clause of two and-clauses, the first starts at 4 + 8 = 12; if it holds one
		// comparison it takes 20 bytes, so the second starts at 32.
		for (size_t i = 0; i < a.condition->size(); ++i)
			put_u32(block, 0);
		for (size_t i = 0; i < a.condition->size(); ++i) {
			zz_write_u32_at(block, or_at + 4 + 4 * i, uint32_t(block.size()));
			const ZzAndClause& and_clause = (*a.condition)[i];
			put_u32(block, uint32_t(and_clause.size()));
			for (const ZzCompare& c : and_clause) {
				put_u32(block, c.parameter);
				put_u32(block, c.op);
				put_u32(block, c.is_string ? 1 : 0);
				put_u32(block, c.value_bits);
			}
		}
	}
	return offsets;
}

Bytes zz_sound_bytes(const ZzSound& s)
{
	Bytes b;
	put_u32(b, s.type);
	put_u32(b, s.id);
	switch (s.type) {
	case ZZ_WAV:
		put_u32(b, s.loop);
		// Filler that brings the 64-bit wav_file to byte 16 of the record, so it is 8-byte aligned
		// whenever the record is.
		put_u32(b, 0);
		put_u64(b, s.wav_file);
		for (float f : {s.min_amplitude, s.max_amplitude, s.min_frequency_multiplier, s.max_frequency_multiplier,
		                s.reverb_amplitude})
			put_f32(b, f);
		put_u32(b, s.attenuation);
		for (float f : {s.range, s.channel_separation, s.panning_strength, s.center_percent})
			put_f32(b, f);
		put_u32(b, s.bus);
		put_u32(b, s.curve_chain);
		break;
	case ZZ_RANDOMIZER: {
		float total = s.total_weight;
		// Only a negative total is replaced by the sum, so weights 1 and 3 give 4. A total of zero
		// or more is written as given, even if it disagrees with the weights.
		if (total < 0.0f) {
			total = 0.0f;
			for (const auto& a : s.random_alternatives)
				total += a.second;
		}
		put_u32(b, uint32_t(s.random_alternatives.size()));
		put_u32(b, s.mode);
		put_f32(b, total);
		put_u32(b, s.last_played);
		for (const auto& a : s.random_alternatives) {
			put_u32(b, a.first);
			put_f32(b, a.second);
		}
		break;
	}
	case ZZ_SILENCE: put_f32(b, s.length); break;
	case ZZ_SWITCH: {
		// Built first because the table in front of it needs its offsets. The block starts right
		// after that table, 12 + 8 * n bytes into the record for n alternatives.
		Bytes block;
		const std::vector<uint32_t> offsets = zz_condition_block(s, block);
		put_u32(b, uint32_t(s.switch_alternatives.size()));
		for (size_t i = 0; i < s.switch_alternatives.size(); ++i) {
			put_u32(b, s.switch_alternatives[i].index);
			put_u32(b, offsets[i]);
		}
		put_bytes(b, block);
		break;
	}
	// Loops, and any type without a case above, write three sound indices and ten times.
	default:
		for (uint32_t i : s.loop_sounds)
			put_u32(b, i);
		for (float t : s.loop_times)
			put_f32(b, t);
		break;
	}
	return b;
}

Bytes zz_action_bytes(const ZzAction& a)
{
	Bytes b;
	put_u32(b, a.type);
	put_f32(b, a.at);
	put_u32(b, a.sound_index);
	// The size varies by type: 20 bytes for type 0, 16 for types 3 and 4, 12 for the rest. Events
	// therefore need real sizes to place their actions.
	if (a.type == 0) {
		put_u32(b, a.linked);
		put_u32(b, a.stop_on_unlink);
	} else if (a.type == 3 || a.type == 4) {
		put_f32(b, a.fade_time);
	}
	return b;
}

}  // namespace zozazed_writer_internal

using namespace zozazed_writer_internal;

Bytes zozazed_master(const ZzMaster& m)
{
	Bytes out(32, 0);
	zz_write_u32_at(out, 0, uint32_t(m.version));

	zz_write_u32_at(out, 4, uint32_t(out.size()));
	put_u32(out, uint32_t(m.buses.size()));
	for (const ZzBus& b : m.buses) {
		put_u32(out, b.name);
		put_f32(out, b.volume);
		put_f32(out, b.pitch);
		put_f32(out, b.reverb_volume);
		put_u32(out, b.parent);
		put_u32(out, b.output_type);
	}

	const size_t attenuations = out.size();
	zz_write_u32_at(out, 8, uint32_t(attenuations));
	put_u32(out, uint32_t(m.attenuations.size()));
	// Points of all curves follow the whole table. Two curves of 2 and 3 points get offsets 20 and
	// 36, at 8 bytes a point.
	size_t points_at = 4 + 8 * m.attenuations.size();
	for (const auto& a : m.attenuations) {
		put_u32(out, uint32_t(a.size()));
		put_u32(out, uint32_t(points_at));
		points_at += 8 * a.size();
	}
	for (const auto& a : m.attenuations)
		put_bytes(out, zz_points_bytes(a));

	zz_pad_to(out, 8);
	const size_t sounds = out.size();
	zz_write_u32_at(out, 12, uint32_t(sounds));
	put_u32(out, uint32_t(m.sounds.size()));
	for (size_t i = 0; i < m.sounds.size(); ++i)
		put_u32(out, 0);
	for (size_t i = 0; i < m.sounds.size(); ++i) {
		zz_pad_to(out, m.sound_alignment);
		// Taken after the padding, so the offset points at the record itself.
		zz_write_u32_at(out, sounds + 4 + 4 * i, uint32_t(out.size() - sounds));
		put_bytes(out, zz_sound_bytes(m.sounds[i]));
	}

	zz_pad_to(out, 4);
	std::vector<ZzEvent> events = m.events;
	// Sorts a copy, since the input is const; events with equal names keep their given order.
	std::stable_sort(events.begin(), events.end(), [](const ZzEvent& a, const ZzEvent& b) { return a.name < b.name; });
	const size_t ev = out.size();
	zz_write_u32_at(out, 16, uint32_t(ev));
	put_u32(out, uint32_t(events.size()));
	for (const ZzEvent& e : events) {
		put_u32(out, e.name);
		put_u32(out, 0);
	}
	for (size_t i = 0; i < events.size(); ++i) {
		const ZzEvent& e = events[i];
		const size_t at = out.size();
		zz_write_u32_at(out, ev + 4 + 8 * i + 4, uint32_t(at - ev));
		put_u32(out, e.instance_limit);
		put_u32(out, e.preferred_instance);
		put_f32(out, e.culling_distance);
		put_u32(out, uint32_t(e.actions.size()));
		// Actions follow 16 bytes of fixed fields and one offset word each. A play action and then
		// a stop action land at 24 and 44.
		size_t action_at = 16 + 4 * e.actions.size();
		std::vector<Bytes> actions;
		for (const ZzAction& a : e.actions) {
			actions.push_back(zz_action_bytes(a));
			put_u32(out, uint32_t(action_at));
			action_at += actions.back().size();
		}
		for (const Bytes& a : actions)
			put_bytes(out, a);
	}

	std::vector<ZzEnvironment> environments = m.environments;
	std::stable_sort(environments.begin(), environments.end(),
	                 [](const ZzEnvironment& a, const ZzEnvironment& b) { return a.name < b.name; });
	const size_t env = out.size();
	zz_write_u32_at(out, 20, uint32_t(env));
	put_u32(out, uint32_t(environments.size()));
	size_t block_at = 4 + 8 * environments.size();
	for (const ZzEnvironment& e : environments) {
		put_u32(out, e.name);
		put_u32(out, uint32_t(block_at));
		block_at += 88;
	}
	for (const ZzEnvironment& e : environments) {
		Bytes block = e.block;
		// Cuts or zero-fills to exactly 88 bytes, the step the offsets above were computed with.
		block.resize(88, 0);
		put_bytes(out, block);
	}

	const size_t curves = out.size();
	zz_write_u32_at(out, 24, uint32_t(curves));
	// No curve count is written: the section opens directly with 28-byte records. With two curves,
	// the first of 3 points, the points start at 56 and 80.
	size_t curve_points_at = 28 * m.curves.size();
	for (const ZzCurve& c : m.curves) {
		put_u32(out, c.next_in_chain);
		put_u32(out, c.x_axis);
		put_u32(out, c.y_axis);
		put_f32(out, c.x_max);
		put_u32(out, uint32_t(c.points.size()));
		put_u32(out, uint32_t(curve_points_at));
		put_u8(out, c.uses_distance ? 1 : 0);
		put_u8(out, 0);
		put_u8(out, 0);
		put_u8(out, 0);
		curve_points_at += 8 * c.points.size();
	}
	for (const ZzCurve& c : m.curves)
		put_bytes(out, zz_points_bytes(c.points));

	// The last header word is the total size, which also marks the end of the curve section.
	zz_write_u32_at(out, 28, uint32_t(out.size()));
	return out;
}

Bytes zozazed_bank(const std::vector<ZzBankItem>& items)
{
	Bytes out;
	put_u32(out, uint32_t(items.size()));
	put_u32(out, 0);
	for (size_t i = 0; i < items.size(); ++i) {
		put_u64(out, items[i].id);
		for (int k = 0; k < 4; ++k)
			put_u32(out, 0);
	}
	for (size_t i = 0; i < items.size(); ++i) {
		zz_pad_to(out, 16);
		// Index entries are 24 bytes after an 8-byte head. With two items the index ends at 56, so
		// the first resident part starts at 64.
		const size_t at = 8 + 24 * i;
		zz_write_u32_at(out, at + 8, uint32_t(out.size()));
		zz_write_u32_at(out, at + 12, uint32_t(items[i].resident.size()));
		// Stream offset and size are copied through unchanged; the streamed bytes themselves are
		// not written here.
		zz_write_u32_at(out, at + 16, items[i].stream_offset);
		zz_write_u32_at(out, at + 20, items[i].stream_size);
		put_bytes(out, items[i].resident);
	}
	return out;
}

}  // namespace datagen
