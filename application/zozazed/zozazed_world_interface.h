#pragma once
// A world's way to the application's zozazed system: it owns the world's
// zozazed world, a source that is never positioned, the sources it makes for
// poses and unit nodes (destroyed once zozazed no longer uses them), the
// world's sound scape and a line object for zozazed's debug lines.
//
// Disabled (the world wants no sound, or there is no zozazed system) it holds
// none of them and answers every call with a neutral result.

#include "application/world/unit_reference.h"
#include "application/zozazed/zozazed.h"
#include "engine/scene/scene_graph.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class LineObject;
class LineObjectDrawer;
class SoundScape;
class StateReflectionStream;
class Unit;

class ZozazedWorldInterface {
public:
	using SourceId = zozazed::SourceId;
	using PlayingEventId = zozazed::PlayingEventId;
	static constexpr SourceId NO_SOURCE_ID = 0xFFFFFFFFu;
	static constexpr PlayingEventId NO_PLAYING_EVENT_ID = 0xFFFFFFFFu;

	struct Source {
		SourceId id = NO_SOURCE_ID;
		bool linked = false;
		UnitReference unit = unit_reference::null_reference();
		SceneGraphHandle handle;
		bool manual_delete = false;
	};

	ZozazedWorldInterface(Zozazed* zozazed, LineObjectDrawer& drawer, bool disabled);
	~ZozazedWorldInterface();

	// The position of a pose, its y row as forward and its z row as up.
	static zozazed::Orientation orientation(const Matrix4x4& tm);

	void set_listener(unsigned index, const Matrix4x4& tm);
	void set_listener_mode(unsigned index, Listener::Modes mode);
	void set_listener_size(unsigned index, const Vector3& size);
	void set_listener_mask(unsigned mask);
	void set_environment(IdString32 environment);
	void set_environment_mix(unsigned n, const IdString32* environments, const float* weights);

	SourceId unpositioned_source() const { return _unpositioned_source; }
	// Lives until destroy_source or the world's end.
	SourceId make_source();
	// These two live while zozazed uses them.
	SourceId source_for_pose(const Matrix4x4& tm);
	SourceId source_for_unit(Unit& unit, unsigned object);
	// Only sources of make_source.
	void destroy_source(SourceId source);

	// The system owns `ss` from the call on.
	PlayingEventId trigger_event(IdString32 event, SourceId source, StreamSource* ss = nullptr);
	bool has_event(IdString32 event);
	PlayingEventId trigger_sound(IdString32 sound, SourceId source);
	bool has_sound(IdString32 sound);
	bool event_slots_full() { return !_disabled && _zozazed->event_slots_full(); }
	void move(SourceId source, const Matrix4x4& tm);
	void clear_position(SourceId source);
	bool is_playing(PlayingEventId id);
	void stop(PlayingEventId id);
	void set_finished_callback(PlayingEventId id, const Callback64& callback);
	void stop_all();
	void pause_all(float fade_time);
	void resume_all(float fade_time);
	void pause_buses(float fade_time, const SortSet<IdString32>& buses);
	void resume_buses(float fade_time, const SortSet<IdString32>& buses);
	void set_event_parameter(PlayingEventId id, IdString32 parameter, float value);
	void set_event_parameter(PlayingEventId id, IdString32 parameter, IdString32 value);
	// Null when the parameter can be set (Zozazed::event_parameter_refusal).
	const char* event_parameter_refusal(PlayingEventId id, IdString32 parameter);

	void update(float dt);
	// Unlinks the sources whose unit is gone.
	void check_for_destroyed_units();
	void debug_draw(StateReflectionStream& srs);

	SoundScape* sound_scape() { return _sound_scape; }
	bool active() const { return !_disabled; }
	unsigned num_sources() const { return _sources.size(); }

	static bool debug_drawing();
	static void set_debug_drawing(bool b);

	ZozazedWorldInterface(const ZozazedWorldInterface&) = delete;
	ZozazedWorldInterface& operator=(const ZozazedWorldInterface&) = delete;

private:
	void remove_source_at(unsigned i);

	Zozazed* _zozazed;
	bool _disabled;
	TraceAllocator _allocator;
	SoundScape* _sound_scape;
	zozazed::WorldId _world_id;
	SourceId _unpositioned_source;
	Vector<Source> _sources;
	LineObjectDrawer& _line_drawer;
	LineObject* _debug_lines;
};

}  // namespace kelvaron
