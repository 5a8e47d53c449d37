#pragma once
// Console messages for tests of the console server and its port: a message of a
// type, and a receiver that records what reached it and on which thread.

#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/thread/thread_manager.h"

#include <string>
#include <vector>

namespace kelvaron::test {

struct Received {
	std::vector<std::string> types;
	std::vector<std::string> binary;
	std::vector<ThreadID> threads;

	static void receive(void* data, DynamicConfigValue& m)
	{
		Received& r = *static_cast<Received*>(data);
		r.types.push_back(m["type"].is_string() ? m["type"].to_string_unsafe() : "");
		r.binary.push_back(m.has("binary-data") ? std::string(m["binary-data"].to_data_unsafe().begin(),
		                                                      m["binary-data"].to_data_unsafe().size())
		                                        : std::string());
		r.threads.push_back(ThreadManager::current_thread_id());
	}
};

inline DynamicConfigValue message_of_type(const char* type)
{
	DynamicConfigValue v(memory_globals::default_allocator());
	v.set_empty_object();
	v["type"] = type;
	return v;
}

}  // namespace kelvaron::test
