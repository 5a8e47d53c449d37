#pragma once
// Flow graphs for tests that show what reached them: source nodes and
// external events whose out sides print a line under "trigger", and a log of
// those lines, so that tests watch real graphs run.

#include "application/flow/flow.h"
#include "foundation/error/console_link.h"
#include "tools/datagen/flow_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kelvaron::test {

// --- flow graphs that show what reaches them ---------------------------------

// Flow kinds the recording graphs use.
namespace flow_kinds {
constexpr uint32_t DELAY = 6;
constexpr uint32_t UNIT_SPAWNED = 7;
constexpr uint32_t PHYSICS_TRIGGER = 12;
constexpr uint32_t PHYSICS_COLLISION = 13;
constexpr uint32_t MOVER_ACTOR_COLLISION = 14;
constexpr uint32_t MOVER_MOVER_COLLISION = 15;
constexpr uint32_t LEVEL_TRIGGER = 36;
}  // namespace flow_kinds

// A flow graph whose nodes print what reached them under "trigger": a source
// node prints "<tag> <node>:<slot>" for the slot its out side fires, a named
// external event "<tag> <name>". Source nodes take the indices asked for, so
// that the packed ids actors and movers carry name them.
class RecordingFlow {
public:
	explicit RecordingFlow(std::string tag) : _tag(std::move(tag)) {}

	// A source node of the kind at index `node`. A delay node waits `delay` seconds.
	RecordingFlow& source(unsigned node, uint32_t kind, float delay = 0.0f)
	{
		_sources.push_back({node, kind, delay, {}});
		return *this;
	}
	// The out side of `from` also runs the in-event of source `to` (a delay node).
	RecordingFlow& chain(unsigned from, unsigned to)
	{
		for (Source& s : _sources)
			if (s.node == from)
				s.chained.push_back(to);
		return *this;
	}
	// An external event: "unit_spawned" and "unit_spawned_editor" get unit-spawned nodes.
	RecordingFlow& external(const std::string& name)
	{
		_externals.push_back(name);
		return *this;
	}

	// The graph; it lives as long as the test program, so that units and
	// levels may outlive this object.
	const FlowResource* get()
	{
		if (!_blob)
			build();
		return reinterpret_cast<const FlowResource*>(_blob->data());
	}
	// The blob and, apart, the image of one instance, as a unit resource holds them.
	datagen::Bytes blob() { return get() ? *_blob : datagen::Bytes(); }
	datagen::Bytes image()
	{
		const FlowResource& fr = *get();
		return datagen::Bytes(_blob->begin() + fr.resource_data_size,
		                      _blob->begin() + fr.resource_data_size + fr.dynamic_data_size);
	}
	// The record a source node's out side read from its event.
	template <class T>
	T record(const flow::TriggerContext& tc, unsigned node) const
	{
		T t;
		memcpy(static_cast<void*>(&t), tc.dynamic_data + _record_slot.at(node), sizeof(T));
		return t;
	}

private:
	struct Source {
		unsigned node;
		uint32_t kind;
		float delay;
		std::vector<unsigned> chained;
	};

	static unsigned slots_of(uint32_t kind)
	{
		return kind == flow_kinds::PHYSICS_TRIGGER || kind == flow_kinds::PHYSICS_COLLISION ||
		               kind == flow_kinds::LEVEL_TRIGGER
		           ? 3
		           : 1;
	}
	static unsigned record_size(uint32_t kind)
	{
		switch (kind) {
		case flow_kinds::UNIT_SPAWNED: return 4;
		case flow_kinds::PHYSICS_TRIGGER: return 16;
		case flow_kinds::PHYSICS_COLLISION: return 64;
		case flow_kinds::MOVER_ACTOR_COLLISION: return 56;
		case flow_kinds::MOVER_MOVER_COLLISION: return 16;
		case flow_kinds::LEVEL_TRIGGER: return 24;
		default: return 4;
		}
	}

	void build()
	{
		using datagen::FlowPayload;
		datagen::FlowRecord f;
		datagen::FlowImage image;
		unsigned count = 0;
		for (const Source& s : _sources)
			count = std::max(count, s.node + 1);
		// Unused indices hold once nodes nothing reaches.
		const uint32_t spare = image.u32(0);
		f.nodes.assign(count, {19, {}, FlowPayload().u32(spare).out({})});
		const auto print = [&](const std::string& text) {
			f.nodes.push_back({1, {}, FlowPayload().text(_tag + " " + text)});
			return static_cast<uint16_t>(f.nodes.size() - 1);
		};
		for (const Source& s : _sources) {
			FlowPayload p;
			if (s.kind == flow_kinds::DELAY) {
				p.u32(image.f32(s.delay));
			} else {
				const uint32_t slot = image.zeros(record_size(s.kind), true);
				_record_slot[s.node] = slot;
				p.u32(slot);
			}
			std::vector<datagen::FlowOutList> outs;
			for (unsigned k = 0; k < slots_of(s.kind); ++k) {
				datagen::FlowOutList list = {{print(std::to_string(s.node) + ":" + std::to_string(k)), 0}};
				for (unsigned to : s.chained)
					list.push_back({static_cast<uint16_t>(to), 0});
				outs.push_back(list);
			}
			if (slots_of(s.kind) == 1)
				p.out(outs[0]);
			else
				p.out_array(outs);
			f.nodes[s.node] = {s.kind, {}, p};
		}
		for (const std::string& name : _externals) {
			const uint16_t printer = print(name);
			if (name == "unit_spawned" || name == "unit_spawned_editor") {
				const uint32_t slot = image.unit();
				f.nodes.push_back({flow_kinds::UNIT_SPAWNED, {}, FlowPayload().u32(slot).out({{printer, 0}})});
				_record_slot[static_cast<unsigned>(f.nodes.size() - 1)] = slot;
			} else {
				f.nodes.push_back({0, {}, FlowPayload().u32(image.u32(0)).out_array({{{printer, 0}}})});
			}
			f.external_events.push_back({datagen::id32(name), {static_cast<uint16_t>(f.nodes.size() - 1), 0}});
		}
		f.image = image.bytes;
		static std::deque<datagen::Bytes> kept;
		kept.push_back(datagen::flow_blob(f));
		_blob = &kept.back();
		const char* error = flow_resource::check(_blob->data(), _blob->size());
		EXPECT_EQ(nullptr, error) << (error ? error : "");
	}

	std::string _tag;
	std::vector<Source> _sources;
	std::vector<std::string> _externals;
	std::map<unsigned, uint32_t> _record_slot;
	const datagen::Bytes* _blob = nullptr;
};

// What the flow graphs printed while it lives, in order ("<tag> <what>"); a
// callback runs inside each print, in the flow that printed it.
class FlowLog {
public:
	// The latest log made takes the lines until it goes.
	FlowLog() : _previous(console_link::hooks()), _previous_log(current())
	{
		current() = this;
		console_link::set_hooks(hooks());
	}
	~FlowLog()
	{
		console_link::set_hooks(_previous);
		current() = _previous_log;
	}

	std::vector<std::string> lines;
	// Lines of the other systems, as "<system>|<message>".
	std::vector<std::string> other;
	std::function<void(const std::string&)> on_line;

	FlowLog(const FlowLog&) = delete;
	FlowLog& operator=(const FlowLog&) = delete;

private:
	static FlowLog*& current()
	{
		static FlowLog* log = nullptr;
		return log;
	}
	static bool exists() { return true; }
	static void wait_for_connection(float) {}
	static bool update_output() { return true; }
	static void send_log(const char*, const char* system, const char* message, unsigned length)
	{
		FlowLog* log = current();
		if (!log)
			return;
		std::string line(message, length);
		while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
			line.pop_back();
		if (strcmp(system, "trigger") != 0) {
			log->other.push_back(std::string(system) + "|" + line);
			return;
		}
		log->lines.push_back(line);
		if (log->on_line)
			log->on_line(line);
	}
	static void send_call_stack(unsigned, const void* const*) {}
	static const console_link::Hooks* hooks()
	{
		static const console_link::Hooks h{&exists, &wait_for_connection, &update_output, &send_log,
		                                   &send_call_stack};
		return &h;
	}

	const console_link::Hooks* _previous;
	FlowLog* _previous_log;
};

}  // namespace kelvaron::test
