#pragma once
// What the programs that play one peer of a game session in a process of
// their own share: the process's services (threads, a two-worker job system,
// statistics), settings from text, the network configuration from a record,
// and the RPC bodies of messages with at most one string parameter.

#include "application/network/field_codec.h"
#include "application/network/network_config.h"
#include "foundation/config/const_config.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/make_const_config.h"
#include "foundation/config/sjson.h"
#include "foundation/error/error_context.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/math/half.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/network_bit_stream.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "foundation/thread/threads.h"
#include "tools/datagen/network_config_writer.h"

#include <string>

namespace kelvaron::peer_process {

// The configuration a record writes, loaded as the engine loads its resource;
// the record's bytes are kept in `bytes`, which must outlive it.
inline NetworkConfig* load_config(const datagen::NetworkConfigRecord& record, datagen::Bytes& bytes, const char* name)
{
	bytes = datagen::network_config(record);
	Allocator& a = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	return static_cast<NetworkConfig*>(game_session_config::load(nullptr, IdString64(name), archive, a, nullptr));
}

struct Settings {
	explicit Settings(const std::string& text)
	{
		Allocator& a = memory_globals::default_allocator();
		DynamicConfigValue v(a);
		sjson::parse(Buffer(const_cast<char*>(text.c_str()), static_cast<unsigned>(text.size())), v);
		blob = make_const_config::make_const_config(a, v, false);
	}
	~Settings() { memory_globals::default_allocator().deallocate(blob.p); }
	ConstConfigItem root() const { return ConstConfigItem(*reinterpret_cast<const ConstConfigRoot*>(blob.p)); }
	Buffer blob;
};

// The process's services: threads, a job system of two workers, statistics.
struct Services {
	Services()
	    : manager(make_manager()), profiler(memory_globals::debug_allocator(), *manager), pool(2, *manager, profiler),
	      jobs(pool), statistics(memory_globals::default_allocator(), profiler)
	{
		error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
		statistics::make_thread_statistics(memory_globals::default_allocator(), statistics);
		half_globals::init();
	}
	~Services() { statistics::delete_thread_statistics(memory_globals::default_allocator()); }
	static ThreadManager* make_manager()
	{
		thread_globals::init();
		ThreadManager* m = memory_globals::application_static_allocator().make_new<ThreadManager>("main");
		threads::set_thread_manager(m);
		return m;
	}
	ThreadManager* manager;
	Profiler profiler;
	ThreadPool pool;
	JobManager jobs;
	Statistics statistics;
};

// A message's body: its index, then its one string parameter, if it has one.
inline std::string rpc_body(const NetworkConfig& nc, const char* name, const std::string& text)
{
	const Message* m = lookup_message(&nc, IdString32(name));
	char buffer[256];
	NetworkBitStream out(buffer, sizeof(buffer));
	pack<unsigned char>(out, static_cast<unsigned char>(m - &nc.messages[0]));
	if (!m->parameters.empty())
		pack_string_parameter(out, text.data(), static_cast<unsigned>(text.size()));
	pack_complete_byte(out);
	return std::string(buffer, size(out));
}

// Reads a body rpc_body wrote: "<name> <text>" into line; the end of the
// body, or null for one that is not such a message.
inline const char* read_rpc(const NetworkConfig* nc, const char* p, unsigned left, std::string& line)
{
	NetworkBitStream in(const_cast<char*>(p), left);
	unsigned char index = 0;
	unpack<unsigned char>(in, index);
	if (in.error || !nc || index >= nc->messages.size())
		return nullptr;
	const Message& m = nc->messages[index];
	std::string text;
	if (!m.parameters.empty()) {
		const unsigned length = unpack_bits(in, 11);
		unpack_complete_byte(in);
		if (in.error || length > capacity_left(in))
			return nullptr;
		text.assign(in.p, length);
		in.p += length;
	} else {
		unpack_complete_byte(in);
	}
	line = std::string(m.name) + " " + text;
	return in.p;
}

}  // namespace kelvaron::peer_process
