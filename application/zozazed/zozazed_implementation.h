/*
 * Declares the sound player and the records it keeps for worlds, sources, voices, actions and
 * events. Triggering an event or a sound gives back an event id; voices and actions carry that id
 * and are counted in the event's slot, so a falling count is the moment to look for the event's
 * end. A loop lives on as an action that holds a crossfade and is tied to its current voice by a
 * continuation id. Sound, action and event records point into master and bank data instead of
 * copying it, so they depend on those blobs staying loaded.
 */
#pragma once
// The zozazed system's one implementation: every table is a fixed array inside
// this object, so nothing grows while it plays. Voices and actions are dense
// (a removal moves the last entry into the gap), events live in the slot of
// their id modulo 256, sources and worlds come from free lists.
//
// Finished callbacks run inside whatever call ended the event and may start
// or stop sounds: every loop over a table reads its count again after each
// call that can end an event, and no pointer into a table is held across one.

#include "application/sound/listener.h"
#include "application/sound/sound_platform_interface.h"
#include "application/zozazed/zozazed.h"
#include "application/zozazed/zozazed_buses.h"
#include "application/zozazed/zozazed_resources.h"
#include "application/zozazed/zozazed_selection.h"
#include "foundation/collection/hash_map.h"
#include "foundation/math/random.h"
#include "foundation/memory/trace_allocator.h"

#include <cfloat>

namespace kelvaron {

class SoundVoiceImplementation;

class ZozazedImplementation final : public Zozazed {
public:
	static constexpr unsigned MAX_WORLDS = 8;
	static constexpr unsigned MAX_SOURCES = 256;
	static constexpr unsigned MAX_VOICES = 256;
	static constexpr unsigned MAX_ACTIONS = 256;
	// Equal to MAX_ACTIONS because a loop takes one crossfade when it starts. Raising the action
	// limit calls for raising this one too.
	static constexpr unsigned MAX_CROSSFADES = 256;
	// Ids 5 and 261 both map to slot 5, so an id kept from earlier must be compared with the id
	// stored in the slot before the slot is used.
	static constexpr unsigned MAX_PLAYING_EVENTS = 256;
	// The pool is shared between events: with 256 of them playing it comes to 4 parameters apiece
	// on average.
	static constexpr unsigned MAX_PARAMETERS = 1024;
	static constexpr unsigned MAX_INFLUENCING_PARAMETERS = 16;
	// Marks a voice that moves no loop on. trigger_continuation writes it into a voice once its
	// continuation is used, so that voice cannot advance the loop a second time.
	static constexpr uint32_t NO_CONTINUATION_ID = 0xFFFFFFFFu;
	static constexpr float CHUNK_SECONDS = 0.4f;

	// Where a sound index entry's data lies.
	struct SoundData {
		// Carries a pointer into the bank's blob, so an entry is good only while that bank stays
		// loaded and in place.
		zozazed::BankItem bank_item = {};
		IdString64 bank_name;
		const zozazed::BankResource* bank_resource = nullptr;
	};

	struct World {
		Listener listener;
		unsigned listener_mask = 1;
		// Links free worlds by index; a list head of NONE is what worlds_full() reports as full.
		uint32_t free_list = zozazed::NONE;
		bool used = false;
	};

	struct Source {
		bool valid = false;
		WorldId world = zozazed::NONE;
		// The identity default of tm is itself a place, the origin, so this flag is what tells a
		// positioned source from one without a position.
		bool has_position = false;
		Matrix4x4 tm = matrix4x4_identity();
		uint32_t update_frame = 0;
		uint32_t free_list = zozazed::NONE;
	};

	// Used both as a table entry and as a template: a loop action keeps a copy from which
	// crossfade_loop and exit_loop make later voices. Copies share the pointers they hold, so
	// copying a record does not make a second platform voice or stream.
	struct PlayingVoice {
		// Can be null, so the loop code tests it before calling through it.
		SoundVoiceImplementation* voice = nullptr;
		const zozazed::SoundResource* sound = nullptr;
		SourceId source = zozazed::NONE;
		PlayingEventId playing_event_id = zozazed::NONE;
		StreamSource* stream = nullptr;
		bool to_start = true;
		bool linked = false;
		bool stop_on_unlink = false;
		Matrix4x4 tm = matrix4x4_identity();
		uint32_t bus = 0;
		uint32_t curve_chain = 0;
		uint32_t curve_update_frame = 0;
		float crossfade_in_time = 0.0f;
		// Equal to the continuation_id of the loop action this voice drives; set together with
		// continuation_time.
		uint32_t continuation_id = NO_CONTINUATION_ID;
		float continuation_time = 0.0f;
		IdString32 debug_name;
		float silent_time_left = 0.0f;
		const zozazed::BankResource* bank = nullptr;
		bool paused = false;
		double pause_time = FLT_MAX;
		double pause_fade_start = 0.0;
		float pause_fade_time = 0.0f;
		float pause_fade_direction = 0.0f;
	};

	enum ActionType : uint32_t { SWITCH_ACTION = 0, AT_ACTION = 1, LOOP_ACTION = 2, NO_ACTION = 3 };
	// A loop with a warm-up sound or a warm-up time starts in WARM_UP, otherwise in MAIN_LOOP. The
	// first continuation moves WARM_UP to MAIN_LOOP, exit_loop moves either of them to COOL_DOWN,
	// and a continuation that comes after the exit fade is done sets FINISHED.
	enum LoopState : uint32_t { WARM_UP = 0, MAIN_LOOP = 1, COOL_DOWN = 2, FINISHED = 3 };

	// One record serves the different kinds of action: action_type says which group of fields
	// below counts, while voice is visited whatever the type.
	struct PlayingAction {
		uint32_t action_type = NO_ACTION;
		PlayingVoice voice;
		// AT_ACTION
		double at = 0.0;
		const zozazed::ActionResource* action = nullptr;
		// LOOP_ACTION
		uint32_t state = WARM_UP;
		// Renewed with each pass of the main loop, so it names the newest voice. Once a pass has
		// raised it from 7 to 8, a voice that still held 7 could no longer move the loop on.
		uint32_t continuation_id = NO_CONTINUATION_ID;
		const zozazed::LoopSoundResource* loop = nullptr;
		// Points into _crossfades. A loop action must have one, since update_loop_action calls
		// through it without a null test.
		SoundCrossfade* main_loop_crossfade = nullptr;
	};

	struct Event {
		PlayingEventId id = 0;
		const zozazed::EventResource* resource = nullptr;
		// The sound of an event that trigger_sound made (it has no resource).
		uint32_t sound_index = zozazed::NONE;
		SourceId source = zozazed::NONE;
		float start_time = 0.0f;
		// Voices and actions are counted apart because an event with no sounding voice can still
		// have an action waiting, such as a timed one.
		uint32_t voice_count = 0;
		uint32_t action_count = 0;
		// Index of the first entry in _parameters; the rest follow through next_in_list until
		// NONE.
		uint32_t parameter_chain = zozazed::NONE;
		uint32_t parameters_changed_frame = 0;
		Callback64 finished_callback;
		WorldId finished_callback_world_id = zozazed::NONE;
	};

	struct Parameter {
		IdString32 name;
		float value = 0.0f;
		uint32_t next_in_list = zozazed::NONE;
	};

	// Gives the static attenuation_callback the curve to read, as it has no object of its own. It
	// goes by pointer, so the record must outlive the calls made with it.
	struct AttenuationCallbackData {
		const zozazed::AttenuationsResource* resource;
		uint32_t index;
	};

	ZozazedImplementation(Allocator& backing, SoundDevice& device, JobManager& job_manager,
	                      ResourceManager& resource_manager, zozazed::MasterResource& master);
	~ZozazedImplementation() override;

	void reload_master(zozazed::MasterResource* old_master, zozazed::MasterResource* new_master) override;
	void reload_banks() override;
	bool logging() override;
	void set_logging(bool on) override;
	void set_master(zozazed::MasterResource& new_master) override;
	void update(float dt) override;
	void update_banks() override;

	WorldId make_world() override;
	void destroy_world(WorldId world) override;
	void stop_world(WorldId world) override;
	void pause_world(WorldId world, float fade_time) override;
	void resume_world(WorldId world, float fade_time) override;
	void set_listener(WorldId world, unsigned index, const Orientation& orientation) override;
	void set_listener_mode(WorldId world, unsigned index, Listener::Modes mode) override;
	void set_listener_size(WorldId world, unsigned index, const float* radius) override;
	void set_listener_mask(WorldId world, unsigned mask) override;
	bool has_environment(IdString32 name) override;
	void set_environment(WorldId world, IdString32 name) override;
	void set_environment_mix(WorldId world, unsigned n, const IdString32* names, const float* weights) override;

	SourceId make_source(WorldId world) override;
	void destroy_source(SourceId source) override;
	void source_was_unlinked(SourceId source) override;
	void set_position(SourceId source, const Orientation& orientation) override;
	void clear_position(SourceId source) override;
	bool source_in_use(SourceId source) override;

	PlayingEventId trigger_event(IdString32 event, SourceId source, StreamSource* ss) override;
	bool has_event(IdString32 event) override;
	PlayingEventId trigger_sound(IdString32 sound, SourceId source) override;
	bool has_sound(IdString32 sound) override;
	bool worlds_full() override { return _worlds_free_list == zozazed::NONE; }
	// Events sit in slots by id and not side by side, so fullness is read from the running count.
	bool event_slots_full() override { return _num_playing_events >= MAX_PLAYING_EVENTS; }
	void debug_draw(WorldId world, LineObject& lines) override;
	void debug_draw_playing_voices(Gui* gui, int x_offset, int y_offset, GuiText* text_template) override;
	bool is_playing(PlayingEventId id) override;
	void stop(PlayingEventId id) override;
	void set_finished_callback(WorldId world, PlayingEventId id, const Callback64& callback) override;
	void pause(PlayingEventId id, float fade_time) override;
	void resume(PlayingEventId id, float fade_time) override;
	void pause_buses(WorldId world, float fade_time, const SortSet<IdString32>& buses) override;
	void resume_buses(WorldId world, float fade_time, const SortSet<IdString32>& buses) override;
	void set_bus_volume(IdString32 bus_name, float volume) override;
	void set_bus_pitch(IdString32 bus_name, float pitch) override;
	void set_bus_reverb_volume(IdString32 bus_name, float volume) override;
	void set_bus_channel_volume(IdString32 bus_name, unsigned channel, float volume) override;
	float get_bus_volume(IdString32 bus_name) override;
	void set_event_parameter(PlayingEventId id, IdString32 parameter, float value) override;
	void set_event_parameter(PlayingEventId id, IdString32 parameter, IdString32 value) override;
	const char* event_parameter_refusal(PlayingEventId id, IdString32 parameter) override;
	SoundWorldImplementation* sound_world() override { return _implementation; }
	const Speakers& speakers() override;

	// Read access for the tests and the HUD.
	unsigned num_playing_voices() const { return _num_playing_voices; }
	unsigned num_playing_actions() const { return _num_playing_actions; }
	unsigned num_playing_events() const { return _num_playing_events; }
	// The index must be below num_playing_voices(). A removal can put another voice at the same
	// index, so read it afresh instead of keeping the reference.
	const PlayingVoice& playing_voice(unsigned i) const { return _playing_voices[i]; }
	const PlayingAction& playing_action(unsigned i) const { return _playing_actions[i]; }
	// Returns the slot whichever event is in it; check the id field before relying on the rest.
	const Event& playing_event(PlayingEventId id) const { return _playing_events[id % MAX_PLAYING_EVENTS]; }
	const Source& source(SourceId id) const { return _sources[id]; }
	const SoundCrossfade* crossfade(unsigned i) const { return &_crossfades[i]; }
	double time() const { return _time; }
	uint32_t update_frame() const { return _update_frame; }

	// Actions point into this object's own crossfade table, so a copy would hold pointers into the
	// original.
	ZozazedImplementation(const ZozazedImplementation&) = delete;
	ZozazedImplementation& operator=(const ZozazedImplementation&) = delete;

private:
	// Core.
	bool valid_world(WorldId world, const char* operation) const;
	bool valid_source(SourceId source, const char* operation) const;
	bool resource_manager_dirty() const;
	void take_master(zozazed::MasterResource& master);
	void mark_in_use(SourceId source);
	// An id of 256 or more answers false before the array is touched, so sounds without a source
	// can be asked about too.
	bool source_has_position(SourceId source) const
	{
		return source < MAX_SOURCES && _sources[source].has_position;
	}
	WorldId world_of(SourceId source) const
	{
		return source < MAX_SOURCES && _sources[source].valid ? _sources[source].world : zozazed::NONE;
	}
	void destroy_stream(StreamSource* stream);
	// Visits the sounding voices and also the templates held by actions, so that a change reaches
	// voices not yet started. If f removed an entry, the one moved into its place would be passed
	// over.
	template <class F>
	void for_each_voice_and_action(F f)
	{
		for (unsigned i = 0; i < _num_playing_voices; ++i)
			f(_playing_voices[i]);
		for (unsigned i = 0; i < _num_playing_actions; ++i)
			f(_playing_actions[i].voice);
	}

	// Events, actions and parameters.
	bool test_culling_distance(const zozazed::EventResource* resource, SourceId source);
	bool test_instance_limit(const zozazed::EventResource* resource, SourceId source);
	float distance_to_listener(SourceId source) const;
	PlayingEventId next_playing_event_id();
	void make_event(PlayingEventId id, const zozazed::EventResource* resource, SourceId source);
	void check_event(PlayingEventId id);
	void free_event(Event& e);
	// An event's count of voices or of actions; the event is checked for its
	// end when one falls.
	void increase_event_count(PlayingEventId id, uint32_t Event::*count);
	// The member pointer lets one function serve both counts; a loop passes &Event::action_count.
	void decrease_event_count(PlayingEventId id, uint32_t Event::*count);
	void do_action(IdString32 event, SourceId source, PlayingEventId id, const zozazed::ActionResource* action,
	               StreamSource*& ss);
	void at_action(IdString32 event, SourceId source, PlayingEventId id, const zozazed::ActionResource* action);
	void stop(const zozazed::SoundResource* sound, SourceId source);
	void exit_loop(const zozazed::SoundResource* sound, SourceId source);
	void pause(const zozazed::SoundResource* sound, SourceId source, float fade_time);
	void resume(const zozazed::SoundResource* sound, SourceId source, float fade_time);
	void pause(PlayingVoice& pv, float fade_time);
	void resume(PlayingVoice& pv, float fade_time);
	void update_actions(float dt);
	bool update_action(unsigned i, float dt);
	void perform_at_action(unsigned i);
	void perform_switch_action(unsigned i);
	Parameter& find_parameter(uint32_t& head, IdString32 name);
	uint32_t new_parameter(IdString32 name);
	unsigned gather_parameters(uint32_t head, zozazed::Parameter* out, unsigned max) const;
	unsigned gather_parameters_with_distance(SourceId source, uint32_t head, zozazed::Parameter* out,
	                                         unsigned max) const;
	void set_parameter_bits(PlayingEventId id, IdString32 parameter, float value);

	// Voices.
	void play_sound(PlayingVoice& pv, uint32_t index, StreamSource*& ss);
	void play_wav_sound(PlayingVoice& pv, const zozazed::WavSoundResource& sound, StreamSource*& ss);
	// The resource is not const because the randomizer writes last_played into the master's blob.
	// validate_master makes sure that no other record shares that word.
	void play_randomizer_sound(PlayingVoice& pv, zozazed::RandomizerSoundResource& sound);
	void play_silence(PlayingVoice& pv, float seconds);
	void play_switch_sound(PlayingVoice& pv, const zozazed::SwitchSoundResource& sound);
	void dump_voices();
	void dump_actions();
	void update_voices(float dt);
	void update_sounding_voice(unsigned i, float dt);
	void update_silent_voice(unsigned i, float dt);
	void update_streams();
	void start_and_stop();
	void stop_voice(unsigned& i);
	void stop_action(unsigned& i);
	void stop_all_sounds();
	static float attenuation_callback(const AttenuationCallbackData* acd, float distance, float range);

	// Loops.
	void play_loop_sound(PlayingVoice& pv, const zozazed::LoopSoundResource& sound);
	void trigger_continuation(PlayingVoice& pv);
	void crossfade_loop(PlayingVoice& from, unsigned action);
	void exit_loop(unsigned action);
	bool update_loop_action(unsigned action, float dt);
	SoundCrossfade* make_crossfade();
	void free_crossfade(SoundCrossfade* c);

	// Buses and statistics.
	void update_buses();
	void update_statistics();
	void pause_or_resume_buses(WorldId world, float fade_time, const SortSet<IdString32>& buses, bool pause);

	// Declared first, so it is built before the members below and destroyed after them.
	TraceAllocator _allocator;
	JobManager& _job_manager;
	ResourceManager& _resource_manager;
	uint32_t _resource_manager_version;
	uint32_t _loaded_banks_version;
	HashMap<IdString64, SoundData, idstring_hash> _sounds;
	zozazed::MasterResource* _master_resource;
	const zozazed::BusesResource* _buses_resource;
	const zozazed::SoundsResource* _sounds_resource;
	const zozazed::EventsResource* _events_resource;
	const zozazed::EnvironmentsResource* _environments_resource;
	const zozazed::CurvesResource* _curves_resource;
	const zozazed::AttenuationsResource* _attenuations_resource;
	zozazed::BusesRuntime* _buses_runtime;
	// This frame's bus values as the voices take them, BUS_VALUES per bus:
	// amplitude, frequency multiplier, reverb amplitude, then the channels.
	static constexpr unsigned BUS_VALUES = 3 + zozazed::NUM_BUS_CHANNELS;
	// Bus b starts at b * BUS_VALUES, and its channels start 3 entries further on.
	float* _bus_values;
	uint32_t _worlds_free_list;
	World _worlds[MAX_WORLDS];
	uint32_t _sources_free_list;
	Source _sources[MAX_SOURCES];
	unsigned _num_playing_voices;
	PlayingVoice _playing_voices[MAX_VOICES];
	// Raised before use, so successive passes of a loop, and different loops, get different ids.
	uint32_t _next_continuation_id;
	unsigned _num_playing_actions;
	PlayingAction _playing_actions[MAX_ACTIONS];
	SoundCrossfade _crossfades[MAX_CROSSFADES];
	bool _crossfade_used[MAX_CROSSFADES];
	// A hint for where make_crossfade looks first. It can be 256 after slot 255 is taken; the
	// scan's modulo brings that back to 0.
	unsigned _next_crossfade_scan;
	unsigned _num_playing_events;
	Event _playing_events[MAX_PLAYING_EVENTS];
	PlayingEventId _next_playing_event_id;
	unsigned _num_parameters;
	uint32_t _parameters_free_list;
	Parameter _parameters[MAX_PARAMETERS];
	SoundWorldImplementation* _implementation;
	uint32_t _update_frame;
	double _time;
	Random _random;
};

}  // namespace kelvaron
