// A machine of two layers driven through every kind of state, transition and
// marker by a script of events and variable changes over 120 frames of 1/30 s,
// with logging on. Each frame's trace holds the machine's "LOG:" lines, the
// records of the frame's stream, the ragdoll calls and what the machine did to
// its blender (entries started, reweighted, sped up, set in time, faded out or
// gone; the root mode), ids shown by the names they hash. It must match the
// golden trace below line for line.

#include "engine/animation/animation_state_machine.h"

#include "foundation/math/random.h"
#include "tests/engine/animation/animation_state_machine_test_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kelvaron {

namespace animation_state_machine_trace_test_file {

using namespace datagen::expression;
using test::regular;

// Layer 0: "walk" picks one of two clips on entry and at each loop, never the
// one just played; "lean" mixes both by the variable "lean"; "scrub" shows
// "walk_a" at the time the variable "clock" gives; "fall" is a ragdoll. Layer
// 1 is empty until "wave", whose event marker sends it back.
datagen::StateMachineDesc traced_machine()
{
	// A transition names its target by index within the same layer, so 1 is "lean" and 3 is "fall"
	// here, following the order in which d.layers lists the states below. Reordering that list
	// redirects the transitions.
	datagen::StateMachineState walk = regular("walk", "clips/walk_a");
	walk.animations = {"clips/walk_a", "clips/walk_b"};
	walk.probabilities = {0.5f, 1.0f};
	// Never the clip just played.
	walk.randomization = 2;
	// Marker times are fractions of the state's length, not seconds: "step" at 0.3 comes 0.3 s
	// into the one-second walk_a, but would come 0.6 s into the two-second walk_b.
	walk.timeline = {{0.0f, "walk_in", datagen::ENTER_TRIGGER_MARKER},
	                 {0.3f, "step", datagen::TRIGGER_MARKER},
	                 {0.8f, "walk_out", datagen::EXIT_TRIGGER_MARKER}};
	// No state has a transition for this event, so sending it shows up in the trace only as "no
	// action" lines.
	walk.exit_event = "walk_end";
	walk.exit_blend_time = 0.2f;
	// The order of the two "closest" entries matters. The first asks for the beat "right" and is
	// passed over when the nearest beat is "left"; the second then takes the event. At frame 70
	// that gives "beat mismatch left" followed by the closest-beat transition.
	walk.transitions = {{"lean", 1, 0.2f, datagen::BEAT_WAIT, ""},
	                    {"closest", 1, 0.1f, datagen::DIRECT, "right"},
	                    {"closest", 1, 0.1f, datagen::BEAT_CLOSEST, ""},
	                    {"fall", 3, 0.3f, datagen::DIRECT, ""},
	                    {"settle", 1, 0.25f, datagen::WAIT, ""}};
	walk.root_driving = 1;

	datagen::StateMachineState lean = regular("lean", "clips/walk_a");
	lean.type = datagen::MIX_STATE;
	lean.animations = {"clips/walk_a", "clips/walk_b"};
	// The programs are in postfix order: push 1, push variable 0, subtract. With "lean" at 0.25
	// the weights are 0.75 and 0.25, so they add up to 1 for whatever value the variable has.
	lean.weights = {lean.add_program({literal(1.0f), variable(0), SUB}), lean.add_program({variable(0)})};
	lean.timeline = {{0.4f, "lean_tick", datagen::TRIGGER_MARKER}};
	// With a blend time of 0 the old entry disappears in the same frame in which the new one
	// starts, as frame 40 of the trace shows.
	lean.transitions = {{"scrub", 2, 0.0f, datagen::PERCENT_SYNC, ""}, {"fall", 3, 0.3f, datagen::DIRECT, ""}};

	datagen::StateMachineState scrub = regular("scrub", "clips/walk_a");
	scrub.type = datagen::TIME_STATE;
	scrub.time_variable = 1;
	// Both markers lie before the point where the percent sync enters this state (about 83
	// percent), so they are logged as jumped past and neither is fired.
	scrub.timeline = {{0.1f, "ignored", datagen::TRIGGER_MARKER}, {0.2f, "also_ignored", datagen::EVENT_MARKER}};
	scrub.transitions = {{"walk", 0, 0.1f, datagen::INVERSE_PERCENT_SYNC, ""}};

	datagen::StateMachineState fall;
	fall.name = "fall";
	fall.type = datagen::RAGDOLL_STATE;
	fall.ragdoll = 0;
	fall.constant_speed(1.0f);
	fall.transitions = {{"up", 0, 0.2f, datagen::DIRECT, ""}};

	datagen::StateMachineState rest = test::empty_state("rest");
	rest.transitions = {{"wave", 1, 0.2f, datagen::DIRECT, ""}};
	datagen::StateMachineState wave = regular("wave", "clips/wave", false);
	// Halfway through a one-second clip is 15 frames. Entered at frame 5, before that frame's
	// update, the state sends the event at frame 19 and so returns its own layer to "rest".
	wave.timeline = {{0.5f, "wave_done", datagen::EVENT_MARKER}};
	wave.transitions = {{"wave_done", 0, 0.2f, datagen::DIRECT, ""}};

	datagen::StateMachineDesc d;
	// The number after each list of states is the index of the state the layer starts in: "walk"
	// and "rest".
	d.layers = {{{walk, lean, scrub, fall}, 0}, {{rest, wave}, 0}};
	d.events = {"lean", "closest", "fall", "settle", "scrub", "walk", "up", "wave", "wave_done", "walk_end"};
	d.variable_names = {"lean", "clock"};
	// In the order of variable_names, and addressed by index elsewhere: variable(0) is "lean",
	// while scrub's time_variable and the script's index 1 are "clock".
	d.variables = {0.5f, 0.0f};
	d.ragdolls = {{{"arm"}, {"body"}}};
	return d;
}

std::vector<test::MachineClip> traced_clips()
{
	// Three bones match the rig's default count. The beats of the two walking clips sit at the
	// same fractions (0.25 of 1 s and 0.5 of 2 s are both a quarter), so a mix of them can start
	// on one common beat: frame 15 sets the clips to 0.2500 and 0.5000.
	return {{"clips/walk_a", test::still_clip(3, 1.0f, {{"heel", 0.5f}}, {{"left", 0.25f}, {"right", 0.75f}})},
	        {"clips/walk_b", test::still_clip(3, 2.0f, {{"toe", 1.0f}}, {{"left", 0.5f}, {"right", 1.5f}})},
	        {"clips/wave", test::still_clip(3, 1.0f)}};
}

// Frame: what the script does before the frame's update.
struct Step {
	// A step either sends an event or, when event is null, sets the variable with that index to
	// value. Event steps carry -1 as the index, which is never used.
	int frame;
	const char* event;
	int variable;
	float value;
};
// The frames are chosen against the clips' clocks, so moving one changes what it tests. "lean" at
// frame 12 comes with walk_b at 11/30 = 0.3667 s, leaving 0.1333 s to the "left" beat at 0.5 s;
// the queued transition is therefore taken four updates later, at frame 15.
const Step SCRIPT[] = {
    {5, "wave", -1, 0.0f},     {12, "lean", -1, 0.0f},  {30, nullptr, 0, 0.25f}, {40, "scrub", -1, 0.0f},
    {45, nullptr, 1, 0.5f},    {50, nullptr, 1, 0.75f}, {55, "walk", -1, 0.0f},  {70, "closest", -1, 0.0f},
    {80, "fall", -1, 0.0f},    {90, "up", -1, 0.0f},    {95, "settle", -1, 0.0f},
};

std::vector<std::string> traced_names()
{
	// A name that appears in the log or in a record but is absent from this list stays in hex in
	// the trace and no longer matches the golden text.
	return {"walk",  "lean",     "scrub",     "fall",     "rest",    "wave",         "walk_in",      "step",
	        "walk_out", "walk_end", "lean_tick", "ignored",  "also_ignored", "wave_done", "closest", "settle",
	        "up",    "heel",     "toe",       "left",     "right",   "clips/walk_a", "clips/walk_b", "clips/wave",
	        "arm",   "body",     "clock"};
}

// Hex ids as the log prints them, replaced by the names they stand for.
std::string named(std::string text)
{
	// Both widths are tried because one name may be hashed either way: events, markers and beats
	// show as 32-bit ids.
	for (const std::string& n : traced_names()) {
		for (const std::string& hex : {std::string(IdString32(n.c_str()).to_string()),
		                               std::string(IdString64(n.c_str()).to_string())}) {
			// The search resumes at the start of the inserted name, and every occurrence is
			// replaced before the next hash is tried.
			for (size_t at = text.find(hex); at != std::string::npos; at = text.find(hex, at))
				text.replace(at, hex.size(), n);
		}
	}
	return text;
}

std::string fixed(double v)
{
	// Four decimals hide differences in the last bits of a float. Numbers inside the machine's own
	// log lines do not pass through here and are compared as printed.
	char b[32];
	snprintf(b, sizeof(b), "%.4f", v);
	return b;
}

// What the blender holds of each entry that the trace follows: its clips,
// weights, speed, trigger mode and constraints; whether it fades in, out or
// is in full.
std::map<uint32_t, std::string> entries(const AnimationBlender& b, const std::map<const AnimationResource*, std::string>& clips)
{
	// Keyed by entry id, so the lines come out in order of id whatever the order of layers and
	// states in the blender.
	std::map<uint32_t, std::string> out;
	for (const AnimationBlender::Layer& l : b.layers()) {
		for (const AnimationBlender::State& s : l.states) {
			const AnimationBlender::Playing& p = s.playing;
			std::ostringstream e;
			e << "layer " << l.id << " entry " << p.id << ":";
			// An entry without clips, such as the one a ragdoll state starts.
			if (p.mix_count == 0)
				e << " pose";
			for (unsigned m = 0; m < p.mix_count; ++m)
				e << " " << clips.at(p.animation[m]) << " x" << fixed(p.weight[m]) << " scale " << fixed(p.time_scale[m]);
			e << " speed " << fixed(p.speed);
			// Indexed by trigger_mode, so the texts must keep the order of that enum's values.
			static const char* const modes[] = {"triggers on", "triggers off", "triggers skip one"};
			e << ", " << modes[p.trigger_mode];
			if (p.bone_weights)
				e << ", blend set";
			if (p.muted_layers_mask)
				e << ", mutes " << p.muted_layers_mask;
			// FLT_MAX means that no fade-out has been asked for. This is tested first, so an entry
			// told to leave before its fade-in is complete is reported as fading out.
			if (s.crossfade._fade_out_t < FLT_MAX)
				e << ", fading out";
			else if (s.crossfade._fade_in < 1.0f)
				e << ", fading in";
			out[p.id] = e.str();
		}
	}
	return out;
}

// The times the machine set on the entries' animations since the player's
// last update.
std::vector<std::string> time_sets(const AnimationBlender& b, const AnimationPlayer& player)
{
	std::vector<std::string> out;
	for (const AnimationBlender::Layer& l : b.layers())
		for (const AnimationBlender::State& s : l.states)
			for (unsigned m = 0; m < s.playing.mix_count; ++m) {
				// The flag and the time are read before the player's next update, which is why the
				// test calls follow_blender ahead of rig.player.update.
				const AnimationPlayer::Animation& a = player.animation(s.playing.handle[m]);
				if (a.time_set)
					out.push_back("entry " + std::to_string(s.playing.id) + " clip " + std::to_string(m) +
					              " set to " + fixed(a.set_t));
			}
	return out;
}

// Reads the same layout as MachineRig::take_triggers but leaves the stream as it is; the caller
// clears it. Records of unknown types are listed by number instead of skipped, so an unexpected
// one makes the trace differ.
std::vector<std::string> records(const EventStream& stream, const Unit* unit)
{
	std::vector<std::string> out;
	for (const char* p = stream.begin(); p < stream.end();) {
		uint32_t size = 0, type = 0;
		memcpy(&size, p, 4);
		memcpy(&type, p + 4, 4);
		if (type == AnimationStateMachine::TriggerEvent::type) {
			AnimationStateMachine::TriggerEvent e;
			memcpy(static_cast<void*>(&e), p + 8, sizeof(e));
			out.push_back(named("record trigger " + std::string(e.trigger.to_string())) +
			              (e.unit == unit ? " for the unit" : " for another unit"));
		} else if (type == AnimationStateMachine::LogEvent::type) {
			AnimationStateMachine::LogEvent e;
			memcpy(static_cast<void*>(&e), p + 8, sizeof(e));
			out.push_back(named("record " + std::string(e.event_type) + " " + e.beat.to_string()));
		} else {
			out.push_back("record of type " + std::to_string(type));
		}
		p += 8 + size;
	}
	return out;
}

// Global because the ragdoll hooks are plain functions with no place for state of their own.
// follow_blender prints the list and empties it once per frame.
std::vector<std::string> traced_ragdoll_calls;

// Both id lists are half-open pointer ranges; an empty one leaves just its heading word in the
// line.
void record_ragdoll(const char* what, const IdString32* db, const IdString32* de, const IdString32* kb,
                    const IdString32* ke)
{
	std::string line = std::string("ragdoll ") + what + " dynamic";
	for (const IdString32* i = db; i != de; ++i)
		line += std::string(" ") + i->to_string();
	line += " keyframed";
	for (const IdString32* i = kb; i != ke; ++i)
		line += std::string(" ") + i->to_string();
	traced_ragdoll_calls.push_back(named(line));
}
void enable_ragdoll(Unit*, const IdString32* db, const IdString32* de, const IdString32* kb, const IdString32* ke)
{
	record_ragdoll("on", db, de, kb, ke);
}
void disable_ragdoll(Unit*, const IdString32* db, const IdString32* de, const IdString32* kb, const IdString32* ke)
{
	record_ragdoll("off", db, de, kb, ke);
}

// The "LOG:" lines of the machine in captured standard output.
std::vector<std::string> log_lines(const std::string& out)
{
	std::vector<std::string> lines;
	std::istringstream in(out);
	// Lines without this prefix are dropped, so other output to stdout during the capture does not
	// disturb the trace.
	const std::string prefix = "[Animation] ";
	for (std::string line; std::getline(in, line);)
		if (line.compare(0, prefix.size(), prefix) == 0)
			lines.push_back(named(line.substr(prefix.size())));
	return lines;
}

// Declared here because the test uses the text ahead of its definition at the end. Without extern,
// a const at namespace scope has internal linkage and would need its initialiser on the spot.
extern const char* const GOLDEN;

}  // namespace animation_state_machine_trace_test_file

using namespace animation_state_machine_trace_test_file;

TEST(AnimationStateMachineTrace, a_scripted_machine_of_two_layers_follows_its_golden_trace)
{
	// The hooks are static, shared by all machines in the process. They are taken out again before
	// the first assertion, so a failing comparison cannot leave them installed for later tests.
	AnimationStateMachine::set_ragdoll_calls({&enable_ragdoll, &disable_ragdoll});
	traced_ragdoll_calls.clear();
	// Seeded before the machine exists, because entering "walk" on creation already makes a random
	// choice of clip (walk_b in the trace). An extra draw from this generator anywhere in the run
	// can change later choices and so the golden text.
	global_random().set_seed(7);
	test::MachineRig rig(traced_clips());
	int unit_token = 0;
	// Stands for a unit by address alone: records compares the pointer and the ragdoll hooks
	// ignore it, so nothing here reads through it.
	Unit* unit = reinterpret_cast<Unit*>(&unit_token);
	std::map<const AnimationResource*, std::string> clips;
	for (const char* c : {"clips/walk_a", "clips/walk_b", "clips/wave"})
		clips[rig.clip(c)] = c;

	std::ostringstream trace;
	// The entries as last printed. follow_blender compares the present ones with these and writes
	// only what is gone, new or changed, then stores the present ones for the next call.
	std::map<uint32_t, std::string> before;
	AnimationBlender::RootMode root = rig.blender.root_mode();
	auto follow_blender = [&](std::ostream& out) {
		const std::map<uint32_t, std::string> now = entries(rig.blender, clips);
		for (const auto& [id, line] : before)
			if (!now.count(id))
				out << "  blender: entry " << id << " gone\n";
		for (const auto& [id, line] : now) {
			auto was = before.find(id);
			if (was == before.end())
				out << "  blender: new " << line << "\n";
			else if (was->second != line)
				out << "  blender: now " << line << "\n";
		}
		// Unlike the entry lines, these are not compared with the last frame. "scrub" sets its
		// clip's time at every update, so a line appears for each frame from 40 to 54 even while
		// "clock" stands still.
		for (const std::string& t : time_sets(rig.blender, rig.player))
			out << "  blender: " << t << "\n";
		if (rig.blender.root_mode() != root) {
			root = rig.blender.root_mode();
			out << "  blender: root mode " << root << "\n";
		}
		for (const std::string& r : traced_ragdoll_calls)
			out << "  " << r << "\n";
		traced_ragdoll_calls.clear();
		before = now;
	};

	testing::internal::CaptureStdout();
	// Does by hand what MachineRig::start does, because start passes a null unit and this test
	// checks that the records carry its own.
	rig.resource = test::MachineResource(test::load_with<AnimationStateMachineResource>(
	    &animation_state_machine_resource::load, datagen::state_machine_resource(traced_machine())));
	rig.machine = std::make_unique<AnimationStateMachine>(rig.rm, *rig.resource, rig.blender, unit, *rig.graph,
	                                                      *rig.skeleton);
	AnimationStateMachine& m = *rig.machine;
	// Switched on after construction, so the "created" block has no "LOG:" lines; the enter
	// trigger of "walk" appears as a record in frame 1.
	m.set_logging(true);
	trace << "created\n";
	for (const std::string& l : log_lines(testing::internal::GetCapturedStdout()))
		trace << "  " << l << "\n";
	follow_blender(trace);

	for (int f = 1; f <= 120; ++f) {
		std::ostringstream frame;
		testing::internal::CaptureStdout();
		// The script's steps run inside the capture and ahead of update, so their log lines land
		// in the same frame, and a state entered by an event already advances in that frame's
		// update.
		for (const Step& s : SCRIPT) {
			if (s.frame != f)
				continue;
			if (s.event) {
				frame << "  script: event " << s.event << "\n";
				m.event(IdString32(s.event), nullptr);
			} else {
				frame << "  script: " << named(rig.resource->variable_names[s.variable].to_string()) << " = "
				      << fixed(s.value) << "\n";
				m.set_variable(static_cast<uint32_t>(s.variable), s.value);
			}
		}
		m.update(1.0f / 30.0f, rig.stream);
		for (const std::string& l : log_lines(testing::internal::GetCapturedStdout()))
			frame << "  " << l << "\n";
		for (const std::string& r : records(rig.stream, unit))
			frame << "  " << r << "\n";
		// Emptied each frame so that a record is reported once, under the frame that wrote it.
		rig.stream.clear();
		follow_blender(frame);
		// Frames in which nothing happened are left out.
		if (!frame.str().empty())
			trace << "frame " << f << "\n" << frame.str();
		// The blender advances after the trace is taken, so the end of a fade shows one frame
		// later: a 0.2 s blend begun at frame 5 gets its six updates in frames 5 to 10 and reads
		// as full at frame 11.
		rig.player.update(SizedCallback<24>());
		rig.blender.update(1.0f / 30.0f);
	}
	AnimationStateMachine::set_ragdoll_calls({});

	std::vector<std::string> got, want;
	{
		std::istringstream a(trace.str()), b(GOLDEN);
		for (std::string line; std::getline(a, line);)
			got.push_back(line);
		for (std::string line; std::getline(b, line);)
			want.push_back(line);
	}
	// Runs to the longer of the two traces, so missing or surplus lines at the end fail as well.
	// The assertion stops at the first difference, since the lines after it would mostly be
	// shifted.
	for (size_t i = 0; i < got.size() || i < want.size(); ++i) {
		const std::string g = i < got.size() ? got[i] : "(nothing)";
		const std::string w = i < want.size() ? want[i] : "(nothing)";
		ASSERT_EQ(w, g) << "line " << i + 1 << " of the trace:\n" << trace.str();
	}
}

namespace animation_state_machine_trace_test_file {

// The text starts right after the opening parenthesis, as a newline there would count as an empty
// first line. Its numbers can be worked out: equal weights make the mix last 1.5 s (45 frames),
// and 0.75 to 0.25 makes it 1.25 s (37.5 frames). From 0.25 at frame 15, 14 frames at the first
// rate and 10 at the second give 0.8278, the percentage logged at frame 40. An exit trigger taken
// by a queued transition inside update is recorded one frame later (15 and 16, 112 and 113).
const char* const GOLDEN = R"(created
  blender: new layer 0 entry 1: clips/walk_b x1.0000 scale 1.0000 speed 1.0000, triggers on
  blender: root mode 1
frame 1
  record trigger walk_in for the unit
frame 5
  script: event wave
  LOG: event(wave)
  LOG:   walk
  LOG:     no action matching event wave
  LOG:   rest
  LOG:     direct transition to wave blend 0.200000
  blender: new layer 1 entry 2: clips/wave x1.0000 scale 1.0000 speed 1.0000, triggers on, fading in
  blender: root mode 0
frame 11
  blender: now layer 1 entry 2: clips/wave x1.0000 scale 1.0000 speed 1.0000, triggers on
frame 12
  script: event lean
  LOG: event(lean)
  LOG:   walk
  LOG:     queing beat transition to lean in 0.133333 blend 0.200000
  LOG:   wave
  LOG:     no action matching event lean
frame 15
  LOG: exit_state(): taking exit trigger walk_out
  LOG: update(): taking queued transition to lean
  record beat left
  blender: now layer 0 entry 1: clips/walk_b x1.0000 scale 1.0000 speed 1.0000, triggers on, fading out
  blender: new layer 0 entry 3: clips/walk_a x0.5000 scale 1.0000 clips/walk_b x0.5000 scale 2.0000 speed 1.0000, triggers skip one, fading in
  blender: entry 3 clip 0 set to 0.2500
  blender: entry 3 clip 1 set to 0.5000
frame 16
  record trigger walk_out for the unit
  blender: now layer 0 entry 3: clips/walk_a x0.5000 scale 1.0000 clips/walk_b x0.5000 scale 2.0000 speed 1.0000, triggers on, fading in
frame 19
  LOG: update(): state machine event wave_done
  LOG: event(wave_done)
  LOG:   lean
  LOG:     no action matching event wave_done
  LOG:   wave
  LOG:     direct transition to rest blend 0.200000
  blender: now layer 1 entry 2: clips/wave x1.0000 scale 1.0000 speed 1.0000, triggers on, fading out
frame 21
  blender: entry 1 gone
  blender: now layer 0 entry 3: clips/walk_a x0.5000 scale 1.0000 clips/walk_b x0.5000 scale 2.0000 speed 1.0000, triggers on
frame 22
  LOG: update(): state machine trigger lean_tick
  record trigger lean_tick for the unit
frame 25
  blender: entry 2 gone
frame 28
  LOG: update(): animation trigger heel
  record trigger heel for the unit
frame 30
  script: lean = 0.2500
  blender: now layer 0 entry 3: clips/walk_a x0.7500 scale 1.0000 clips/walk_b x0.2500 scale 2.0000 speed 1.0000, triggers on
frame 37
  record beat right
frame 40
  script: event scrub
  LOG: event(scrub)
  LOG:   lean
  LOG:     percent sync to scrub
  LOG: blend_in_state(): jumping past trigger ignored
  LOG: blend_in_state(): jumping past trigger also_ignored
  LOG:     at 82.777779 percent
  LOG:   rest
  LOG:     no action matching event scrub
  blender: entry 3 gone
  blender: new layer 0 entry 4: clips/walk_a x1.0000 scale 1.0000 speed 0.0000, triggers off
  blender: entry 4 clip 0 set to 0.0000
frame 41
  blender: entry 4 clip 0 set to 0.0000
frame 42
  blender: entry 4 clip 0 set to 0.0000
frame 43
  blender: entry 4 clip 0 set to 0.0000
frame 44
  blender: entry 4 clip 0 set to 0.0000
frame 45
  script: clock = 0.5000
  blender: entry 4 clip 0 set to 0.5000
frame 46
  blender: entry 4 clip 0 set to 0.5000
frame 47
  blender: entry 4 clip 0 set to 0.5000
frame 48
  blender: entry 4 clip 0 set to 0.5000
frame 49
  blender: entry 4 clip 0 set to 0.5000
frame 50
  script: clock = 0.7500
  blender: entry 4 clip 0 set to 0.7500
frame 51
  blender: entry 4 clip 0 set to 0.7500
frame 52
  blender: entry 4 clip 0 set to 0.7500
frame 53
  blender: entry 4 clip 0 set to 0.7500
frame 54
  blender: entry 4 clip 0 set to 0.7500
frame 55
  script: event walk
  LOG: event(walk)
  LOG:   scrub
  LOG:     inverse percent sync to walk
  LOG: blend_in_state(): taking enter trigger walk_in
  LOG: blend_in_state(): jumping past trigger step
  LOG: blend_in_state(): jumping past trigger walk_out
  LOG:     at 86.111114 percent
  LOG:   rest
  LOG:     no action matching event walk
  record trigger walk_in for the unit
  blender: now layer 0 entry 4: clips/walk_a x1.0000 scale 1.0000 speed 0.0000, triggers off, fading out
  blender: new layer 0 entry 5: clips/walk_b x1.0000 scale 1.0000 speed 1.0000, triggers skip one, fading in
  blender: entry 5 clip 0 set to 1.7222
  blender: root mode 1
frame 56
  blender: now layer 0 entry 5: clips/walk_b x1.0000 scale 1.0000 speed 1.0000, triggers on, fading in
frame 57
  LOG: event(walk_end)
  LOG:   walk
  LOG:     no action matching event walk_end
  LOG:   rest
  LOG:     no action matching event walk_end
frame 58
  blender: entry 4 gone
  blender: now layer 0 entry 5: clips/walk_b x1.0000 scale 1.0000 speed 1.0000, triggers on
frame 65
  blender: now layer 0 entry 5: clips/walk_a x1.0000 scale 1.0000 speed 1.0000, triggers on
  blender: entry 5 clip 0 set to 0.0222
frame 70
  script: event closest
  LOG: event(closest)
  LOG:   walk
  LOG:     beat mismatch left
  LOG:     closest beat transition to lean blend 0.100000
  LOG: exit_state(): taking exit trigger walk_out
  LOG:     closest beat offset 0.250000 blend 0.100000
  LOG:   rest
  LOG:     no action matching event closest
  record trigger walk_out for the unit
  blender: now layer 0 entry 5: clips/walk_a x1.0000 scale 1.0000 speed 1.0000, triggers on, fading out
  blender: new layer 0 entry 6: clips/walk_a x0.7500 scale 1.0000 clips/walk_b x0.2500 scale 2.0000 speed 1.0000, triggers skip one, fading in
  blender: entry 6 clip 0 set to 0.2500
  blender: entry 6 clip 1 set to 0.5000
  blender: root mode 0
frame 71
  blender: now layer 0 entry 6: clips/walk_a x0.7500 scale 1.0000 clips/walk_b x0.2500 scale 2.0000 speed 1.0000, triggers on, fading in
frame 73
  blender: entry 5 gone
  blender: now layer 0 entry 6: clips/walk_a x0.7500 scale 1.0000 clips/walk_b x0.2500 scale 2.0000 speed 1.0000, triggers on
frame 75
  LOG: update(): state machine trigger lean_tick
  record trigger lean_tick for the unit
frame 80
  script: event fall
  LOG: event(fall)
  LOG:   lean
  LOG:     direct transition to fall blend 0.300000
  LOG: blend_in_state(): enable ragdoll
  LOG:   rest
  LOG:     no action matching event fall
  blender: entry 6 gone
  blender: new layer 0 entry 7: pose speed 1.0000, triggers on
  ragdoll on dynamic arm keyframed body
frame 90
  script: event up
  LOG: event(up)
  LOG:   fall
  LOG:     direct transition to walk blend 0.200000
  LOG: exit_state(): disable ragdoll
  LOG: blend_in_state(): taking enter trigger walk_in
  LOG:   rest
  LOG:     no action matching event up
  record trigger walk_in for the unit
  blender: entry 7 gone
  blender: new layer 0 entry 8: pose speed 1.0000, triggers on, fading out
  blender: new layer 0 entry 9: clips/walk_a x1.0000 scale 1.0000 speed 1.0000, triggers on, fading in
  blender: root mode 1
  ragdoll off dynamic arm keyframed body
frame 95
  script: event settle
  LOG: event(settle)
  LOG:   walk
  LOG:     queing transition to lean in 0.583333 blend 0.250000
  LOG:   rest
  LOG:     no action matching event settle
frame 96
  blender: entry 8 gone
  blender: now layer 0 entry 9: clips/walk_a x1.0000 scale 1.0000 speed 1.0000, triggers on
frame 97
  record beat left
frame 98
  LOG: update(): state machine trigger step
  record trigger step for the unit
frame 106
  LOG: update(): animation trigger heel
  record trigger heel for the unit
frame 112
  LOG: exit_state(): taking exit trigger walk_out
  LOG: update(): taking queued transition to lean
  record beat right
  blender: now layer 0 entry 9: clips/walk_a x1.0000 scale 1.0000 speed 1.0000, triggers on, fading out
  blender: new layer 0 entry 10: clips/walk_a x0.7500 scale 1.0000 clips/walk_b x0.2500 scale 2.0000 speed 1.0000, triggers on, fading in
  blender: root mode 0
frame 113
  record trigger walk_out for the unit
frame 120
  blender: entry 9 gone
  blender: now layer 0 entry 10: clips/walk_a x0.7500 scale 1.0000 clips/walk_b x0.2500 scale 2.0000 speed 1.0000, triggers on
)";

}  // namespace animation_state_machine_trace_test_file

}  // namespace kelvaron
