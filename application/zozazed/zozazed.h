#pragma once
// The zozazed sound-event system: one object per application turns the events
// of a master resource into voices of one console sound world and drives them
// every frame. Worlds, sources and playing events are ids into fixed tables;
// 0xFFFFFFFF stands for none.

#include "application/sound/listener.h"
#include "foundation/collection/callback.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/sort_set.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector3.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class Gui;
class JobManager;
class LineObject;
class ResourceManager;
class SoundDevice;
class SoundWorldImplementation;
class Speakers;
class StreamSource;
struct GuiText;

namespace zozazed {
struct MasterResource;

using WorldId = uint32_t;
using SourceId = uint32_t;
using PlayingEventId = uint32_t;

constexpr uint32_t NONE = 0xFFFFFFFFu;

struct Orientation {
	Vector3 position;
	Vector3 forward;
	Vector3 up;
};

// y axis forward, z axis up, x axis forward x up (not normalised).
Matrix4x4 matrix4x4(const Orientation& o);
}  // namespace zozazed

using Callback64 = SizedCallback<56>;

class Zozazed {
public:
	using WorldId = zozazed::WorldId;
	using SourceId = zozazed::SourceId;
	using PlayingEventId = zozazed::PlayingEventId;
	using Orientation = zozazed::Orientation;

	virtual ~Zozazed() {}

	virtual void reload_master(zozazed::MasterResource* old_master, zozazed::MasterResource* new_master) = 0;
	virtual void reload_banks() = 0;
	virtual bool logging() = 0;
	virtual void set_logging(bool on) = 0;
	virtual void set_master(zozazed::MasterResource& new_master) = 0;
	virtual void update(float dt) = 0;
	virtual void update_banks() = 0;

	virtual WorldId make_world() = 0;
	// Every sound world is taken: make_world may not be called.
	virtual bool worlds_full() = 0;
	virtual void destroy_world(WorldId world) = 0;
	virtual void stop_world(WorldId world) = 0;
	virtual void pause_world(WorldId world, float fade_time) = 0;
	virtual void resume_world(WorldId world, float fade_time) = 0;
	virtual void set_listener(WorldId world, unsigned index, const Orientation& orientation) = 0;
	virtual void set_listener_mode(WorldId world, unsigned index, Listener::Modes mode) = 0;
	virtual void set_listener_size(WorldId world, unsigned index, const float* radius) = 0;
	virtual void set_listener_mask(WorldId world, unsigned mask) = 0;
	virtual bool has_environment(IdString32 name) = 0;
	virtual void set_environment(WorldId world, IdString32 name) = 0;
	virtual void set_environment_mix(WorldId world, unsigned n, const IdString32* names, const float* weights) = 0;

	// 0xFFFFFFFF (with a warning) when every source is taken. An id that is not
	// a live source is refused with a warning by every operation that takes one.
	virtual SourceId make_source(WorldId world) = 0;
	virtual void destroy_source(SourceId source) = 0;
	virtual void source_was_unlinked(SourceId source) = 0;
	virtual void set_position(SourceId source, const Orientation& orientation) = 0;
	virtual void clear_position(SourceId source) = 0;
	virtual bool source_in_use(SourceId source) = 0;

	// The system owns `ss` from the call on, whatever the result.
	virtual PlayingEventId trigger_event(IdString32 event, SourceId source, StreamSource* ss) = 0;
	virtual bool has_event(IdString32 event) = 0;
	virtual PlayingEventId trigger_sound(IdString32 sound, SourceId source) = 0;
	// Like has_event, for the sounds trigger_sound plays.
	virtual bool has_sound(IdString32 sound) = 0;
	// Every event slot is taken: trigger_sound may not be called.
	virtual bool event_slots_full() = 0;
	virtual void debug_draw(WorldId world, LineObject& lines) = 0;
	virtual void debug_draw_playing_voices(Gui* gui, int x_offset, int y_offset, GuiText* text_template) = 0;
	virtual bool is_playing(PlayingEventId id) = 0;
	virtual void stop(PlayingEventId id) = 0;
	virtual void set_finished_callback(WorldId world, PlayingEventId id, const Callback64& callback) = 0;
	virtual void pause(PlayingEventId id, float fade_time) = 0;
	virtual void resume(PlayingEventId id, float fade_time) = 0;
	virtual void pause_buses(WorldId world, float fade_time, const SortSet<IdString32>& buses) = 0;
	virtual void resume_buses(WorldId world, float fade_time, const SortSet<IdString32>& buses) = 0;
	virtual void set_bus_volume(IdString32 bus_name, float volume) = 0;
	virtual void set_bus_pitch(IdString32 bus_name, float pitch) = 0;
	virtual void set_bus_reverb_volume(IdString32 bus_name, float volume) = 0;
	virtual void set_bus_channel_volume(IdString32 bus_name, unsigned channel, float volume) = 0;
	virtual float get_bus_volume(IdString32 bus_name) = 0;
	virtual void set_event_parameter(PlayingEventId id, IdString32 parameter, float value) = 0;
	virtual void set_event_parameter(PlayingEventId id, IdString32 parameter, IdString32 value) = 0;
	// Why setting the parameter on the event would pass the system's limits
	// (parameters an event carries, parameters in use), or null.
	virtual const char* event_parameter_refusal(PlayingEventId id, IdString32 parameter) = 0;
	virtual SoundWorldImplementation* sound_world() = 0;
	virtual const Speakers& speakers() = 0;
};

// Null when `a` gives no memory. The system allocates from the default
// allocator through its own trace allocator "zozazed".
Zozazed* make_zozazed(Allocator& a, SoundDevice& device, JobManager& job_manager, ResourceManager& resource_manager,
                      zozazed::MasterResource& master);
void delete_zozazed(Allocator& a, Zozazed* zozazed);

}  // namespace kelvaron
