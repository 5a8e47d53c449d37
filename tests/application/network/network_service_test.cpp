// The network service: its settings, the console command "network", the dump
// file and its crash hook, and the frame without a backend.

#include "application/network/bad_transport_simulator.h"
#include "application/network/connection.h"
#include "application/network/endpoint.h"
#include "application/network/lan/lan_client.h"
#include "application/network/lobby.h"
#include "application/network/network.h"
#include "application/network/token_bucket.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "tests/application/network/network_test_support.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

namespace kelvaron {

namespace network_service_test_file {

class CountingLobby : public ILobby {
public:
	explicit CountingLobby(int* updates) : _updates(updates) {}
	void update(float) override { ++*_updates; }
	void endpoint_garbage_collect(HashSet<PeerId>&) override {}

private:
	int* _updates;
};

// A network service with all that create() needs. The members are built in the order they are
// declared, so settings stands before network, whose constructor reads its root. The client stands
// after network and is destroyed before it, so a test that calls create() must call shutdown()
// before the Bound goes out of scope.
struct Bound {
	explicit Bound(const char* settings_text = "") : settings(settings_text), network(settings.root()) {}
	// Kept apart from the constructor so that a test can also use the service before it has a
	// transport.
	void create() { network.create(&client, jobs.jobs, config.config, settings.root(), false); }
	// One frame, 0.05 s unless given, with the same empty callback in both places.
	void frame(float dt = 0.05f) { network.update(dt, none, none); }

	test::NetworkJobs jobs{0};
	test::TestNetworkConfig config;
	test::Settings settings;
	Network network;
	LanClient client{0, 1};
	Callback32 none;
};

}  // namespace network_service_test_file

using namespace network_service_test_file;

TEST(NetworkService, settings_give_the_buffer_sizes_and_the_address_the_local_network_listens_on)
{
	test::LogLines log;
	{
		test::Settings s;
		Network n(s.root());
		// 0 stands for a size that the settings do not give.
		EXPECT_EQ(0, n.reliable_send_buffer_size());
		EXPECT_EQ(0, n.reliable_receive_buffer_size());
		EXPECT_EQ(IPAddress::loopback(), n.lan_bind_address());
		EXPECT_EQ(nullptr, n.config());
		EXPECT_FALSE(n.has_backend());
	}
	{
		test::Settings s("network = { reliable_send_buffer_size = 1000 reliable_receive_buffer_size = 2000 "
		                 "lan_bind_address = \"0.0.0.0\" }");
		Network n(s.root());
		EXPECT_EQ(1000, n.reliable_send_buffer_size());
		EXPECT_EQ(2000, n.reliable_receive_buffer_size());
		EXPECT_EQ(IPAddress::any(), n.lan_bind_address());
	}
	// Values of the wrong kind count as absent; an address that is none is refused.
	{
		// Three ways to be wrong: a number below zero, text where a number goes, and text that is
		// no address. The sizes fall back to 0; the address falls back to loopback and is also
		// logged.
		test::Settings s("network = { reliable_send_buffer_size = -5 reliable_receive_buffer_size = \"big\" "
		                 "lan_bind_address = \"everywhere\" }");
		Network n(s.root());
		EXPECT_EQ(0, n.reliable_send_buffer_size());
		EXPECT_EQ(0, n.reliable_receive_buffer_size());
		EXPECT_EQ(IPAddress::loopback(), n.lan_bind_address());
		EXPECT_TRUE(log.has("lan_bind_address must be an IPv4 address"));
	}
	// Sizes from the settings win over the configuration's.
	Bound b("network = { reliable_send_buffer_size = 3000 }");
	b.create();
	// Asked for before the transport has a slot for peer 2, and again after it has one. The first
	// call must not keep the second from giving an endpoint.
	b.network.connection()->ensure_endpoint(2);
	// The slot leads back to the client's own address, so peer 2 needs no second socket.
	b.client.lan_transport().add_slot(2, b.client.lan_transport().address());
	b.network.connection()->ensure_endpoint(2);
	Endpoint* e = static_cast<Connection*>(b.network.connection())->endpoint(2);
	ASSERT_NE(nullptr, e);
	// Nothing has been sent, so what is left is the whole buffer: the 3000 of the settings, not
	// the 64 * 1024 that TestNetworkConfig gives by default.
	EXPECT_EQ(3000u, e->reliable_send_buffer_left());
	b.network.shutdown();
}

TEST(NetworkService, the_network_command_edits_the_bad_transport_simulator_and_the_log_level)
{
	test::LogLines log;
	Bound b;
	// Without a transport.
	for (const char* sub : {"packet_loss", "latency", "limit", "qos"}) {
		// Cleared for each subcommand, so that each has to log the line itself. The command still
		// returns true: it was recognised, though there is nothing to act on.
		log.clear();
		EXPECT_TRUE(b.network.command(sub, "0.5", "", ""));
		EXPECT_TRUE(log.has("|Network system not initialized.")) << sub;
	}
	b.create();
	BadTransportSimulator& sim = b.client.lan_transport().simulator();

	// One value: a fixed latency for every peer without its own entry.
	EXPECT_TRUE(b.network.command("latency", "0.05", "", ""));
	// 0x99 has no entry and reads the one of peer 0, which a command without a peer id writes.
	EXPECT_FLOAT_EQ(0.05f, sim.settings(0x99).latency_min);
	EXPECT_FLOAT_EQ(0.05f, sim.settings(0x99).latency_max);
	// A peer of its own, by hex id after a # sign.
	EXPECT_TRUE(b.network.command("latency", "#1a", "0.02", "0.2"));
	EXPECT_FLOAT_EQ(0.02f, sim.settings(0x1a).latency_min);
	EXPECT_FLOAT_EQ(0.2f, sim.settings(0x1a).latency_max);
	EXPECT_FLOAT_EQ(0.05f, sim.settings(0x99).latency_max);
	// A hex id without the sign is refused and changes nothing.
	log.clear();
	// The count shows that no entry was made for the refused id, and the latency of peer 0 shows
	// that "1a" was not taken as a value for everyone.
	const unsigned entries = sim.num_settings();
	EXPECT_FALSE(b.network.command("latency", "1a", "", ""));
	EXPECT_TRUE(log.has("|Peer id must be preceded by a # sign"));
	EXPECT_EQ(entries, sim.num_settings());
	EXPECT_FLOAT_EQ(0.05f, sim.settings(0).latency_min);

	// With a peer id in front the values move one argument on, so 0.25 is the loss of 0x1a while
	// peer 0 keeps 0.
	EXPECT_TRUE(b.network.command("packet_loss", "#1a", "0.25", ""));
	EXPECT_FLOAT_EQ(0.25f, sim.settings(0x1a).packet_loss);
	EXPECT_FLOAT_EQ(0.0f, sim.settings(0).packet_loss);
	// Without a peer id the first value is how long loss lasts and the second how long packets
	// pass.
	EXPECT_TRUE(b.network.command("packet_loss_duration", "2", "3", ""));
	EXPECT_FLOAT_EQ(2.0f, sim.settings(0).packet_loss_duration);
	EXPECT_FLOAT_EQ(3.0f, sim.settings(0).packet_pass_duration);
	EXPECT_TRUE(b.network.command("duplication", "0.1", "", ""));
	EXPECT_FLOAT_EQ(0.1f, sim.settings(0).packet_duplication);
	// Absent values take their defaults: latency 0, and the max follows the min.
	EXPECT_TRUE(b.network.command("latency", "", "", ""));
	EXPECT_FLOAT_EQ(0.0f, sim.settings(0).latency_max);
	EXPECT_TRUE(b.network.command("latency", "#ff", "0.3", ""));
	EXPECT_FLOAT_EQ(0.3f, sim.settings(0xff).latency_max);
	// An id that does not read as hex is peer 0.
	EXPECT_TRUE(b.network.command("duplication", "#zz", "0.4", ""));
	EXPECT_FLOAT_EQ(0.4f, sim.settings(0).packet_duplication);

	// Upload first, then download. Each is multiplied by 1000 / 8: 64 gives 8000 tokens a second
	// and 128 gives 16000.
	EXPECT_TRUE(b.network.command("limit", "64", "128", ""));
	ASSERT_NE(nullptr, sim.upload_limiter());
	EXPECT_FLOAT_EQ(8000.0f, sim.upload_limiter()->tokens_per_second());
	EXPECT_FLOAT_EQ(16000.0f, sim.download_limiter()->tokens_per_second());
	// The endpoint has to exist before "qos" runs, as the test reads the rate from its bucket.
	b.client.lan_transport().add_slot(2, b.client.lan_transport().address());
	b.network.connection()->ensure_endpoint(2);
	EXPECT_TRUE(b.network.command("qos", "80", "", ""));
	Endpoint* e = static_cast<Connection*>(b.network.connection())->endpoint(2);
	ASSERT_NE(nullptr, e->reliable_bucket());
	// 80 * 1000 / 8 is 10000; the reliable bucket gets half of that.
	EXPECT_FLOAT_EQ(5000.0f, e->reliable_bucket()->tokens_per_second());

	// The log level: a known name, or a line and no change.
	const int level = _network_log_level;
	// The level is a global. The LogLines above puts the old one back at the end of the test, so
	// the changes made here do not reach other tests.
	log.clear();
	EXPECT_TRUE(b.network.command("log", "", "", ""));
	EXPECT_TRUE(log.has("|Unknown log level "));
	EXPECT_EQ(level, _network_log_level);
	EXPECT_TRUE(b.network.command("log", "loud", "", ""));
	EXPECT_TRUE(log.has("|Unknown log level loud"));
	EXPECT_TRUE(b.network.command("log", "spew", "", ""));
	EXPECT_EQ(NETWORK_LOG_SPEW, _network_log_level);
	EXPECT_TRUE(b.network.command("log", "silent", "", ""));
	EXPECT_EQ(NETWORK_LOG_SILENT, _network_log_level);

	// Numbers the simulator and the token buckets cannot take are refused
	// and change nothing: NaN, infinities, negative values, probabilities
	// above 1, hours of latency, text where a number goes.
	const BadTransportSimulator::Settings before = sim.settings(0x1a);
	const float upload = sim.upload_limiter()->tokens_per_second();
	const float bucket = e->reliable_bucket()->tokens_per_second();
	// The subcommand and its three arguments. Some rows pair a good first value with a bad second
	// one, such as latency 0.1 and "0.2x": the command must check both before it stores either, or
	// the minimum of 0x1a would go from 0.02 to 0.1.
	const struct {
		const char* a;
		const char* b;
		const char* c;
		const char* d;
	} refused[] = {
	    {"latency", "#1a", "nan", ""},       {"latency", "#1a", "0.1", "inf"},     {"latency", "#1a", "-1", ""},
	    {"latency", "#1a", "1e30", ""},      {"latency", "#1a", "0.1", "0.2x"},    {"packet_loss", "#1a", "1.5", ""},
	    {"packet_loss", "#1a", "-0.1", ""},  {"duplication", "#1a", "nan", ""},    {"packet_loss_duration", "#1a", "2", "-3"},
	    {"limit", "nan", "1", ""},           {"limit", "64", "-inf", ""},          {"limit", "1e30", "1", ""},
	    {"qos", "nan", "", ""},              {"qos", "-80", "", ""},               {"qos", "fast", "", ""},
	};
	for (const auto& r : refused) {
		EXPECT_FALSE(b.network.command(r.a, r.b, r.c, r.d)) << r.a << " " << r.b << " " << r.c << " " << r.d;
		// Compared exactly, not within a tolerance, since a refused command must leave the very
		// same value.
		EXPECT_EQ(before.latency_min, sim.settings(0x1a).latency_min) << r.a << " " << r.c;
		EXPECT_EQ(before.latency_max, sim.settings(0x1a).latency_max) << r.a << " " << r.d;
		EXPECT_EQ(before.packet_loss, sim.settings(0x1a).packet_loss) << r.a << " " << r.c;
		EXPECT_EQ(before.packet_duplication, sim.settings(0x1a).packet_duplication) << r.a << " " << r.c;
		EXPECT_EQ(before.packet_pass_duration, sim.settings(0x1a).packet_pass_duration) << r.a << " " << r.d;
		EXPECT_EQ(upload, sim.upload_limiter()->tokens_per_second()) << r.a << " " << r.b;
		EXPECT_EQ(bucket, e->reliable_bucket()->tokens_per_second()) << r.a << " " << r.b;
	}

	// Unknown and empty subcommands return false, and null strings must be withstood in every
	// argument.
	EXPECT_FALSE(b.network.command("bandwidth", "1", "", ""));
	EXPECT_FALSE(b.network.command("", "", "", ""));
	EXPECT_FALSE(b.network.command(ConstString(nullptr), ConstString(nullptr), ConstString(nullptr), ConstString(nullptr)));
	b.network.shutdown();
}

TEST(NetworkService, the_log_setting_names_a_dump_whose_folder_is_made_and_which_records_the_traffic)
{
	// Declared before the Bound, so the folder is removed only after the service is gone.
	io_test::TempDirectory dir;
	const std::string text = "network = { log = \"" + (dir / "dumps") + "/%DATE%_%TIME%.kvnd\" }";
	Bound b(text.c_str());
	b.create();
	ASSERT_TRUE(b.network.dump_open());
	// Copied while the dump is open, because the file is read after shutdown() has closed it.
	const std::string name = b.network.dump_name();
	// The time has dots between its parts, and neither placeholder may be left in the name.
	EXPECT_TRUE(std::regex_match(name, std::regex(".*/dumps/[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}\\.kvnd")))
	    << name;
	EXPECT_TRUE(std::filesystem::is_directory(dir / "dumps"));
	b.frame();
	b.network.write_dump_tag("abc");
	b.network.shutdown();
	EXPECT_FALSE(b.network.dump_open());
	const std::string bytes = io_test::read_file(name);
	ASSERT_GE(bytes.size(), 24u);
	EXPECT_EQ("KVND", bytes.substr(0, 4));
	EXPECT_NE(std::string::npos, bytes.find("FRAM"));
	// The length is given because the text holds zero bytes: 4 for the name, 4 for a big-endian
	// size of 4, and 4 for "abc" with its terminator, which the size counts.
	EXPECT_NE(std::string::npos, bytes.find(std::string("TAGS\0\0\0\4abc\0", 12)));
}

TEST(NetworkService, a_dump_that_cannot_be_opened_is_reported_and_the_service_runs_without_one)
{
	test::LogLines log;
	io_test::TempDirectory dir;
	io_test::write_file(dir / "file", "x");
	// A folder that cannot be made because a plain file is in its way, a dump whose parent is that
	// file, and a path that is itself a folder.
	for (const std::string& path : {dir / "file/below/dump.kvnd", dir / "file/dump.kvnd", std::string(dir.c_str())}) {
		log.clear();
		const std::string text = "network = { log = \"" + path + "\" }";
		Bound b(text.c_str());
		b.create();
		EXPECT_FALSE(b.network.dump_open()) << path;
		EXPECT_TRUE(log.has("Failed to open dump file " + path)) << path;
		b.client.lan_transport().add_slot(2, b.client.lan_transport().address());
		// A reliable message of one zero byte, then a frame, so that the places that would record
		// traffic run without a dump.
		b.network.connection()->send_reliable(2, "\0", 1);
		b.frame();
		b.network.shutdown();
	}
	// The file in the way must not have been replaced or cut short by the attempts.
	EXPECT_EQ("x", io_test::read_file(dir / "file"));
}

TEST(NetworkService, a_crash_closes_the_dump_and_the_service_still_unregisters_its_hook_afterwards)
{
	io_test::TempDirectory dir;
	const std::string text = "network = { log = \"" + (dir / "crash.kvnd") + "\" }";
	{
		// In a scope of its own, so that the service is destroyed before the callbacks are called
		// a second time.
		Bound b(text.c_str());
		b.create();
		b.client.lan_transport().add_slot(2, b.client.lan_transport().address());
		// Traffic before the crash, so that the dump holds more than its start when the hook
		// closes it.
		b.network.connection()->send_reliable(2, "\0", 1);
		b.frame();
		ASSERT_TRUE(b.network.dump_open());
		// Runs the registered callbacks as a crash would, but the process goes on and can look at
		// the result.
		error_internal::call_error_callbacks();
		EXPECT_FALSE(b.network.dump_open());
		// Flushed and closed by the crash hook.
		const std::string bytes = io_test::read_file(dir / "crash.kvnd");
		EXPECT_EQ("KVND", bytes.substr(0, 4));
		EXPECT_NE(std::string::npos, bytes.find("EPCR"));
		// Traffic after it writes into no dump.
		b.network.connection()->send_reliable(2, "\0", 1);
		b.frame();
		b.frame();
		// The whole file is compared, so even one byte added after the close would show.
		EXPECT_EQ(bytes, io_test::read_file(dir / "crash.kvnd"));
		// Must cope with a dump that the hook has already closed.
		b.network.shutdown();
	}
	// The service is gone: its hook must be too.
	error_internal::call_error_callbacks();
}

TEST(NetworkService, without_a_backend_an_update_steps_only_the_lobbies_and_shutdown_deletes_them)
{
	test::Settings s;
	Network n(s.root());
	int updates = 0;
	// Made with the service's own allocator, since shutdown() deletes the lobbies that are still
	// added.
	n.add_lobby(n.allocator().make_new<CountingLobby>(&updates));
	ILobby* kept = n.allocator().make_new<CountingLobby>(&updates);
	n.add_lobby(kept);
	Callback32 none;
	n.update(0.1f, none, none);
	EXPECT_EQ(2, updates);
	// Removing a lobby hands it back to the caller undeleted. The next update reaches only the
	// other one, which takes the count from 2 to 3.
	n.remove_lobby(kept);
	n.update(0.1f, none, none);
	EXPECT_EQ(3, updates);
	n.shutdown();
	EXPECT_EQ(0u, n.num_lobbies());
	// The removed lobby was not shutdown()'s to delete, so the test does it, while the allocator
	// of n still exists.
	n.allocator().make_delete(kept);
}

// Named with the DeathTest ending so that the framework runs it before the other tests, as its
// checks start a child process.
TEST(NetworkServiceDeathTest, misuse_is_an_assertion)
{
	test::Settings s;
	Network n(s.root());
	// The service was constructed but create() was never called, so there is no peer id to give.
	EXPECT_DEATH(n.peer_id(), "You must create a game before asking for peer id");
}

}  // namespace kelvaron
