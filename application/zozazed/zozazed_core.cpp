/*
 * Sets up the sound system, takes its tables from a master resource, and manages worlds, sources
 * and loaded banks. Worlds and sources are slots in fixed arrays whose unused entries form free
 * lists; operations check an id against its slot before touching it. Each update refreshes banks
 * and bus values before it moves on to actions, voices and streams, and drives the sound world
 * last. Swapping the master or reloading banks stops all sounds first. The sound world can be null
 * after a failed start, which update and the environment setters allow for.
 */
#include "application/zozazed/zozazed_implementation.h"

#include "application/sound/sound_resource.h"
#include "application/sound/stream_source.h"
#include "foundation/collection/array.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_manager.h"
#include "ps4/application/sound/sound_world_implementation.h"

#include <cmath>

namespace kelvaron {

namespace zozazed_core_internal {
const IdString64 BANK_TYPE("zozazed_bank");
}  // namespace zozazed_core_internal

// With forward (0, 1, 0) and up (0, 0, 1) the cross product is (1, 0, 0), so this pose has no
// rotation. The inputs should be perpendicular unit vectors, since their lengths and angle carry
// over into the axes.
Matrix4x4 zozazed::matrix4x4(const Orientation& o)
{
	Matrix4x4 m = matrix4x4_identity();
	x_axis(m) = cross(o.forward, o.up);
	y_axis(m) = o.forward;
	z_axis(m) = o.up;
	translation(m) = o.position;
	return m;
}

ZozazedImplementation::ZozazedImplementation(Allocator& backing, SoundDevice& device, JobManager& job_manager,
                                             ResourceManager& resource_manager, zozazed::MasterResource& master)
    : _allocator("zozazed", backing, true), _job_manager(job_manager), _resource_manager(resource_manager),
      _resource_manager_version(0xFFFFFFFFu), _loaded_banks_version(0xFFFFFFFFu), _sounds(_allocator),
      _master_resource(nullptr), _buses_resource(nullptr), _sounds_resource(nullptr), _events_resource(nullptr),
      _environments_resource(nullptr), _curves_resource(nullptr), _attenuations_resource(nullptr),
      _buses_runtime(nullptr), _bus_values(nullptr), _worlds_free_list(0), _sources_free_list(0), _num_playing_voices(0),
      _next_continuation_id(0), _num_playing_actions(0), _crossfade_used(), _next_crossfade_scan(0),
      _num_playing_events(0), _next_playing_event_id(0), _num_parameters(0),
      _parameters_free_list(zozazed::NONE), _implementation(nullptr), _update_frame(0), _time(0.0), _random(0)
{
	// Relies on _buses_runtime and _bus_values being null already, because it releases whatever
	// they hold before it makes new ones.
	take_master(master);
	_implementation = _allocator.make_new<SoundWorldImplementation>(device);
	// A sound world that fails to start is dropped and the pointer stays null; the rest of the
	// system is still set up, and code that uses the pointer has to test it.
	if (_implementation && !_implementation->init()) {
		_allocator.make_delete(_implementation);
		_implementation = nullptr;
	}
	// Chains every slot to the next one and ends with NONE. Both list heads start at 0, so the
	// first ids handed out are 0, 1, 2 and so on.
	for (unsigned i = 0; i < MAX_WORLDS; ++i)
		_worlds[i].free_list = i + 1 < MAX_WORLDS ? i + 1 : zozazed::NONE;
	for (unsigned i = 0; i < MAX_SOURCES; ++i)
		_sources[i].free_list = i + 1 < MAX_SOURCES ? i + 1 : zozazed::NONE;
	update_banks();
}

ZozazedImplementation::~ZozazedImplementation()
{
	// Sounds are stopped while the bus tables, the sound world and the sound table still exist.
	stop_all_sounds();
	zozazed::destroy_runtime(_buses_runtime, _allocator);
	_allocator.deallocate(_bus_values);
	_allocator.make_delete(_implementation);
	_sounds.clear();
}

// Points every table at the given master and rebuilds the bus state from it, so volumes and
// pitches set at run time fall back to the resource's own. The master is kept by pointer, not
// copied, and must stay loaded while it is in use.
void ZozazedImplementation::take_master(zozazed::MasterResource& master)
{
	zozazed::check_version(&master);
	_master_resource = &master;
	_buses_resource = zozazed::buses_resource(&master);
	_sounds_resource = zozazed::sounds_resource(&master);
	_events_resource = zozazed::events_resource(&master);
	_environments_resource = zozazed::environments_resource(&master);
	_curves_resource = zozazed::curves_resource(&master);
	_attenuations_resource = zozazed::attenuations_resource(&master);
	if (_buses_runtime)
		zozazed::destroy_runtime(_buses_runtime, _allocator);
	_buses_runtime = zozazed::make_runtime(_buses_resource, _allocator);
	_allocator.deallocate(_bus_values);
	const uint32_t n = zozazed::num_buses(_buses_resource);
	// At least one bus's worth is allocated, so a master without buses still gets a valid block.
	// The value 1 is neutral for amplitudes and frequency multipliers and stands until
	// update_buses first runs.
	_bus_values = static_cast<float*>(_allocator.allocate(sizeof(float) * BUS_VALUES * (n ? n : 1), alignof(float)));
	for (unsigned i = 0; i < BUS_VALUES * (n ? n : 1); ++i)
		_bus_values[i] = 1.0f;
}

bool ZozazedImplementation::logging() { return zozazed::logging_enabled(); }
void ZozazedImplementation::set_logging(bool on) { zozazed::set_logging_enabled(on); }

void ZozazedImplementation::set_master(zozazed::MasterResource& new_master)
{
	zozazed::check_version(&new_master);
	// Comes before take_master, which replaces the resource pointers and frees the bus runtime.
	stop_all_sounds();
	take_master(new_master);
	update_banks();
}

void ZozazedImplementation::reload_master(zozazed::MasterResource* old_master, zozazed::MasterResource* new_master)
{
	// A reload of some master other than the current one is ignored, as is one without a
	// replacement.
	if (old_master == _master_resource && new_master)
		set_master(*new_master);
}

void ZozazedImplementation::reload_banks()
{
	// Stops everything before the sound table, whose entries point into bank data, may be rebuilt.
	stop_all_sounds();
	update_banks();
}

bool ZozazedImplementation::resource_manager_dirty() const
{
	return _resource_manager.version() != _resource_manager_version;
}

// Rebuilds the sound table only when the set of banks has changed. The manager's overall version
// is the quick test made on each update; if it moved but the bank version did not, the new overall
// version is remembered and the table is kept.
void ZozazedImplementation::update_banks()
{
	using namespace zozazed_core_internal;
	if (!resource_manager_dirty())
		return;
	_resource_manager_version = _resource_manager.version();
	const uint32_t banks_version = _resource_manager.version(BANK_TYPE);
	if (banks_version == _loaded_banks_version)
		return;
	_loaded_banks_version = banks_version;

	Array<IdString64> names(_allocator);
	_resource_manager.loaded_resources(BANK_TYPE, names);
	// The table is refilled from nothing, so no entry keeps pointing into a bank that is no longer
	// loaded.
	_sounds.clear();
	for (unsigned b = 0; b < names.size(); ++b) {
		const auto* bank = static_cast<const zozazed::BankResource*>(_resource_manager.get_raw(BANK_TYPE, names[b]));
		if (!bank)
			continue;
		for (uint32_t i = 0, n = zozazed::num_sounds(bank); i < n; ++i) {
			// If two banks contain the same sound id, the bank later in the name list wins.
			SoundData& d = _sounds[zozazed::sound_id(bank, i)];
			d.bank_item = zozazed::bank_item(bank, i);
			d.bank_name = names[b];
			d.bank_resource = bank;
		}
	}
}

// The frame number goes up first, which ends the in-use mark of every source until mark_in_use
// sets it again. Buses come before voices so that the voices find this frame's bus values.
void ZozazedImplementation::update(float dt)
{
	++_update_frame;
	_time += double(dt);
	update_banks();
	update_buses();
	update_actions(dt);
	update_voices(dt);
	update_streams();
	start_and_stop();
	update_statistics();
	if (_implementation)
		_implementation->update(dt);
}

bool ZozazedImplementation::valid_world(WorldId world, const char* operation) const
{
	// The range test comes first, so an id such as NONE never indexes the array.
	if (world < MAX_WORLDS && _worlds[world].used)
		return true;
	logging::warning("[Zozazed]", "%s: %u is not a live sound world - ignored.", operation, world);
	return false;
}

bool ZozazedImplementation::valid_source(SourceId source, const char* operation) const
{
	if (source < MAX_SOURCES && _sources[source].valid)
		return true;
	logging::warning("[Zozazed]", "%s: %u is not a live sound source - ignored.", operation, source);
	return false;
}

// Takes the first free slot and resets its listener, since the slot may have served an earlier
// world. Running out is treated as a caller's error with an assertion, and NONE is returned;
// worlds_full is there to ask beforehand.
ZozazedImplementation::WorldId ZozazedImplementation::make_world()
{
	const WorldId id = _worlds_free_list;
	KV_ASSERT_TEXT(id != zozazed::NONE, "id != UINT_MAX", "Too many sound worlds.");
	if (id == zozazed::NONE)
		return id;
	World& w = _worlds[id];
	_worlds_free_list = w.free_list;
	w.free_list = zozazed::NONE;
	w.listener_mask = 1;
	w.listener = Listener();
	w.used = true;
	return id;
}

void ZozazedImplementation::destroy_world(WorldId world)
{
	if (!valid_world(world, "destroy_world"))
		return;
	// Callbacks tied to this world are dropped before its sources go, so the stops below cannot
	// call into a world that is being destroyed.
	for (Event& e : _playing_events)
		if (e.finished_callback_world_id == world) {
			e.finished_callback = Callback64();
			e.finished_callback_world_id = zozazed::NONE;
		}
	for (SourceId s = 0; s < MAX_SOURCES; ++s)
		if (_sources[s].valid && _sources[s].world == world)
			destroy_source(s);
	_worlds[world].used = false;
	// The slot goes to the head of the list and is the next one reused. The old id then names the
	// new world, so callers must forget it.
	_worlds[world].free_list = _worlds_free_list;
	_worlds_free_list = world;
}

// Stops what plays now, both voices and actions; the world and its sources stay live and can be
// used again.
void ZozazedImplementation::stop_world(WorldId world)
{
	if (!valid_world(world, "stop_world"))
		return;
	for (unsigned i = 0; i < _num_playing_voices; ++i)
		if (world_of(_playing_voices[i].source) == world)
			stop_voice(i);
	for (unsigned i = 0; i < _num_playing_actions; ++i)
		if (world_of(_playing_actions[i].voice.source) == world)
			stop_action(i);
}

void ZozazedImplementation::pause_world(WorldId world, float fade_time)
{
	if (!valid_world(world, "pause_world"))
		return;
	for_each_voice_and_action([&](PlayingVoice& pv) {
		if (world_of(pv.source) == world)
			pause(pv, fade_time);
	});
}

void ZozazedImplementation::resume_world(WorldId world, float fade_time)
{
	if (!valid_world(world, "resume_world"))
		return;
	for_each_voice_and_action([&](PlayingVoice& pv) {
		if (world_of(pv.source) == world)
			resume(pv, fade_time);
	});
}

void ZozazedImplementation::set_listener(WorldId world, unsigned index, const Orientation& orientation)
{
	// A world has a single listener, so any index but 0 is refused.
	KV_ASSERT(index == 0, "");
	if (index != 0 || !valid_world(world, "set_listener"))
		return;
	_worlds[world].listener.set_pose(zozazed::matrix4x4(orientation));
}

void ZozazedImplementation::set_listener_mode(WorldId world, unsigned index, Listener::Modes mode)
{
	KV_ASSERT(index == 0, "");
	if (index != 0 || !valid_world(world, "set_listener_mode"))
		return;
	_worlds[world].listener.set_mode(mode);
}

void ZozazedImplementation::set_listener_size(WorldId world, unsigned index, const float* radius)
{
	KV_ASSERT(index == 0, "");
	if (index != 0 || !valid_world(world, "set_listener_size"))
		return;
	_worlds[world].listener.set_size(Vector3{radius[0], radius[1], radius[2]});
}

void ZozazedImplementation::set_listener_mask(WorldId world, unsigned mask)
{
	KV_ASSERT(mask == 1, "");
	if (mask != 1 || !valid_world(world, "set_listener_mask"))
		return;
	_worlds[world].listener_mask = mask;
}

bool ZozazedImplementation::has_environment(IdString32 name)
{
	return zozazed::sound_environment_resource(_environments_resource, name) != nullptr;
}

// The world id plays no part: the environment belongs to the one sound world that all world ids
// share.
void ZozazedImplementation::set_environment(WorldId, IdString32 name)
{
	if (!_implementation)
		return;
	const void* r = zozazed::sound_environment_resource(_environments_resource, name);
	KV_ASSERT(r, "");
	if (r)
		_implementation->set_environment(*static_cast<const SoundEnvironmentResource*>(r));
}

// Blends the environments as a running weighted average. With weights 1, 1 and 2 the steps use the
// first as it is, then 1/2, then 2/4, which leaves shares of 1/4, 1/4 and 1/2. One unknown name
// abandons the whole mix and leaves the current environment as it was.
void ZozazedImplementation::set_environment_mix(WorldId, unsigned n, const IdString32* names, const float* weights)
{
	if (!_implementation)
		return;
	KV_ASSERT(n, "");
	if (!n)
		return;
	float total = 0.0f;
	SoundEnvironmentResource acc = sound_environment_resource::default_environment();
	for (unsigned i = 0; i < n; ++i) {
		const void* r = zozazed::sound_environment_resource(_environments_resource, names[i]);
		KV_ASSERT(r, "");
		if (!r)
			return;
		const auto& env = *static_cast<const SoundEnvironmentResource*>(r);
		total += weights[i];
		// True for the first entry and as long as all earlier weights were zero. Taking the
		// environment whole here also avoids dividing zero by zero.
		if (total == weights[i])
			acc = env;
		else
			acc = sound_environment_resource::lerp(acc, env, weights[i] / total);
	}
	_implementation->set_environment(acc);
}

ZozazedImplementation::SourceId ZozazedImplementation::make_source(WorldId world)
{
	if (!valid_world(world, "make_source"))
		return zozazed::NONE;
	const SourceId id = _sources_free_list;
	// Running out of sources is an expected condition, so it gives a warning and NONE rather than
	// an assertion.
	if (id == zozazed::NONE) {
		logging::warning("Zozazed", "Too many sound sources - skipping some events.");
		return id;
	}
	Source& s = _sources[id];
	_sources_free_list = s.free_list;
	s.free_list = zozazed::NONE;
	s.world = world;
	s.has_position = false;
	s.tm = matrix4x4_identity();
	// A new source counts as in use until the next update, even before anything plays on it.
	s.update_frame = _update_frame;
	s.valid = true;
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: make_source(): %u", id);
	return id;
}

void ZozazedImplementation::destroy_source(SourceId source)
{
	if (!valid_source(source, "destroy_source"))
		return;
	// The mark spares an idle source the search through both tables. It must therefore be set on
	// any source that still has voices or actions, or they would not be stopped here.
	if (source_in_use(source)) {
		for (unsigned i = 0; i < _num_playing_voices; ++i)
			if (_playing_voices[i].source == source)
				stop_voice(i);
		for (unsigned i = 0; i < _num_playing_actions; ++i)
			if (_playing_actions[i].voice.source == source)
				stop_action(i);
	}
	// A finished callback run by the stops may have destroyed it already.
	if (!_sources[source].valid)
		return;
	_sources[source].valid = false;
	_sources[source].free_list = _sources_free_list;
	_sources_free_list = source;
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: destroy_source(): %u", source);
}

// Stops only the voices and actions marked stop_on_unlink and lets the others play out. The source
// stays live, so it still has to be destroyed.
void ZozazedImplementation::source_was_unlinked(SourceId source)
{
	if (!valid_source(source, "source_was_unlinked"))
		return;
	if (source_in_use(source)) {
		for (unsigned i = 0; i < _num_playing_voices; ++i)
			if (_playing_voices[i].source == source && _playing_voices[i].stop_on_unlink)
				stop_voice(i);
		for (unsigned i = 0; i < _num_playing_actions; ++i)
			if (_playing_actions[i].voice.source == source && _playing_actions[i].voice.stop_on_unlink)
				stop_action(i);
	}
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: source_was_unlinked(): %u", source);
}

void ZozazedImplementation::set_position(SourceId source, const Orientation& orientation)
{
	if (!valid_source(source, "set_position"))
		return;
	_sources[source].has_position = true;
	_sources[source].tm = zozazed::matrix4x4(orientation);
}

void ZozazedImplementation::clear_position(SourceId source)
{
	if (!valid_source(source, "clear_position"))
		return;
	_sources[source].has_position = false;
}

// A source is in use only if it was marked during the current frame: one marked in frame 7 no
// longer counts once update has moved on to frame 8, unless it is marked again.
bool ZozazedImplementation::source_in_use(SourceId source)
{
	return source < MAX_SOURCES && _sources[source].valid && _sources[source].update_frame == _update_frame;
}

void ZozazedImplementation::mark_in_use(SourceId source)
{
	if (source < MAX_SOURCES)
		_sources[source].update_frame = _update_frame;
}

void ZozazedImplementation::destroy_stream(StreamSource* stream)
{
	if (!stream)
		return;
	// A stream must be released through the allocator it names; one that names none is released
	// through the system's own.
	Allocator* a = stream->allocator();
	(a ? *a : static_cast<Allocator&>(_allocator)).make_delete(stream);
}

const Speakers& ZozazedImplementation::speakers()
{
	KV_ASSERT(_implementation, "");
	return _implementation->speakers();
}

Zozazed* make_zozazed(Allocator& a, SoundDevice& device, JobManager& job_manager, ResourceManager& resource_manager,
                      zozazed::MasterResource& master)
{
	void* p = a.allocate(sizeof(ZozazedImplementation), alignof(ZozazedImplementation));
	if (!p)
		return nullptr;
	// The object's memory comes from `a`, so delete_zozazed must be given that same allocator.
	return new (p) ZozazedImplementation(memory_globals::default_allocator(), device, job_manager, resource_manager,
	                                     master);
}

void delete_zozazed(Allocator& a, Zozazed* zozazed) { a.make_delete(zozazed); }

}  // namespace kelvaron
