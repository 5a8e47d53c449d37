#pragma once
// One flow instance of a graph written by datagen, outside any world: events
// go in by node and event index, slots are read by offset, and what the
// graph printed is in `log`.

#include "application/flow/flow.h"
#include "foundation/memory/memory_globals.h"
#include "tests/application/flow/flow_test_support.h"
#include "tools/datagen/flow_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>
#include <string>

namespace kelvaron::test {

using Lines = std::vector<std::string>;
constexpr float FLOW_NAN = NAN;

// Adds a debug print node that prints `text` and returns its index.
inline uint16_t printer(datagen::FlowRecord& f, const std::string& text)
{
	f.nodes.push_back({1, {}, datagen::FlowPayload().text(text)});
	return static_cast<uint16_t>(f.nodes.size() - 1);
}

// Appends a chain of n nodes of one kind, each firing the next through the
// list its payload is made around: the first prints "top" before it, the
// last prints "bottom" instead. Returns the first node.
inline uint16_t add_chain(datagen::FlowRecord& f, uint32_t kind, unsigned n,
                          const std::function<datagen::FlowPayload(const datagen::FlowOutList&)>& payload)
{
	const unsigned first = static_cast<unsigned>(f.nodes.size());
	const uint16_t top = static_cast<uint16_t>(first + n), bottom = static_cast<uint16_t>(first + n + 1);
	for (unsigned i = 0; i < n; ++i) {
		datagen::FlowOutList list = {{i + 1 == n ? bottom : static_cast<uint16_t>(first + i + 1), 0}};
		if (i == 0)
			list.insert(list.begin(), {top, 0});
		f.nodes.push_back({kind, {}, payload(list)});
	}
	printer(f, "top");
	printer(f, "bottom");
	return static_cast<uint16_t>(first);
}

// The native stack and the flow's depth at each line the graph prints, while
// this watches the log.
class StackAtLines {
public:
	explicit StackAtLines(FlowLog& log) : _log(log)
	{
		log.on_line = [this](const std::string&) {
			frames.push_back(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
			depths.push_back(flow::flow_recursion_depth());
		};
	}
	~StackAtLines() { _log.on_line = nullptr; }
	// Bytes of native stack between the first line and the last.
	uintptr_t spread() const
	{
		if (frames.empty())
			return 0;
		return frames.front() > frames.back() ? frames.front() - frames.back() : frames.back() - frames.front();
	}

	std::vector<uintptr_t> frames;
	std::vector<int> depths;

	StackAtLines(const StackAtLines&) = delete;
	StackAtLines& operator=(const StackAtLines&) = delete;

private:
	FlowLog& _log;
};

// The instance alone, without a log: with a console attached (as the log
// is), a report that ends the program waits two seconds for it.
class FlowInstance {
public:
	explicit FlowInstance(const datagen::FlowRecord& f)
	    : _blob(datagen::flow_blob(f)), _dd(memory_globals::default_allocator())
	{
		const char* error = flow_resource::check(_blob.data(), _blob.size());
		EXPECT_EQ(nullptr, error) << (error ? error : "");
		const FlowResource* fr = reinterpret_cast<const FlowResource*>(_blob.data());
		_dd.resize(fr->dynamic_data_size);
		memcpy(_dd.begin(), flow_dynamic_data(*fr), fr->dynamic_data_size);
		tc.flow = fr;
		tc.dynamic_data = _dd.begin();
	}

	void in(unsigned node, unsigned event = 0)
	{
		flow::trigger_in_event(tc, make_flow_event(static_cast<unsigned short>(node), static_cast<unsigned short>(event)));
	}
	void query(unsigned node) { in(node, QUERY_EVENT); }
	template <class T>
	T slot(uint32_t offset) const
	{
		T v;
		memcpy(static_cast<void*>(&v), tc.dynamic_data + offset, sizeof(T));
		return v;
	}
	template <class T>
	void set(uint32_t offset, const T& v)
	{
		memcpy(tc.dynamic_data + offset, static_cast<const void*>(&v), sizeof(T));
	}

	flow::TriggerContext tc;

	FlowInstance(const FlowInstance&) = delete;
	FlowInstance& operator=(const FlowInstance&) = delete;

private:
	datagen::Bytes _blob;
	FlowDynamicData _dd;
};

class FlowGraph : public FlowInstance {
public:
	explicit FlowGraph(const datagen::FlowRecord& f) : FlowInstance(f) {}

	FlowLog log;
};

}  // namespace kelvaron::test
