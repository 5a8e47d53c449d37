#pragma once
// A world's replay recorder: keeps the last stretch of the world's history
// (frame markers, the poses of moving units, debug lines and texts) in a fixed
// 1 MiB ring, dropping the oldest frames for room, and plays any frame it
// holds back into the same world.

#include "application/world/unit_reference.h"
#include "foundation/collection/hash_map.h"
#include "foundation/math/vector3.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class Gui;
class LineObject;
class Unit;
class World;

constexpr unsigned REPLAY_BUFFER_SIZE = 1048576;

namespace UnitRecordMode {
enum Enum : unsigned { DISABLED = 0, TRANSFORM = 1, SCENE_GRAPH = 2 };
}

namespace DataTypes {
enum Enum : unsigned { PADDING = 0, NEW_FRAME, UNIT, DEBUG_LINE, UNIT_SCENE_GRAPH, DEBUG_TEXT, NUM_TYPES };
}

// Records back to back, each on 4 bytes: a type word, a length word and the
// payload; padding is a single zero word and fills the ring's end before a wrap.
struct ReplayBuffer {
	char* buffer;
	char* start;  // the oldest record
	char* end;    // where the next record goes
	unsigned size;  // bytes between start and end, padding included
	unsigned num_frames;  // counting the frame being recorded
};

class Replay {
public:
	// The script calls that reach the recorder, for refusals (below).
	enum class ScriptCall { START_PLAYBACK, STOP_PLAYBACK, FRAME, SET_FRAME, RECORD_DEBUG_LINE, RECORD_SCREEN_DEBUG_TEXT, RECORD_WORLD_DEBUG_TEXT };

	explicit Replay(World& world);
	~Replay();

	bool is_recording() const { return _is_recording; }
	bool is_playing_back() const { return !_is_recording; }

	void new_frame();
	void set_unit_record_mode(Unit& unit, UnitRecordMode::Enum mode);
	void record_unit(Unit& unit);
	void record_debug_line(unsigned color, const Vector3& from, const Vector3& to);
	void record_debug_text(unsigned color, bool screen, const Vector3& position, const char* text);

	void start_playback();
	unsigned num_frames() const { return _buffer.num_frames; }
	unsigned frame() const;
	void set_frame(unsigned frame);
	void stop_playback();

	// Why a script's call cannot run now (the text to raise as its Lua error,
	// before anything changes), or null when it can; `text` is the debug text
	// of the text calls. The calls themselves stop the program instead.
	const char* script_refusal(ScriptCall call, const char* text = nullptr) const;

	const ReplayBuffer& buffer() const { return _buffer; }
	// The GUIs recorded texts are shown through: null when the world lacked
	// the GUI material when the recorder was made.
	Gui* screen_gui() const { return _screen_gui; }
	Gui* world_gui() const { return _world_gui; }
	// Unit records written since the recorder was made.
	unsigned num_unit_records() const { return _num_unit_records; }
	// Units playback spawned in place of recorded units that were gone.
	unsigned num_spawned_units() const { return _playback_data->units.size(); }

	Replay(const Replay&) = delete;
	Replay& operator=(const Replay&) = delete;

private:
	struct PlaybackData {
		explicit PlaybackData(Allocator& a) : pointer(nullptr), frame(0), units(a) {}
		const char* pointer;  // the marker of the frame shown
		unsigned frame;
		HashMap<unsigned, UnitReference> units;  // by recorded reference
	};

	// False when the record could not be written.
	bool push(DataTypes::Enum type, const void* data, unsigned len);
	void make_guis();
	void show_text(const char* payload);
	// Drops the oldest frame; false when only the frame being recorded is held.
	bool pop_frame();
	// Room for a record of `len` payload bytes once every older frame is dropped.
	bool fits(unsigned len) const;
	Unit* get_unit(UnitReference ref, const IdString64& resource, const void* node0);
	void show_records();

	World& _world;
	TraceAllocator _allocator;
	ReplayBuffer _buffer;
	bool _is_recording;
	PlaybackData* _playback_data;
	LineObject* _debug_lines;
	HashMap<unsigned, UnitRecordMode::Enum> _unit_record_mode;
	Gui* _screen_gui;
	Gui* _world_gui;
	// Bytes of the frame being recorded, its marker and the padding after it included.
	unsigned _current_frame_size;
	unsigned _num_unit_records;
};

}  // namespace kelvaron
