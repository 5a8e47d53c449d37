#pragma once
// Up to four machines of one game session in a test process (peers 0xA to
// 0xD, every transport knowing every other), on a configuration of three
// object types with one 16-bit int each and two string messages, "say" and
// the session-bound "bound"; the host PA takes the others in.

#include "tests/application/network/session_nodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace kelvaron::test {

constexpr PeerId PA = 0xA, PB = 0xB, PC = 0xC, PD = 0xD;

// Three object types (2 type bits on the wire), each with one 16-bit int; the
// messages "say" (not session bound) and "bound" (session bound), a string each.
inline datagen::NetworkConfigRecord session_config(uint32_t network_type)
{
	datagen::NetworkConfigRecord c;
	c.network_type = network_type;
	c.reliable_send_buffer_size = 16384;
	c.reliable_receive_buffer_size = 4096;
	c.parameters = {{"value", datagen::NET_INT, 16}, {"text", datagen::NET_STRING, 0}};
	for (const char* name : {"thing", "other", "third"}) {
		datagen::NetObjectRecord o;
		o.name = name;
		o.fields = {{"value", 0}};
		c.objects.push_back(o);
	}
	c.messages = {{"say", true, false, 1.0f, {1}}, {"bound", true, true, 1.0f, {1}}};
	return c;
}

inline unsigned thing(const NetworkConfig& nc) { return lookup_game_object(&nc, IdString32("thing")) - &nc.objects[0]; }

inline std::vector<PeerId> list_of(GameSession& s)
{
	std::vector<PeerId> ids;
	for (unsigned i = 0; i < s.num_peers(); ++i)
		ids.push_back(s.peer(i));
	return ids;
}

// PA session of `n` machines, PA first, every transport knowing every other.
struct Machines {
	explicit Machines(uint32_t network_type = PEER_TO_PEER, unsigned n = 4, bool record_host = false)
	    : config(load_network_config(session_config(network_type)))
	{
		const PeerId ids[] = {PA, PB, PC, PD};
		for (unsigned i = 0; i < n; ++i)
			nodes.push_back(std::make_unique<Node>(jobs, *config, ids[i], record_host && i == 0));
		for (auto& x : nodes)
			for (auto& y : nodes)
				if (x != y)
					x->knows(*y);
	}
	Node& operator[](PeerId id) { return *nodes[id - PA]; }
	std::vector<Node*> all()
	{
		std::vector<Node*> v;
		for (auto& n : nodes)
			v.push_back(n.get());
		return v;
	}
	bool run_until(std::function<bool()> done) { return test::run_until(clock, all(), done); }
	void run_for(unsigned frames) { test::run_for(clock, all(), frames); }
	std::vector<unsigned char> value(int v)
	{
		std::vector<unsigned char> d(4);
		memcpy(d.data(), &v, 4);
		return d;
	}
	unsigned create(PeerId on, int v)
	{
		std::vector<unsigned char> d = value(v);
		return (*this)[on].session().create_game_object(thing(*config), reinterpret_cast<const char*>(d.data()));
	}

	ManualClock clock;
	NetworkJobs jobs{0};
	ConfigPtr config;
	std::vector<std::unique_ptr<Node>> nodes;
};

// PA hosts and adds the others in order; returns when all lists agree.
inline void join_all(Machines& m, const std::vector<PeerId>& members)
{
	m[PA].session().make_game_session_host();
	for (PeerId p : members)
		m[PA].session().add_peer(p);
	std::vector<PeerId> want{PA};
	want.insert(want.end(), members.begin(), members.end());
	ASSERT_TRUE(m.run_until([&] {
		for (PeerId p : members)
			if (list_of(m[p].session()) != want)
				return false;
		return true;
	}));
}

inline unsigned count(const std::vector<Event>& events, int event)
{
	return static_cast<unsigned>(std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.event == event; }));
}

}  // namespace kelvaron::test
