/*
 * Passes a world's sound calls to the shared Zozazed system under one world id, and keeps the list
 * of sources that need upkeep between frames. Nearly every call tests _disabled first, because a
 * disabled interface has no system, sound scape or line object to reach. Sources enter the list
 * when made and leave it in destroy_source or update, depending on manual_delete. The per-frame
 * update drops idle sources, unlinks those whose unit is gone, moves the linked ones and refills
 * the debug lines, which debug_draw then dispatches.
 */
#include "application/zozazed/zozazed_world_interface.h"

#include "application/sound/stream_source.h"
#include "application/world/unit.h"
#include "application/zozazed/sound_scape.h"
#include "engine/scene/line_object.h"
#include "engine/scene/line_object_drawer.h"
#include "foundation/memory/memory_globals.h"

namespace kelvaron {

namespace zozazed_world_interface_internal {
// One flag for all worlds. It is read in update, so a change shows in a world's lines only after
// that world's next update.
bool debug_drawing_on = false;
}  // namespace zozazed_world_interface_internal

// A null system counts as disabled, so later code tests _disabled alone before using _zozazed. The
// parameter does not hide the namespace in zozazed::NONE, since a name before :: is looked up only
// among namespaces, types and templates.
ZozazedWorldInterface::ZozazedWorldInterface(Zozazed* zozazed, LineObjectDrawer& drawer, bool disabled)
    : _zozazed(zozazed), _disabled(disabled || zozazed == nullptr),
      _allocator("ZozazedWorldInterface", memory_globals::default_allocator(), false), _sound_scape(nullptr),
      _world_id(zozazed::NONE), _unpositioned_source(NO_SOURCE_ID), _sources(_allocator), _line_drawer(drawer),
      _debug_lines(nullptr)
{
	if (_disabled)
		return;
	// The world comes first, since the source is made in it. The unpositioned source stays out of
	// _sources, so update never destroys it for being idle.
	_world_id = _zozazed->make_world();
	_unpositioned_source = _zozazed->make_source(_world_id);
	_sound_scape = SoundScape::make_new(_allocator, *this);
	_debug_lines = _line_drawer.new_line_object();
}

ZozazedWorldInterface::~ZozazedWorldInterface()
{
	if (!_disabled) {
		_zozazed->destroy_world(_world_id);
		SoundScape::make_delete(_allocator, _sound_scape);
		if (_debug_lines)
			_line_drawer.release_line_object(*_debug_lines);
	}
}

zozazed::Orientation ZozazedWorldInterface::orientation(const Matrix4x4& tm)
{
	// An identity pose gives position (0, 0, 0), forward (0, 1, 0) and up (0, 0, 1).
	return zozazed::Orientation{translation(tm), y_axis(tm), z_axis(tm)};
}

void ZozazedWorldInterface::set_listener(unsigned index, const Matrix4x4& tm)
{
	if (_disabled)
		return;
	// Zozazed and the sound scape each keep their own listener, so both must be told. The sound
	// scape gets the position without the directions.
	_zozazed->set_listener(_world_id, index, orientation(tm));
	_sound_scape->set_listener(index, translation(tm));
}

void ZozazedWorldInterface::set_listener_mode(unsigned index, Listener::Modes mode)
{
	if (!_disabled)
		_zozazed->set_listener_mode(_world_id, index, mode);
}

void ZozazedWorldInterface::set_listener_size(unsigned index, const Vector3& size)
{
	if (_disabled)
		return;
	const float radius[3] = {size.x, size.y, size.z};
	_zozazed->set_listener_size(_world_id, index, radius);
}

void ZozazedWorldInterface::set_listener_mask(unsigned mask)
{
	if (_disabled)
		return;
	_zozazed->set_listener_mask(_world_id, mask);
	_sound_scape->set_listener_mask(mask);
}

void ZozazedWorldInterface::set_environment(IdString32 environment)
{
	if (!_disabled)
		_zozazed->set_environment(_world_id, environment);
}

void ZozazedWorldInterface::set_environment_mix(unsigned n, const IdString32* environments, const float* weights)
{
	if (!_disabled)
		_zozazed->set_environment_mix(_world_id, n, environments, weights);
}

ZozazedWorldInterface::SourceId ZozazedWorldInterface::make_source()
{
	if (_disabled)
		return NO_SOURCE_ID;
	const SourceId id = _zozazed->make_source(_world_id);
	if (id != NO_SOURCE_ID) {
		Source s;
		s.id = id;
		// Exempts the source from the idle check in update, so it can wait silent between events,
		// and lets destroy_source accept it.
		s.manual_delete = true;
		_sources.push_back(s);
	}
	return id;
}

ZozazedWorldInterface::SourceId ZozazedWorldInterface::source_for_pose(const Matrix4x4& tm)
{
	if (_disabled)
		return NO_SOURCE_ID;
	const SourceId id = _zozazed->make_source(_world_id);
	if (id == NO_SOURCE_ID)
		return id;
	_zozazed->set_position(id, orientation(tm));
	// With manual_delete left false, the source goes at the first update that finds it unused, so
	// a caller should trigger on it before then.
	Source s;
	s.id = id;
	_sources.push_back(s);
	return id;
}

// Reuses the source already made for the same unit and node, so repeated events on one node do not
// pile up sources. Both the unit reference and the scene graph handle must match.
ZozazedWorldInterface::SourceId ZozazedWorldInterface::source_for_unit(Unit& unit, unsigned object)
{
	if (_disabled)
		return NO_SOURCE_ID;
	const UnitReference ur = unit.reference();
	const SceneGraphHandle handle(&unit.scene_graph(), int(object));
	SourceId id = NO_SOURCE_ID;
	for (const Source& s : _sources)
		if (s.unit == ur && s.handle == handle)
			id = s.id;
	if (id == NO_SOURCE_ID) {
		id = _zozazed->make_source(_world_id);
		if (id == NO_SOURCE_ID)
			return id;
		Source s;
		s.id = id;
		s.linked = true;
		s.unit = ur;
		s.handle = handle;
		_sources.push_back(s);
	}
	// Done for a reused source too, so an event triggered now starts at the node's present pose
	// and not at that of the last update.
	_zozazed->set_position(id, orientation(handle.world()));
	return id;
}

// Constant-time removal that does not keep the order: the last entry takes slot i. Removing 1 from
// [a, b, c] leaves [a, c]. The list must not be empty, and a loop that calls this must look at
// slot i again before moving on.
void ZozazedWorldInterface::remove_source_at(unsigned i)
{
	_sources[i] = _sources[_sources.size() - 1];
	_sources.resize(_sources.size() - 1);
}

void ZozazedWorldInterface::destroy_source(SourceId source)
{
	for (unsigned i = 0; i < _sources.size();) {
		// Ids from source_for_pose and source_for_unit, and the unpositioned source, fail this
		// test and are left alone.
		if (_sources[i].id == source && _sources[i].manual_delete) {
			remove_source_at(i);
			_zozazed->destroy_source(source);
			continue;
		}
		++i;
	}
}

ZozazedWorldInterface::PlayingEventId ZozazedWorldInterface::trigger_event(IdString32 event, SourceId source,
                                                                           StreamSource* ss)
{
	if (!_disabled)
		return _zozazed->trigger_event(event, source, ss);
	// The caller has given up ss even when nothing will play, so it is deleted here, through its
	// own allocator or the default one if it names none.
	if (ss) {
		Allocator* a = ss->allocator();
		(a ? *a : memory_globals::default_allocator()).make_delete(ss);
	}
	return NO_PLAYING_EVENT_ID;
}

// Disabled, this and has_sound answer true, so a caller that checks for missing names finds none
// in a silent world.
bool ZozazedWorldInterface::has_event(IdString32 event) { return _disabled || _zozazed->has_event(event); }
bool ZozazedWorldInterface::has_sound(IdString32 sound) { return _disabled || _zozazed->has_sound(sound); }

ZozazedWorldInterface::PlayingEventId ZozazedWorldInterface::trigger_sound(IdString32 sound, SourceId source)
{
	return _disabled ? NO_PLAYING_EVENT_ID : _zozazed->trigger_sound(sound, source);
}

void ZozazedWorldInterface::move(SourceId source, const Matrix4x4& tm)
{
	if (!_disabled)
		_zozazed->set_position(source, orientation(tm));
}

void ZozazedWorldInterface::clear_position(SourceId source)
{
	if (!_disabled)
		_zozazed->clear_position(source);
}

bool ZozazedWorldInterface::is_playing(PlayingEventId id) { return !_disabled && _zozazed->is_playing(id); }

void ZozazedWorldInterface::stop(PlayingEventId id)
{
	if (!_disabled)
		_zozazed->stop(id);
}

void ZozazedWorldInterface::set_finished_callback(PlayingEventId id, const Callback64& callback)
{
	// Disabled, the callback is dropped without being run, so no caller may wait on it there.
	if (!_disabled)
		_zozazed->set_finished_callback(_world_id, id, callback);
}

void ZozazedWorldInterface::stop_all()
{
	if (!_disabled)
		_zozazed->stop_world(_world_id);
}

void ZozazedWorldInterface::pause_all(float fade_time)
{
	if (!_disabled)
		_zozazed->pause_world(_world_id, fade_time);
}

void ZozazedWorldInterface::resume_all(float fade_time)
{
	if (!_disabled)
		_zozazed->resume_world(_world_id, fade_time);
}

void ZozazedWorldInterface::pause_buses(float fade_time, const SortSet<IdString32>& buses)
{
	if (!_disabled)
		_zozazed->pause_buses(_world_id, fade_time, buses);
}

void ZozazedWorldInterface::resume_buses(float fade_time, const SortSet<IdString32>& buses)
{
	if (!_disabled)
		_zozazed->resume_buses(_world_id, fade_time, buses);
}

void ZozazedWorldInterface::set_event_parameter(PlayingEventId id, IdString32 parameter, float value)
{
	if (!_disabled)
		_zozazed->set_event_parameter(id, parameter, value);
}

void ZozazedWorldInterface::set_event_parameter(PlayingEventId id, IdString32 parameter, IdString32 value)
{
	if (!_disabled)
		_zozazed->set_event_parameter(id, parameter, value);
}

const char* ZozazedWorldInterface::event_parameter_refusal(PlayingEventId id, IdString32 parameter)
{
	return _disabled ? nullptr : _zozazed->event_parameter_refusal(id, parameter);
}

void ZozazedWorldInterface::update(float dt)
{
	if (_disabled)
		return;
	for (unsigned i = 0; i < _sources.size();) {
		// A copy, because remove_source_at overwrites the slot while the id is still needed for
		// destroy_source.
		const Source s = _sources[i];
		if (!s.manual_delete && !_zozazed->source_in_use(s.id)) {
			remove_source_at(i);
			_zozazed->destroy_source(s.id);
			continue;
		}
		++i;
	}
	// Must come before the poses are read: a linked handle points into its unit's scene graph,
	// which goes with the unit.
	check_for_destroyed_units();
	for (unsigned i = 0; i < _sources.size(); ++i)
		if (_sources[i].linked)
			_zozazed->set_position(_sources[i].id, orientation(_sources[i].handle.world()));
	_sound_scape->update(dt);
	// Reset even when drawing is off, so lines from an earlier frame vanish once the flag is
	// cleared.
	_debug_lines->reset();
	if (zozazed_world_interface_internal::debug_drawing_on)
		_zozazed->debug_draw(_world_id, *_debug_lines);
}

void ZozazedWorldInterface::check_for_destroyed_units()
{
	if (_disabled)
		return;
	for (unsigned i = 0; i < _sources.size(); ++i) {
		if (!_sources[i].linked || unit_reference::dereference(_sources[i].unit))
			continue;
		// Cleared before zozazed is told, so the entry already counts as unlinked if a callback
		// comes back into this object. It stays in the list, and update removes it once it is
		// idle.
		_sources[i].linked = false;
		// May end events whose callbacks change the list: index it afresh.
		_zozazed->source_was_unlinked(_sources[i].id);
	}
}

void ZozazedWorldInterface::debug_draw(StateReflectionStream& srs)
{
	if (!_disabled && _debug_lines)
		_line_drawer.dispatch(srs, *_debug_lines);
}

bool ZozazedWorldInterface::debug_drawing() { return zozazed_world_interface_internal::debug_drawing_on; }
void ZozazedWorldInterface::set_debug_drawing(bool b) { zozazed_world_interface_internal::debug_drawing_on = b; }

}  // namespace kelvaron
