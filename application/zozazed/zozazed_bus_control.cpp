/*
 * Changes buses by name, pauses and resumes voices through the bus tree, and reports what is
 * playing as statistics and debug drawings. A setter only writes a bus's local value into the
 * run-time table; update_buses later combines the tree and refreshes _bus_values, so a change does
 * not show there until that runs. Pausing is different: it acts at once on the voices and actions
 * whose bus is a named one or lies below it. A name without a bus changes nothing.
 */
#include "application/zozazed/zozazed_implementation.h"

#include "application/gui/gui.h"
#include "application/sound/speakers.h"
#include "application/sound/stream_source.h"
#include "foundation/collection/sort_set.h"
#include "foundation/profiler/statistics.h"
#include "ps4/application/sound/sound_world_implementation.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace kelvaron {

namespace zozazed_bus_control_internal {

void draw_rect(Gui* gui, int x, int y, int w, int h, int layer, unsigned color)
{
	GuiRect r;
	r.x = float(x);
	r.y = float(y);
	r.width = float(w);
	r.height = float(h);
	r.layer = layer;
	r.color = color;
	gui->rect(r);
}

__attribute__((format(printf, 7, 8))) void draw_text(Gui* gui, GuiText& text_template, int x, int y, int layer,
                                                     unsigned color, const char* format, ...)
{
	char buffer[64];
	va_list args;
	va_start(args, format);
	vsnprintf(buffer, sizeof(buffer), format, args);
	va_end(args);
	// The template points into this function's own buffer for the length of the call only, so the
	// pointer is cleared again below before the buffer goes away. Text longer than 63 characters
	// is cut.
	text_template.text = buffer;
	text_template.x = float(x);
	text_template.y = float(y);
	text_template.layer = layer;
	text_template.color = color;
	text_template.font_size = 12.0f;
	gui->text(text_template);
	text_template.text = nullptr;
}

constexpr int BOX_WIDTH = 80;
constexpr int BOX_HEIGHT = 24;
constexpr unsigned BLACK = 0xFF000000u;

}  // namespace zozazed_bus_control_internal

// The decibels and cents become the voices' linear values once per bus here,
// not once per voice.
void ZozazedImplementation::update_buses()
{
	// Has to come first, because the loop reads the world values that this call writes.
	zozazed::transform(_buses_resource, _buses_runtime);
	for (uint32_t b = 0, n = zozazed::num_buses(_buses_resource); b < n; ++b) {
		// Each bus owns BUS_VALUES floats in a row: volume, pitch, reverb volume, then one per
		// channel, so BUS_VALUES must be at least 3 + 13 = 16. A bus whose world values are -20 dB
		// and +1200 cents stores 0.1 and 2.0 in the first two.
		float* v = _bus_values + BUS_VALUES * b;
		v[0] = zozazed::volume_to_amplitude(zozazed::world_volume(_buses_runtime, b));
		v[1] = zozazed::pitch_to_frequency_multiplier(zozazed::world_pitch(_buses_runtime, b));
		v[2] = zozazed::volume_to_amplitude(zozazed::world_reverb_volume(_buses_runtime, b));
		const float* channels = zozazed::world_channel_volumes(_buses_runtime, b);
		for (unsigned c = 0; c < zozazed::NUM_BUS_CHANNELS; ++c)
			v[3 + c] = zozazed::volume_to_amplitude(channels[c]);
	}
}

void ZozazedImplementation::set_bus_volume(IdString32 bus_name, float volume)
{
	const uint32_t b = zozazed::bus_index(_buses_resource, bus_name);
	if (b < zozazed::num_buses(_buses_resource))
		zozazed::set_local_volume(_buses_runtime, b, volume);
}

void ZozazedImplementation::set_bus_pitch(IdString32 bus_name, float pitch)
{
	const uint32_t b = zozazed::bus_index(_buses_resource, bus_name);
	if (b < zozazed::num_buses(_buses_resource))
		zozazed::set_local_pitch(_buses_runtime, b, pitch);
}

void ZozazedImplementation::set_bus_reverb_volume(IdString32 bus_name, float volume)
{
	const uint32_t b = zozazed::bus_index(_buses_resource, bus_name);
	if (b < zozazed::num_buses(_buses_resource))
		zozazed::set_local_reverb_volume(_buses_runtime, b, volume);
}

void ZozazedImplementation::set_bus_channel_volume(IdString32 bus_name, unsigned channel, float volume)
{
	const uint32_t b = zozazed::bus_index(_buses_resource, bus_name);
	if (b < zozazed::num_buses(_buses_resource))
		zozazed::set_local_channel_volume(_buses_runtime, b, channel, volume);
}

// Returns the bus's own decibels without its ancestors' share. The 0.0 for an unknown name is also
// what a bus set to 0 dB returns, so the result cannot tell the two apart.
float ZozazedImplementation::get_bus_volume(IdString32 bus_name)
{
	const uint32_t b = zozazed::bus_index(_buses_resource, bus_name);
	return b < zozazed::num_buses(_buses_resource) ? zozazed::get_local_volume(_buses_runtime, b) : 0.0f;
}

// Turns the names into bus indices once, then tests each voice and action of the world against
// them by walking up from its bus. Naming a parent bus therefore also covers voices on its
// children. If no name matches a bus the set stays empty and nothing is paused or resumed.
void ZozazedImplementation::pause_or_resume_buses(WorldId world, float fade_time, const SortSet<IdString32>& buses,
                                                  bool pause_them)
{
	SortSet<uint32_t> indices(_allocator);
	const uint32_t n = zozazed::num_buses(_buses_resource);
	for (IdString32 name : buses) {
		const uint32_t b = zozazed::bus_index(_buses_resource, name);
		if (b < n)
			indices.insert(b);
	}
	// The indices were inserted in the order of the names, which need not be their own order, so
	// they are put in order before is_child_of_bus searches the set.
	std::sort(indices.begin(), indices.end());
	for_each_voice_and_action([&](PlayingVoice& pv) {
		if (world_of(pv.source) != world || !zozazed::is_child_of_bus(_buses_resource, indices, pv.bus))
			return;
		if (pause_them)
			pause(pv, fade_time);
		else
			resume(pv, fade_time);
	});
}

void ZozazedImplementation::pause_buses(WorldId world, float fade_time, const SortSet<IdString32>& buses)
{
	pause_or_resume_buses(world, fade_time, buses, true);
}

void ZozazedImplementation::resume_buses(WorldId world, float fade_time, const SortSet<IdString32>& buses)
{
	pause_or_resume_buses(world, fade_time, buses, false);
}

void ZozazedImplementation::update_statistics()
{
	unsigned vorbis = 0, disk = 0;
	// A voice without a stream adds to neither count, and the two tests are independent, so one
	// stream may add to both.
	for (unsigned i = 0; i < _num_playing_voices; ++i) {
		StreamSource* s = _playing_voices[i].stream;
		if (s && s->is_vorbis_stream())
			++vorbis;
		if (s && s->is_disk_stream())
			++disk;
	}
	if (!statistics::thread_statistics())
		return;
	record_statistics("zozazed.playing_voices", float(_num_playing_voices));
	record_statistics("zozazed.vorbis_streams", float(vorbis));
	record_statistics("zozazed.disk_streams", float(disk));
	record_statistics("zozazed.playing_actions", float(_num_playing_actions));
}

void ZozazedImplementation::debug_draw(WorldId world, LineObject& lines)
{
	for (unsigned i = 0; i < _num_playing_voices; ++i)
		if (_playing_voices[i].voice && world_of(_playing_voices[i].source) == world)
			_playing_voices[i].voice->debug_draw(lines);
}

void ZozazedImplementation::debug_draw_playing_voices(Gui* gui, int x_offset, int y_offset, GuiText* text_template)
{
	using namespace zozazed_bus_control_internal;
	// Without a sound world there is no speaker layout to read for the channel bars below.
	if (!gui || !text_template || !_implementation)
		return;

	// One box per name, the last voice of a name in table order, in name order.
	struct Named {
		uint32_t name;
		unsigned voice;
	};
	// Each playing voice adds at most one entry, so MAX_VOICES entries are enough.
	Named named[MAX_VOICES];
	unsigned num_named = 0;
	for (unsigned i = 0; i < _num_playing_voices; ++i) {
		const uint32_t name = _playing_voices[i].debug_name.id();
		unsigned k = 0;
		while (k < num_named && named[k].name != name)
			++k;
		if (k == num_named)
			named[num_named++] = {name, i};
		else
			named[k].voice = i;
	}
	std::sort(named, named + num_named, [](const Named& a, const Named& b) { return a.name < b.name; });

	int y = y_offset;
	int layer = 0;
	for (unsigned k = 0; k < num_named; ++k) {
		const PlayingVoice& pv = _playing_voices[named[k].voice];
		if (!pv.voice)
			continue;
		const bool disk = pv.stream && pv.stream->is_disk_stream();
		// Each box takes 26 + 8 = 34 units downwards in y: with y_offset 700 the boxes are drawn
		// at 674, 640 and so on.
		y -= 26;
		draw_rect(gui, x_offset, y, BOX_WIDTH, BOX_HEIGHT, layer, disk ? 0xAA20A0FFu : 0xAAAAAAAAu);
		draw_text(gui, *text_template, x_offset, y + 13, layer + 1, BLACK, "%s", pv.debug_name.to_string());
		draw_text(gui, *text_template, x_offset + 3, y + 3, layer + 1, BLACK, "#Ch %d Bus%d %s",
		          int(pv.voice->get_num_channels()), int(pv.bus), disk ? "S" : "");
		y -= 8;
		++layer;
	}

	const Speakers& layout = _implementation->speakers();
	const uint32_t num_buses = zozazed::num_buses(_buses_resource);
	int row = 0, column = 0;
	for (uint32_t b = 0; b < num_buses; ++b) {
		// Sixteen buses fill a column. The next one starts two column steps on, 176 units, because
		// the channel bars beside a box reach 82 + 5 * 12 + 4 = 146 units from its left edge. Bus
		// 16 thus gets row 1, column 2 and is drawn at x_offset + 264.
		if (++row > 16) {
			row = 1;
			column += 2;
		}
		const float volume = zozazed::world_volume(_buses_runtime, b);
		const float amplitude = float(std::pow(10.0, double(volume) * 0.05));
		const int bx = x_offset + 88 + 88 * column;
		const int by = y_offset - 26 - 32 * (row - 1);
		// The colour follows the loudness: 0 dB gives red 255 and green 255, about -6 dB gives 191
		// and 127, and near silence leaves red 127 and green 0.
		const unsigned red = unsigned(int(amplitude * 128.0f + 127.0f)) & 0xFFu;
		const unsigned green = unsigned(int(amplitude * 255.0f)) & 0xFFu;
		draw_rect(gui, bx, by, BOX_WIDTH, BOX_HEIGHT, int(b), 0xAA000000u | red << 16 | green << 8);
		draw_text(gui, *text_template, bx + 3, by + 13, int(b) + 1, BLACK, "Bus%d", int(b));
		draw_text(gui, *text_template, bx + 3, by + 3, int(b) + 1, BLACK, "%6.1fdb", double(volume));
		const float* channel_volumes = zozazed::world_channel_volumes(_buses_runtime, b);
		for (unsigned c = 0; c < zozazed::NUM_BUS_CHANNELS; ++c) {
			const float channel_amplitude = float(std::pow(10.0, double(channel_volumes[c]) * 0.05));
			// The range check comes before the cast, so the layout is only asked about channels
			// that it numbers.
			const bool present = c < Speakers::NUM_CHANNELS && layout.has(Speakers::Channels(c));
			draw_rect(gui, bx + 82 + 5 * int(c), by, 4, int(24.0f * channel_amplitude), int(b + num_buses),
			          present ? 0xAACCCCCCu : 0x80000000u);
		}
	}
}

}  // namespace kelvaron
