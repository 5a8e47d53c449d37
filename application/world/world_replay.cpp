/*
 * Records go one way, into a ring, and playback only reads them back. The record calls build a
 * payload and hand it to push, which drops whole frames from the old end until the record fits,
 * pads and wraps when the tail is too short, and writes at the end pointer. Playback walks the
 * same bytes with next_record, keeps its place as a frame marker's address plus a frame number,
 * and applies the records of the chosen frame to the world's units, debug lines and GUIs.
 * Recording asserts that playback is off and set_frame that it is on, so the ring stays still
 * while it is read.
 */
#include "application/world/world_replay.h"

#include "application/gui/gui.h"
#include "application/gui/gui_world.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "engine/scene/line_object.h"
#include "engine/material/material_manager.h"
#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/math/local_transform.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"

#include <cstring>

namespace kelvaron {

namespace world_replay_internal {

// Scene graph records are written and read at a fixed 64 bytes a node, so a change of this size
// would break both sides.
static_assert(sizeof(LocalTransform) == 64);

// A UNIT record's payload.
struct UnitData {
	UnitReference unit;
	// Fills the gap that puts the 8-byte resource name at offset 8; record_unit zeroes it with the
	// rest.
	unsigned alignment;
	IdString64 resource;
	LocalTransform tm;
};
static_assert(sizeof(UnitData) == 80);

struct DebugLineData {
	unsigned color;
	Vector3 p1;
	Vector3 p2;
};
static_assert(sizeof(DebugLineData) == 28);

struct DebugTextHeader {
	unsigned color;
	Vector3 p;
	bool use_screen_gui;
	char unused[3];
};
static_assert(sizeof(DebugTextHeader) == 20);

// The unit reference (4 bytes) and the resource name (8 bytes), packed without a gap; the node
// transforms follow. Both sides use memcpy because the name is not on an 8-byte boundary.
constexpr unsigned UNIT_SCENE_GRAPH_HEADER = 12;

const IdString64 MATERIAL_TYPE("material");
const IdString64 GUI_MATERIAL("core/performance_hud/gui");
const IdString64 FONT_TYPE("font");
const IdString64 TEXT_FONT("core/performance_hud/debug");
const IdString32 TEXT_MATERIAL("debug");
constexpr int32_t TEXT_LAYER = 1;
// Screen text is sized against the 1000 by 1000 screen GUI and world text against the 1 by 1 world
// GUI, so the two sizes are not interchangeable.
constexpr float SCREEN_TEXT_SIZE = 20.0f;
constexpr float WORLD_TEXT_SIZE = 0.2f;

unsigned word(const char* p)
{
	unsigned w;
	memcpy(&w, p, 4);
	return w;
}

unsigned type(const char* p) { return word(p); }

unsigned text_payload(const char* text)
{
	// Counts the terminating zero and rounds up to whole words, as push requires: "abc" takes 20 +
	// 4 = 24 bytes, "abcd" takes 20 + 8 = 28.
	return sizeof(DebugTextHeader) + ((static_cast<unsigned>(strlen(text)) + 1 + 3) & ~3u);
}

// The record after the one at p, wrapping at the end of the ring; the rules
// of dropping and of reading in playback.
const char* next_record(const ReplayBuffer& b, const char* p, unsigned* removed)
{
	// Padding has no length word, so it is stepped over one word at a time; any other record is
	// its 8-byte header plus its payload.
	const unsigned bytes = type(p) == DataTypes::PADDING ? 4 : 8 + word(p + 4);
	if (removed)
		*removed = bytes;
	p += bytes;
	return p == b.buffer + REPLAY_BUFFER_SIZE ? b.buffer : p;
}

}  // namespace world_replay_internal

using namespace world_replay_internal;

Replay::Replay(World& world)
    : _world(world), _allocator("replay", memory_globals::debug_allocator(), true), _is_recording(true),
      _playback_data(nullptr), _debug_lines(nullptr), _unit_record_mode(_allocator), _screen_gui(nullptr),
      _world_gui(nullptr), _current_frame_size(0), _num_unit_records(0)
{
	_buffer.buffer = static_cast<char*>(_allocator.allocate(REPLAY_BUFFER_SIZE, 4));
	_buffer.start = _buffer.end = _buffer.buffer;
	_buffer.size = 0;
	_buffer.num_frames = 0;
	_playback_data = _allocator.make_new<PlaybackData>(_allocator);
	_debug_lines = _world.create_debug_lines(true);
	if (!_world.resource_manager().can_get(MATERIAL_TYPE, GUI_MATERIAL)) {
		// No frame yet: the first record, or the world's first update, begins
		// one (push).
		logging::error("PerformanceHUD", "Failed loading material - initializing performance HUD failed");
		// Both GUI pointers stay null, which show_text and the destructor check for; units and
		// lines are recorded all the same.
		return;
	}
	make_guis();
	new_frame();
}

void Replay::make_guis()
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<MaterialManager*> managers(ta);
	managers.push_back(&_world.resource_manager().get<MaterialManager>(MATERIAL_TYPE, GUI_MATERIAL));
	GuiWorld& guis = *_world.gui_world();
	Gui::Init screen;
	screen.screen = true;
	screen.screen_width = 1000.0f;
	screen.screen_height = 1000.0f;
	screen.immediate = true;
	_screen_gui = guis.create_gui(screen, managers);
	Gui::Init placed;
	placed.screen = false;
	placed.tm = matrix4x4_identity();
	placed.width = 1.0f;
	placed.height = 1.0f;
	placed.immediate = true;
	_world_gui = guis.create_gui(placed, managers);
}

Replay::~Replay()
{
	if (_screen_gui)
		_world.gui_world()->destroy_gui(*_screen_gui);
	if (_world_gui)
		_world.gui_world()->destroy_gui(*_world_gui);
	_world.destroy_debug_lines(*_debug_lines);
	// The ring and the playback state came from _allocator, so they go back before that member is
	// destroyed.
	_allocator.deallocate(_buffer.buffer);
	_allocator.make_delete(_playback_data);
	_unit_record_mode.clear();
}

void Replay::new_frame()
{
	KV_ASSERT(is_recording(), "");
	// Counted before the marker is pushed, so that pop_frame may drop the frame just finished if
	// the marker needs its room; with the old count, a ring holding one frame would refuse.
	++_buffer.num_frames;
	push(DataTypes::NEW_FRAME, nullptr, 0);
}

void Replay::set_unit_record_mode(Unit& unit, UnitRecordMode::Enum mode)
{
	// Keyed by reference value, not by pointer. A unit without an entry is recorded as TRANSFORM.
	_unit_record_mode[unit.reference().ref] = mode;
}

// DISABLED matches neither branch and writes nothing. The counter moves only when push has really
// stored the record.
void Replay::record_unit(Unit& unit)
{
	KV_ASSERT(is_recording(), "");
	const UnitRecordMode::Enum mode =
	    _unit_record_mode.get(unit.reference().ref, UnitRecordMode::TRANSFORM);
	const IdString64 resource = unit.resource() ? unit.resource()->name() : IdString64();
	const SceneGraph& sg = unit.scene_graph();
	if (mode == UnitRecordMode::TRANSFORM) {
		UnitData d;
		memset(static_cast<void*>(&d), 0, sizeof(d));
		d.unit = unit.reference();
		d.resource = resource;
		d.tm = sg.local(0);
		if (push(DataTypes::UNIT, &d, sizeof(d)))
			++_num_unit_records;
	} else if (mode == UnitRecordMode::SCENE_GRAPH) {
		const unsigned n = sg.num_nodes();
		// Ten nodes give 12 + 64 * 10 = 652 payload bytes, 660 in the ring with the header.
		const unsigned len = UNIT_SCENE_GRAPH_HEADER + 64 * n;
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Array<char> data(len, ta);
		const UnitReference ref = unit.reference();
		memcpy(data.begin(), &ref, 4);
		memcpy(data.begin() + 4, &resource, 8);
		for (unsigned i = 0; i < n; ++i)
			memcpy(data.begin() + UNIT_SCENE_GRAPH_HEADER + 64 * i, &sg.local(static_cast<int>(i)), 64);
		if (push(DataTypes::UNIT_SCENE_GRAPH, data.begin(), len))
			++_num_unit_records;
	}
}

void Replay::record_debug_line(unsigned color, const Vector3& from, const Vector3& to)
{
	KV_ASSERT(is_recording(), "");
	const DebugLineData d{color, from, to};
	push(DataTypes::DEBUG_LINE, &d, sizeof(d));
}

void Replay::record_debug_text(unsigned color, bool screen, const Vector3& position, const char* text)
{
	KV_ASSERT(is_recording(), "");
	const unsigned len = text_payload(text);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<char> data(len, ta);
	// The zero fill supplies the text's terminator and the bytes up to the next word, since only
	// strlen(text) characters are copied in.
	memset(data.begin(), 0, len);
	DebugTextHeader h;
	memset(static_cast<void*>(&h), 0, sizeof(h));
	h.color = color;
	h.p = position;
	h.use_screen_gui = screen;
	memcpy(data.begin(), &h, sizeof(h));
	memcpy(data.begin() + sizeof(h), text, strlen(text));
	push(DataTypes::DEBUG_TEXT, data.begin(), len);
}

void Replay::start_playback()
{
	// The mode changes first because set_frame refuses to run while recording.
	_is_recording = false;
	_playback_data->pointer = _buffer.start;
	_playback_data->frame = 0;
	set_frame(0);
}

unsigned Replay::frame() const
{
	KV_ASSERT(is_playing_back(), "");
	return _playback_data->frame;
}

// Records link forward only, so going back restarts at the oldest frame: from frame 7,
// set_frame(3) rewinds and passes three markers, while set_frame(9) passes two. Frames passed on
// the way are not applied, and a unit with no record in the target frame keeps the pose it has.
void Replay::set_frame(unsigned frame)
{
	KV_ASSERT(is_playing_back(), "");
	KV_ASSERT(frame < num_frames(), "");
	if (!is_playing_back() || frame >= num_frames())
		return;
	PlaybackData& pb = *_playback_data;
	if (frame < pb.frame) {
		pb.pointer = _buffer.start;
		pb.frame = 0;
	}
	while (pb.frame < frame) {
		KV_ASSERT_TEXT(type(pb.pointer) == DataTypes::NEW_FRAME, "type(pb.pointer) == DataTypes::NEW_FRAME", "");
		// Steps off the current marker before testing, or the walk would stop where it began. The
		// end is tested before the type because no record starts there.
		do
			pb.pointer = next_record(_buffer, pb.pointer, nullptr);
		while (pb.pointer != _buffer.end && type(pb.pointer) != DataTypes::NEW_FRAME);
		++pb.frame;
	}
	// Lines of the frame shown before are cleared first, so that only this frame's are dispatched.
	_debug_lines->reset();
	show_records();
	_world.dispatch_debug_lines(*_debug_lines);
}

void Replay::show_records()
{
	const char* p = next_record(_buffer, _playback_data->pointer, nullptr);
	for (; p != _buffer.end && type(p) != DataTypes::NEW_FRAME; p = next_record(_buffer, p, nullptr)) {
		const char* payload = p + 8;
		switch (type(p)) {
		case DataTypes::UNIT: {
			UnitData d;
			memcpy(static_cast<void*>(&d), payload, sizeof(d));
			if (Unit* u = get_unit(d.unit, d.resource, &d.tm)) {
				u->scene_graph().set_local(0, d.tm);
				// Writing the transform does not by itself list the unit as moving; this call adds
				// it to the world's keyframed moving set, here with a count of 5 frames.
				_world.set_anim_moving(*u, 5);
			}
			break;
		}
		case DataTypes::UNIT_SCENE_GRAPH: {
			UnitReference ref;
			IdString64 resource;
			memcpy(&ref, payload, 4);
			memcpy(&resource, payload + 4, 8);
			// The node count is not stored but derived from the payload length: (652 - 12) / 64 =
			// 10.
			const unsigned recorded = (word(p + 4) - UNIT_SCENE_GRAPH_HEADER) / 64;
			LocalTransform node0;
			memcpy(static_cast<void*>(&node0), payload + UNIT_SCENE_GRAPH_HEADER, sizeof(node0));
			Unit* u = recorded ? get_unit(ref, resource, &node0) : nullptr;
			if (!u)
				break;
			SceneGraph& sg = u->scene_graph();
			// The live unit may have another number of nodes than the recorded one; only those
			// both have are set.
			const unsigned n = recorded < sg.num_nodes() ? recorded : sg.num_nodes();
			for (unsigned i = 0; i < n; ++i) {
				LocalTransform t;
				memcpy(static_cast<void*>(&t), payload + UNIT_SCENE_GRAPH_HEADER + 64 * i, sizeof(t));
				sg.set_local(static_cast<int>(i), t);
			}
			_world.set_anim_moving(*u, 5);
			break;
		}
		case DataTypes::DEBUG_LINE: {
			DebugLineData d;
			memcpy(static_cast<void*>(&d), payload, sizeof(d));
			_debug_lines->add(d.p1, d.p2, d.color);
			break;
		}
		case DataTypes::DEBUG_TEXT: show_text(payload); break;
		default: break;
		}
	}
}

// A world without the GUIs, or without their font or material, passes texts
// over, as it does padding and types it does not know.
void Replay::show_text(const char* payload)
{
	DebugTextHeader h;
	memcpy(static_cast<void*>(&h), payload, sizeof(h));
	Gui* gui = h.use_screen_gui ? _screen_gui : _world_gui;
	if (!gui || !find_material(gui->init().cloned_materials, TEXT_MATERIAL) ||
	    !_world.resource_manager().can_get(FONT_TYPE, TEXT_FONT))
		return;
	const auto fill = [&](GuiText& t, float size) {
		// Points straight into the ring; the terminator written by record_debug_text ends the
		// string.
		t.text = payload + sizeof(h);
		t.font = TEXT_FONT;
		t.font_size = size;
		t.material = TEXT_MATERIAL;
		t.layer = TEXT_LAYER;
		t.color = h.color;
	};
	if (h.use_screen_gui) {
		GuiText t;
		fill(t, SCREEN_TEXT_SIZE);
		// Screen text uses x and y of the recorded position and ignores z; world text below is
		// placed by its matrix instead, with x and y left at zero.
		t.x = h.p.x;
		t.y = h.p.y;
		gui->text(t);
	} else {
		GuiText3D t;
		fill(t, WORLD_TEXT_SIZE);
		t.x = 0.0f;
		t.y = 0.0f;
		t.tm = matrix4x4_identity();
		set_translation(t.tm, h.p);
		gui->text_3d(t);
	}
}

Unit* Replay::get_unit(UnitReference ref, const IdString64& resource, const void* node0)
{
	if (Unit* u = unit_reference::dereference(ref))
		return u;
	PlaybackData& pb = *_playback_data;
	const UnitReference none = unit_reference::null_reference();
	if (Unit* u = unit_reference::dereference(pb.units.get(ref.ref, none)))
		return u;
	// A unit made without a resource, or of one no longer loaded, cannot come back.
	if (resource.empty() || !_world.resource_manager().can_get(IdString64("unit"), resource))
		return nullptr;
	LocalTransform tm;
	memcpy(static_cast<void*>(&tm), node0, sizeof(tm));
	// This overload also triggers the unit's spawned flow.
	Unit* u = _world.spawn_unit(resource, matrix4x4(tm));
	if (u)
		pb.units[ref.ref] = u->reference();
	return u;
}

void Replay::stop_playback()
{
	// Shows the newest frame before leaving playback, so units with a record in it return to their
	// last recorded pose. It must precede the mode change, since set_frame works only in playback.
	// The ring's end has not moved, so recording goes on in that same frame.
	set_frame(num_frames() - 1);
	_is_recording = true;
	PlaybackData& pb = *_playback_data;
	pb.pointer = _buffer.start;
	pb.frame = 0;
	for (const auto& entry : pb.units)
		if (Unit* u = unit_reference::dereference(entry.second))
			_world.destroy_unit(*u);
	pb.units.clear();
}

const char* Replay::script_refusal(ScriptCall call, const char* text) const
{
	switch (call) {
	case ScriptCall::START_PLAYBACK:
		return num_frames() == 0 ? "Cannot call Replay.start_playback() when nothing was recorded." : nullptr;
	case ScriptCall::STOP_PLAYBACK:
		return is_playing_back() ? nullptr : "Cannot call Replay.stop_playback() when not in playback mode.";
	case ScriptCall::FRAME:
		return is_playing_back() ? nullptr : "Cannot call Replay.frame() when not in playback mode.";
	case ScriptCall::SET_FRAME:
		return is_playing_back() ? nullptr : "Cannot call Replay.set_frame() when not in playback mode.";
	case ScriptCall::RECORD_DEBUG_LINE:
		return is_recording() ? nullptr : "Cannot call Replay.record_debug_line() when in playback mode.";
	case ScriptCall::RECORD_SCREEN_DEBUG_TEXT:
	case ScriptCall::RECORD_WORLD_DEBUG_TEXT: {
		const bool screen = call == ScriptCall::RECORD_SCREEN_DEBUG_TEXT;
		if (!is_recording())
			return screen ? "Cannot call Replay.record_screen_debug_text() when in playback mode."
			              : "Cannot call Replay.record_world_debug_text() when in playback mode.";
		// The plain length test comes first because text_payload narrows the length to 32 bits.
		if (!text || strlen(text) > REPLAY_BUFFER_SIZE || !fits(text_payload(text)))
			return "Debug text too long for the replay buffer.";
		return nullptr;
	}
	}
	return nullptr;
}

bool Replay::fits(unsigned len) const
{
	// Dropping stops at the frame being recorded; padding may take up to one
	// record's size more.
	const unsigned long long r = len + 8ull;
	// The same test as in push, with the ring reduced to the current frame. With 1000 bytes in
	// that frame, r may be at most (1048576 - 1000) / 2 = 523788, a payload of 523780.
	return _current_frame_size + 2 * r <= REPLAY_BUFFER_SIZE;
}

bool Replay::push(DataTypes::Enum record_type, const void* data, unsigned len)
{
	ReplayBuffer& b = _buffer;
	// Every record belongs to a frame: one recorded before any frame marker
	// begins the first frame.
	if (b.num_frames == 0 && record_type != DataTypes::NEW_FRAME)
		new_frame();
	const unsigned r = len + 8;
	// Twice the record's size is asked for because the padding below can be as long as the record
	// itself. A UNIT record is 88 bytes, so it needs 176 free.
	while (b.size + 2 * r > REPLAY_BUFFER_SIZE)
		if (!pop_frame())
			return false;
	// At offset 1048500 an 88-byte record would pass the end, so 76 zero bytes are written and it
	// goes to offset 0. An exact fit wraps too: next_record turns the ring's end address into its
	// start, and an end pointer left there would never match a walk.
	if (static_cast<unsigned>(b.end - b.buffer) + r >= REPLAY_BUFFER_SIZE) {
		const unsigned pad = REPLAY_BUFFER_SIZE - static_cast<unsigned>(b.end - b.buffer);
		memset(b.end, 0, pad);
		b.end = b.buffer;
		b.size += pad;
		_current_frame_size += pad;
	}
	KV_ASSERT(len % 4 == 0, "");
	// Reset after the padding, which lies before the new marker and is dropped with the previous
	// frame.
	if (record_type == DataTypes::NEW_FRAME)
		_current_frame_size = 0;
	const unsigned header[2] = {record_type, len};
	memcpy(b.end, header, 8);
	if (len)
		memcpy(b.end + 8, data, len);
	b.end += r;
	b.size += r;
	_current_frame_size += r;
	return true;
}

bool Replay::pop_frame()
{
	ReplayBuffer& b = _buffer;
	KV_ASSERT(b.num_frames >= 2, "");
	KV_ASSERT_TEXT(type(b.start) == DataTypes::NEW_FRAME, "type(b.start) == DataTypes::NEW_FRAME", "");
	if (b.num_frames < 2)
		return false;
	// The marker of the frame that replaces it may not be written yet: an
	// emptied ring ends the walk too.
	do {
		unsigned removed;
		// Only the start pointer and the size change; the dropped bytes stay until push overwrites
		// them. Padding met on the way is subtracted too, as push had added it.
		b.start = const_cast<char*>(next_record(b, b.start, &removed));
		b.size -= removed;
	} while (b.size > 0 && type(b.start) != DataTypes::NEW_FRAME);
	--b.num_frames;
	return true;
}

}  // namespace kelvaron
