// The node kinds that start things that play over time: node animations of
// units, state-machine events, particle effects (free, on a unit or the
// level's own), sounds and the level's sound sources, zozazed events and the
// level's stories. Those that report an end do it through a deferred callback
// guarded by the flow's unit.

#include "application/flow/flow_node_support.h"

#include "application/flow/flow_callback.h"
#include "application/flow/flow_nodes.h"
#include "application/level/level.h"
#include "application/level/level_resource.h"
#include "application/particle/particle_world.h"
#include "application/sound/sound_resource.h"
#include "application/sound/sound_world.h"
#include "application/story/story_blob.h"
#include "application/story/story_player.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "application/zozazed/zozazed_world_interface.h"
#include "engine/animation/animation_resource.h"
#include "engine/animation/animation_state_machine.h"
#include "engine/animation/simple_animation_player.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/resource/resource_manager.h"

#include <cstring>

namespace kelvaron::flow_nodes {

namespace flow_media_nodes_internal {

// Turns a flow node's in-event into a start, stop or change on the animation, particle, sound,
// zozazed and story systems of a world. The dispatcher gets a handler for a kind from
// `media_node_trigger`; the number of the in-event picks the action. What a later event needs,
// such as the id of a playing sound or the time of an animation, lives in slots of the instance's
// dynamic data, so a stop can find what an earlier play started. A handler either returns an
// out-event list for the dispatcher to fire last, or, where callbacks must be set afterwards,
// fires the list itself and returns null.
constexpr float FRAMES_PER_SECOND = 30.0f;

// What both simple animation kinds play: the unit, its clip and the group's nodes.
struct AnimationTarget {
	Unit* unit = nullptr;
	// `clip` and `nodes` point into the unit's resource and are not owned; a target is built
	// afresh for one in-event and not kept.
	const AnimationResource* clip = nullptr;
	const int32_t* nodes = nullptr;
	SimpleAnimationPlayer* player = nullptr;
	// `from` and `to` are in seconds, converted from the frames in the slots: 45 frames give 1.5.
	// A negative `to` means that no end was given.
	float from = 0.0f;
	float to = 0.0f;
	float speed = 1.0f;
};

// False (after the report, for broken data) when there is nothing to play.
bool animation_target(const TriggerContext& tc, uint32_t unit_dd, uint32_t group_dd, uint32_t from_dd,
                      uint32_t to_dd, uint32_t speed_dd, bool first_form, AnimationTarget& t)
{
	// `t.unit` is set even when the result is false, so callers must not use `t` then. A missing
	// unit, resource or player is skipped without a report.
	t.unit = slot_unit(tc, unit_dd);
	if (!t.unit || !t.unit->resource() || !t.unit->world()->simple_animation_player())
		return false;
	const UnitResource& r = *t.unit->resource();
	const IdString32 group(static_cast<unsigned long long>(read_slot<uint64_t>(tc, group_dd, 0)));
	// The unit in the slot may be any unit a script put there: one it cannot
	// animate is reported and the node does nothing.
	if (!r.has_simple_animation()) {
		// `first_form` chooses only the wording of the report, with or without ids; the outcome is
		// the same.
		if (first_form)
			logging::error("Flow", "Unit `#ID[%016llx]` does not have a simple animation.",
			               static_cast<unsigned long long>(r.name().id()));
		else
			logging::error("Flow", "Unit does not have a simple animation.");
		return false;
	}
	const auto* g = r.simple_animation_groups().find(group);
	if (g == r.simple_animation_groups().end()) {
		if (first_form)
			logging::error("Flow", "Animation group not found `#ID[%08x]` in unit `#ID[%016llx]`", group.id(),
			               static_cast<unsigned long long>(r.name().id()));
		else
			logging::error("Flow", "Animation group not found");
		return false;
	}
	// The resource hands out raw bytes, read as a clip only after `has_simple_animation` has said
	// there is one.
	t.clip = reinterpret_cast<const AnimationResource*>(r.simple_animation_data());
	t.nodes = g->second.begin();
	t.player = t.unit->world()->simple_animation_player();
	t.from = read_slot<float>(tc, from_dd, 0.0f) / FRAMES_PER_SECOND;
	// An unconnected slot gives -1 / 30, which stays negative and so still reads as "no end".
	t.to = read_slot<float>(tc, to_dd, -1.0f) / FRAMES_PER_SECOND;
	t.speed = read_slot<float>(tc, speed_dd, 1.0f);
	return true;
}

void play(const AnimationTarget& t, const SimpleAnimationPlayer::PlayParameters& params)
{
	t.player->play(&t.unit->scene_graph(), t.clip, t.nodes, params, t.unit->animation_merge_options());
	t.unit->world()->set_anim_moving(*t.unit, 5);
}

// Event 0 plays and fires out-event list 0, event 1 stops and fires list 1. The target is resolved
// for both, so a stop on a unit without the group is reported too and fires nothing.
const OutEvent* trigger_simple_animation(TriggerContext& tc, const SimpleAnimationNode& p, flow_event e)
{
	AnimationTarget t;
	if (!animation_target(tc, p.unit_dd, p.group_dd, p.from_dd, p.to_dd, p.speed_dd, true, t))
		return nullptr;
	if (e.event == 0) {
		SimpleAnimationPlayer::PlayParameters params;
		params.from = t.from;
		// With no end given, `params.to` keeps the default of `PlayParameters`.
		if (t.to >= 0.0f)
			params.to = t.to;
		params.loop = p.loop != 0;
		params.speed = t.speed;
		play(t, params);
		return &out_event(p.out_events, 0);
	}
	if (e.event == 1) {
		t.player->stop(&t.unit->scene_graph(), t.nodes);
		return &out_event(p.out_events, 1);
	}
	return nullptr;
}

// Events 0 and 2 play forwards and backwards from where the animation stands, 1 pauses it, 3 and 4
// jump to the start and the end. The time slot carries the position from one event to the next.
// Nothing is fired from here directly: the out-events come from the callback given to the player
// in cases 0 and 2.
void trigger_simple_animation_play_from_current(TriggerContext& tc, const SimpleAnimationPlayFromCurrentNode& p,
                                                flow_event e)
{
	AnimationTarget t;
	if (!animation_target(tc, p.unit_dd, p.group_dd, p.from_dd, p.to_dd, p.speed_dd, false, t))
		return;
	SceneGraph* graph = &t.unit->scene_graph();
	const float length = t.clip->length;
	const float end = t.to >= 0.0f ? t.to : length;
	const bool playing = t.player->is_playing(graph, t.nodes);
	// Takes the position from the player while it plays; otherwise the slot already holds the
	// place where the last play ended, was paused or was put. It must run before a stop or a new
	// play, which would lose the running time.
	const auto keep_time = [&] {
		if (playing)
			write_slot(tc, p.time_dd, t.player->time(graph, t.nodes));
	};
	SimpleAnimationPlayer::PlayParameters params;
	params.loop = p.loop != 0;
	switch (e.event) {
	case 0:
	case 2: {
		const bool forwards = e.event == 0;
		// Only a play already going this way is left alone: one at speed 0 is turned.
		const float current = playing ? t.player->speed(graph, t.nodes) : 0.0f;
		if (playing && (forwards ? current > 0.0f : current < 0.0f))
			return;
		keep_time();
		// Backwards swaps the ends and negates the speed. With a range of 0 to 2 s turned at 0.5
		// s, the new play has from 2, to 0 and t 0.5.
		params.from = forwards ? t.from : end;
		params.to = forwards ? end : t.from;
		// Read after `keep_time`, so a play that is turned goes on from its present position.
		params.t = read_slot<float>(tc, p.time_dd, 0.0f);
		params.speed = forwards ? t.speed : -t.speed;
		// Out-event list 0 reports the end of a forward play, list 1 that of a backward one.
		params.callback = make_flow_callback(tc, e.node, forwards ? 0 : 1);
		play(t, params);
		// Stores where the play will arrive, so the slot is right once it has ended by itself. If
		// another event comes sooner, `keep_time` replaces this with the real time.
		write_slot(tc, p.time_dd, forwards ? end : t.from);
		break;
	}
	case 1:
		keep_time();
		if (playing)
			t.player->stop(graph, t.nodes);
		break;
	case 3:
	case 4: {
		// A jump needs no `keep_time`, since the slot is overwritten with `at` below.
		const float at = e.event == 3 ? 0.0f : (t.to > 0.0f ? t.to : length);
		if (playing)
			t.player->stop(graph, t.nodes);
		// The pose is set by a play of 0.0001 s that touches the wanted time: an end of 2 s plays
		// from 1.9999 to 2. Looping is switched off, as it would repeat that sliver, and no
		// callback is set, so a jump reports no end.
		params.loop = false;
		params.from = e.event == 3 ? 0.0f : at - 0.0001f;
		params.to = e.event == 3 ? 0.0001f : at;
		play(t, params);
		write_slot(tc, p.time_dd, at);
		break;
	}
	default: break;
	}
}

const OutEvent* trigger_animation_event(TriggerContext& tc, const AnimationEventNode& p, flow_event)
{
	Unit* u = slot_unit(tc, p.dynamic_data_offset);
	if (!u)
		return nullptr;
	// The unit may be any a script put in the slot, and the machine's state
	// the script's doing: what it cannot answer is reported, and skipped.
	AnimationStateMachine* sm = u->animation_state_machine();
	if (!sm) {
		logging::error("Flow", "Unit has no animation state machine");
		return nullptr;
	}
	char refusal[256];
	// Asked before the event is sent; on a refusal the machine writes the reason into the buffer,
	// and neither the event nor the out-event list goes out.
	if (sm->event_refusal(IdString32(p.event_id), refusal, sizeof(refusal))) {
		logging::error("Flow", "%s", refusal);
		return nullptr;
	}
	sm->event(IdString32(p.event_id), nullptr);
	return &p.out;
}

// Which packages are loaded is the scripts' choice: an effect whose own
// resources, or those it draws with, are not loaded is reported and does not
// start, where the particle world would stop the program on it.
bool effect_loadable(const ParticleWorld& pw, IdString64 name)
{
	IdString64 type, missing;
	if (!pw.missing_resource(name, type, missing))
		return true;
	logging::error("Flow", "Resource not loaded, type: `%s`, name: `%s`", type.to_string(), missing.to_string());
	return false;
}

// The node of a unit named by an id slot; the root when unnamed or not found.
int named_node(const TriggerContext& tc, Unit& u, uint32_t id_offset)
{
	if (id_offset == flow_resource::UNCONNECTED)
		return 0;
	const int i = u.scene_graph().find(IdString32(static_cast<unsigned long long>(read_slot<uint64_t>(tc, id_offset))));
	return i < 0 ? 0 : i;
}

// Event 0 creates the effect, 1 stops its spawning, 2 destroys it. The last two find it by the id
// that event 0 left in the `effect_id` slot.
void trigger_particle_effect(TriggerContext& tc, const ParticleEffectNode& p, flow_event e)
{
	World* w = tc.world();
	if (!w)
		return;
	ParticleWorld& pw = *w->particle_world();
	if (e.event == 1) {
		pw.stop_spawning(read_u32(tc, p.effect_id));
		return;
	}
	if (e.event == 2) {
		pw.destroy(read_u32(tc, p.effect_id));
		return;
	}
	if (e.event != 0)
		return;
	// Without a unit input the base stays identity, so position and rotation are taken in world
	// space.
	Matrix4x4 base = matrix4x4_identity();
	Unit* u = nullptr;
	int node = 0;
	if (p.unit != flow_resource::UNCONNECTED) {
		// A connected input without a live unit creates nothing, rather than an effect at the
		// world's origin.
		u = slot_unit(tc, p.unit);
		if (!u)
			return;
		node = named_node(tc, *u, p.object);
		base = u->scene_graph().world(node);
	}
	const Matrix4x4 local = rotation_matrix(read_slot<Quaternion>(tc, p.rotation, Quaternion{0, 0, 0, 1}),
	                                    read_slot<Vector3>(tc, p.position, Vector3{0, 0, 0}));
	const IdString64 name(read_u64(p.effect));
	if (!effect_loadable(pw, name))
		return;
	// The offset is relative to the node: position (0, 0, 1) on an unrotated, unscaled node at (5,
	// 0, 0) starts the effect at (5, 0, 1).
	const unsigned id = pw.create(name, local * base);
	// The link takes `local`, not the product, because the node's own pose is supplied through its
	// handle.
	if (p.linked && u)
		pw.link(id, u->scene_graph().handle(node), local,
		        static_cast<ParticleWorld::OrphanedPolicy>(p.orphaned_policy));
	write_slot(tc, p.effect_id, id);
}

void trigger_level_particle_effect(TriggerContext& tc, const LevelIndexNode& p, flow_event e)
{
	Level* level = tc.level();
	if (!level || p.index == 0xFFFFFFFFu)
		return;
	// Indexed by the in-event number, so the order must stay create, stop, destroy; the `e.event <
	// 3` test below keeps the index in range. In the next condition the slot count is tested
	// first, as it guards the two lookups by `p.index` after it.
	static const Level::ParticleEffectAction actions[] = {Level::CREATE, Level::STOP_SPAWNING, Level::DESTROY};
	// Only an effect that is not playing is created; one that lost its
	// resources since the level was loaded stays unplayed.
	if (e.event == 0 && p.index < level->num_particle_effect_slots() &&
	    !Level::is_active_particle_effect(level->particle_effect_slot(p.index)) &&
	    !effect_loadable(*level->world().particle_world(),
	                     level_resource::particle_effects(level->resource())[p.index].effect))
		return;
	if (e.event < 3)
		level->particle_effect_action(p.index, actions[e.event]);
}

// A sound resource that is not loaded is reported; nothing plays then.
void trigger_sound_effect(TriggerContext& tc, const SoundEffectNode& p, flow_event e)
{
	World* w = tc.world();
	if (!w || !w->sound_world())
		return;
	SoundWorld& sw = *w->sound_world();
	// 0xFFFFFFFF in the slot means no sound. Writing it after the stop makes a second stop do
	// nothing.
	if (e.event == 1) {
		const unsigned id = read_u32(tc, p.sound_id_dynamic_offset);
		if (id != 0xFFFFFFFFu) {
			sw.stop(id);
			write_slot<uint32_t>(tc, p.sound_id_dynamic_offset, 0xFFFFFFFFu);
		}
		return;
	}
	if (e.event != 0)
		return;
	Unit* u = nullptr;
	int node = -1;
	// A connected unit wins over a connected position; with neither, the sound plays unpositioned.
	bool positioned = true;
	Vector3 position{0, 0, 0};
	if (p.unit_dynamic_offset != flow_resource::UNCONNECTED) {
		u = slot_unit(tc, p.unit_dynamic_offset);
		if (!u)
			return;
		node = u->scene_graph().find(IdString32(p.object));
		// An object that is not found falls back to the root node.
		if (node < 0)
			node = 0;
		position = translation(u->scene_graph().world(node));
	} else if (p.position_dynamic_offset != flow_resource::UNCONNECTED) {
		position = read_slot<Vector3>(tc, p.position_dynamic_offset);
	} else {
		positioned = false;
	}
	const IdString64 name(read_u64(p.sound));
	ResourceManager& rm = w->resource_manager();
	// Which packages are loaded is the scripts' choice.
	if (!rm.can_get(IdString64("wav"), name)) {
		logging::error("Flow", "Resource not found %s.wav", name.to_string());
		return;
	}
	SoundWorld::VoiceSettings settings;
	settings.loop = p.loop ? SoundWorld::LOOP : SoundWorld::DONT_LOOP;
	settings.positioned = positioned ? SoundWorld::POSITIONED : SoundWorld::NOT_POSITIONED;
	const unsigned id = sw.play(rm.get<SoundResource>(IdString64("wav"), name), settings);
	// Range, volume, pose and link are set on the voice's id, so they can only follow `play`.
	sw.set_range(id, p.range);
	sw.set_amplitude(id, p.volume);
	if (positioned)
		sw.set_transform(id, rotation_matrix(Quaternion{0, 0, 0, 1}, position));
	if (p.linked && u)
		sw.link(id, *u, u->scene_graph().handle(node));
	write_slot<uint32_t>(tc, p.sound_id_dynamic_offset, id);
}

void trigger_level_sound(TriggerContext& tc, const LevelIndexNode& p, flow_event e)
{
	Level* level = tc.level();
	if (!level || p.index == 0xFFFFFFFFu)
		return;
	// Events 0 and 1 pass their own number as the state; anything higher gives 2.
	level->set_sound_source_state(p.index, e.event == 0 ? 0u : e.event == 1 ? 1u : 2u);
}

// Without the world's zozazed interface these kinds do nothing.
const OutEvent* trigger_zozazed_event(TriggerContext& tc, const ZozazedEventNode& p, flow_event e)
{
	World* w = tc.world();
	ZozazedWorldInterface* zi = w ? w->zozazed() : nullptr;
	if (!zi)
		return nullptr;
	if (e.event == 1) {
		zi->stop(read_u32(tc, p.playing_event_id));
		write_slot<uint32_t>(tc, p.playing_event_id, ZozazedWorldInterface::NO_PLAYING_EVENT_ID);
		return &out_event(p.out_events, 1);
	}
	if (e.event != 0)
		return nullptr;
	const IdString32 event(static_cast<unsigned long long>(read_slot<uint64_t>(tc, p.event_id, 0)));
	Unit* u = p.unit != flow_resource::UNCONNECTED ? slot_unit(tc, p.unit) : nullptr;
	// A connected unit input without a live unit plays nothing; it does not fall through to the
	// position or the unpositioned source.
	if (p.unit != flow_resource::UNCONNECTED && !u)
		return nullptr;
	// The master is the scripts' choice and may lack the events the flow names.
	if (!zi->has_event(event)) {
		logging::error("Flow", "Zozazed event not found: '%s' - not played.", event.to_string());
		return nullptr;
	}
	ZozazedWorldInterface::SourceId source;
	if (u) {
		source = zi->source_for_unit(*u, static_cast<unsigned>(named_node(tc, *u, p.object_id)));
	} else if (p.position != flow_resource::UNCONNECTED) {
		source = zi->source_for_pose(rotation_matrix(Quaternion{0, 0, 0, 1}, read_slot<Vector3>(tc, p.position)));
	} else {
		source = zi->unpositioned_source();
	}
	// Without a source nothing is triggered, yet the slot is still written, with the "no event"
	// id, and list 0 still fires.
	const ZozazedWorldInterface::PlayingEventId id = source == ZozazedWorldInterface::NO_SOURCE_ID
	                                                     ? ZozazedWorldInterface::NO_PLAYING_EVENT_ID
	                                                     : zi->trigger_event(event, source);
	// Written before list 0 fires, so nodes run by that list can already read the id.
	write_slot<uint32_t>(tc, p.playing_event_id, id);
	// Fired here instead of returned, because the finished callback is set after it; null is
	// returned below so that the list does not run twice. The callback is skipped when nothing is
	// playing or list 2 is empty.
	trigger_out_event(tc, p.out_events, 0);
	if (id != ZozazedWorldInterface::NO_PLAYING_EVENT_ID && out_event(p.out_events, 2).count != 0)
		zi->set_finished_callback(id, make_flow_callback(tc, e.node, 2));
	return nullptr;
}

// `NAMED` decides how the value slot is read: as an id stored in 64 bits, or as a float.
template <bool NAMED>
void trigger_zozazed_set_parameter(TriggerContext& tc, const ZozazedSetParameterNode& p, flow_event)
{
	World* w = tc.world();
	ZozazedWorldInterface* zi = w ? w->zozazed() : nullptr;
	// An unconnected slot would read as 0 and pass for a real id or value, so both must be
	// connected.
	if (!zi || p.playing_event_id == flow_resource::UNCONNECTED || p.value == flow_resource::UNCONNECTED)
		return;
	const unsigned id = read_u32(tc, p.playing_event_id);
	if constexpr (NAMED)
		zi->set_event_parameter(id, IdString32(p.parameter),
		                        IdString32(static_cast<unsigned long long>(read_slot<uint64_t>(tc, p.value))));
	else
		zi->set_event_parameter(id, IdString32(p.parameter), read_slot<float>(tc, p.value));
}

// Event 0 plays the level's story at `p.index`, event 1 stops the one whose id is in the
// `story_id` slot.
const OutEvent* trigger_level_story(TriggerContext& tc, const LevelStoryNode& p, flow_event e)
{
	Level* level = tc.level();
	World* w = tc.world();
	if (!level || !w || p.index == 0xFFFFFFFFu)
		return nullptr;
	StoryPlayer& player = *w->story_player();
	if (e.event == 1) {
		player.stop(read_u32(tc, p.story_id));
		write_slot<uint32_t>(tc, p.story_id, 0xFFFFFFFFu);
		return &out_event(p.out_events, 1);
	}
	if (e.event != 0)
		return nullptr;
	const unsigned id = level->play_story(p.index);
	write_slot<uint32_t>(tc, p.story_id, id);
	// Time, speed and loop settings are applied only when connected, leaving what `play_story` set
	// up otherwise, and before list 0 fires, so its nodes meet the story fully configured.
	if (p.time != flow_resource::UNCONNECTED)
		player.set_time(id, read_slot<float>(tc, p.time));
	if (p.speed != flow_resource::UNCONNECTED)
		player.set_speed(id, read_slot<float>(tc, p.speed));
	if (p.loop_mode != flow_resource::UNCONNECTED) {
		char mode[FLOW_STRING_VARIABLE_LENGTH];
		memcpy(mode, tc.dynamic_data + p.loop_mode, sizeof(mode));
		// Forces an end within the buffer for `strcmp`, even if the slot's text fills it. Text
		// that matches none of the three names leaves the loop mode unchanged.
		mode[sizeof(mode) - 1] = 0;
		if (strcmp(mode, "none") == 0)
			player.set_loop_mode(id, story::LoopMode::NONE);
		else if (strcmp(mode, "loop") == 0)
			player.set_loop_mode(id, story::LoopMode::LOOP);
		else if (strcmp(mode, "ping_pong") == 0)
			player.set_loop_mode(id, story::LoopMode::PING_PONG);
	}
	// One connected end is enough to set a range; the other defaults to 0 or the story's length.
	// For a story of length 10, a start of 1.5 alone gives 1.5 to 10, and an end of 4 alone gives
	// 0 to 4.
	if (p.loop_start != flow_resource::UNCONNECTED || p.loop_end != flow_resource::UNCONNECTED)
		player.set_loop_range(id, read_slot<float>(tc, p.loop_start, 0.0f),
		                      p.loop_end != flow_resource::UNCONNECTED ? read_slot<float>(tc, p.loop_end)
		                                                               : player.length(id));
	trigger_out_event(tc, p.out_events, 0);
	// The event ids lie next to each other as 32-bit values, and lists 0 and 1 belong to play and
	// stop, so the ids' lists begin at 2: for i = 2 the id is at `event_ids` + 8 and fires list 4.
	for (unsigned i = 0; i < p.num_events; ++i)
		player.set_event_callback(id, read_u32(tc, p.event_ids + 4 * i), make_flow_callback(tc, e.node, 2 + i));
	return nullptr;
}

}  // namespace flow_media_nodes_internal

using namespace flow_media_nodes_internal;

InEventTrigger media_node_trigger(uint32_t kind)
{
	// `payload_trigger` reinterprets the node's bytes as the named record. The compiler checks
	// that record against the handler but not against the kind, so a wrong pairing here would
	// misread the data.
	switch (kind) {
	case SIMPLE_ANIMATION_NODE: return &payload_trigger<SimpleAnimationNode, trigger_simple_animation>;
	case SIMPLE_ANIMATION_PLAY_FROM_CURRENT_NODE:
		return &payload_trigger<SimpleAnimationPlayFromCurrentNode, trigger_simple_animation_play_from_current>;
	case ANIMATION_EVENT_NODE: return &payload_trigger<AnimationEventNode, trigger_animation_event>;
	case PARTICLE_EFFECT_NODE: return &payload_trigger<ParticleEffectNode, trigger_particle_effect>;
	case LEVEL_PARTICLE_EFFECT_NODE: return &payload_trigger<LevelIndexNode, trigger_level_particle_effect>;
	case SOUND_EFFECT_NODE: return &payload_trigger<SoundEffectNode, trigger_sound_effect>;
	case LEVEL_SOUND_NODE: return &payload_trigger<LevelIndexNode, trigger_level_sound>;
	case ZOZAZED_EVENT_NODE: return &payload_trigger<ZozazedEventNode, trigger_zozazed_event>;
	// Both parameter kinds share one record and differ only in the template flag; swapping the
	// flags would read a float as an id.
	case ZOZAZED_SET_PARAMETER_NODE:
		return &payload_trigger<ZozazedSetParameterNode, trigger_zozazed_set_parameter<false>>;
	case ZOZAZED_SET_PARAMETER_STRING_NODE:
		return &payload_trigger<ZozazedSetParameterNode, trigger_zozazed_set_parameter<true>>;
	case LEVEL_STORY_NODE: return &payload_trigger<LevelStoryNode, trigger_level_story>;
	default: return nullptr;
	}
}

}  // namespace kelvaron::flow_nodes
