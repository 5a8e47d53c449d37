#include "foundation/collection/murmur_hash.h"
#include "foundation/collection/string_stream.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/thread/event.h"
#include "foundation/thread/thread_manager.h"
#include "foundation/thread/thread_platform.h"
#include "platform/kernel/pthread.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace kelvaron;
using test::eventually;

namespace {

struct Probe {
	Event started{true, false, "started"};
	Event release{true, false, "release"};
	std::string name_seen;
	std::string os_name;
	uint64_t affinity = 0;
};

void probe_entry(void* data)
{
	Probe& p = *static_cast<Probe*>(data);
	p.name_seen = threads::name();
	char os_name[32] = {};
	pthread_getname_np(pthread_self(), os_name, sizeof(os_name));
	p.os_name = os_name;
	thread_platform::affinity(thread_platform::self(), &p.affinity);
	p.started.set();
	p.release.wait();
}

uint64_t process_mask()
{
	uint64_t mask = 0;
	thread_platform::affinity(thread_platform::self(), &mask);
	return mask;
}

// Some machines (sandboxed kernels among them) accept affinity masks and ignore
// them. A thread is started on the lowest processor the process may use, the way
// the platform layer starts them, and asked where it may run.
bool affinity_is_applied_here()
{
	cpu_set_t allowed;
	CPU_ZERO(&allowed);
	if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
		return false;
	if (CPU_COUNT(&allowed) < 2)
		return true;
	int lowest = 0;
	while (!CPU_ISSET(lowest, &allowed))
		++lowest;
	cpu_set_t one;
	CPU_ZERO(&one);
	CPU_SET(lowest, &one);
	pthread_attr_t attr;
	pthread_attr_init(&attr);
	pthread_attr_setaffinity_np(&attr, sizeof(one), &one);
	cpu_set_t seen;
	CPU_ZERO(&seen);
	pthread_t thread;
	auto entry = [](void* out) -> void* {
		sched_getaffinity(0, sizeof(cpu_set_t), static_cast<cpu_set_t*>(out));
		return nullptr;
	};
	int started = pthread_create(&thread, &attr, entry, &seen);
	pthread_attr_destroy(&attr);
	if (started != 0)
		return false;
	pthread_join(thread, nullptr);
	return CPU_EQUAL(&one, &seen);
}

unsigned listed_threads(ThreadManager& tm)
{
	StringStream s(memory_globals::default_allocator());
	tm.list_threads(s);
	std::string text = s.c_str();
	unsigned lines = 0;
	for (char c : text)
		lines += c == '\n';
	return lines - 1;
}

}  // namespace

TEST(ThreadManager, names_without_a_manager_are_empty)
{
	EXPECT_STREQ("", threads::name());
	EXPECT_STREQ("", threads::name(ThreadHash{1234}));
	{
		test::ThreadingSetup setup;
		EXPECT_STREQ("main", threads::name());
		EXPECT_STREQ("", threads::name(ThreadHash{1234}));
	}
	EXPECT_STREQ("", threads::name());
}

TEST(ThreadManager, thread_hash_is_murmur_of_the_id_bytes)
{
	ThreadID id = 0x0123456789abcdefull;
	EXPECT_EQ(murmur_hash(&id, 8, 0), thread_hash(id).value);
	EXPECT_EQ(thread_hash(id), thread_hash(id));
	EXPECT_NE(thread_hash(id), thread_hash(id + 1));
}

// Its threads are the engine's: their global new is reported while the
// program runs, even though the thread that made them is not checked.
TEST(ThreadManagerDeathTest, a_thread_it_made_reports_the_global_new)
{
	EXPECT_EXIT(
	    {
		    test::ThreadingSetup setup;
		    _assert_on_new_delete = true;
		    // Through a volatile pointer: the compiler may not leave the pair out.
		    static int* volatile kept;
		    ThreadID id = setup.manager->create_thread(
		        "allocator",
		        [](void*) {
			        kept = new int(1);
			        delete kept;
		        },
		        nullptr, 1001, 0x3F);
		    setup.manager->wait_for_thread(setup.manager->handle(id));
		    _assert_on_new_delete = false;
		    _exit(2);
	    },
	    testing::ExitedWithCode(1), "Don't use new!");
}

TEST(ThreadManager, listing_with_only_the_main_thread)
{
	test::ThreadingSetup setup;
	StringStream s(memory_globals::default_allocator());
	setup.manager->list_threads(s);
	char expected[128];
	snprintf(expected, sizeof(expected), "Registered threads: \n%016llx main\n",
	         static_cast<unsigned long long>(ThreadManager::current_thread_id()));
	EXPECT_STREQ(expected, s.c_str());
}

TEST(ThreadManagerThreaded, created_threads_are_named_registered_and_unregistered)
{
	test::ThreadingSetup setup;
	ThreadManager& tm = *setup.manager;
	Probe probe;
	const char* long_name = "a thread with a rather long name";
	ThreadID id = tm.create_thread(long_name, &probe_entry, &probe, 1001, 0x3F);
	probe.started.wait();

	EXPECT_TRUE(tm.is_alive(id));
	EXPECT_STREQ(long_name, tm.name(id));
	EXPECT_STREQ(long_name, tm.name(thread_hash(id)));
	EXPECT_STREQ(long_name, threads::name(thread_hash(id)));
	EXPECT_EQ(long_name, probe.name_seen);
	// The engine keeps the whole name; the OS gets its first 15 characters.
	EXPECT_EQ(std::string(long_name).substr(0, 15), probe.os_name);
	EXPECT_EQ(2u, listed_threads(tm));

	probe.release.set();
	// The record goes as soon as the entry returns, before anyone joins.
	EXPECT_TRUE(eventually([&] { return !tm.is_alive(id); }));
	EXPECT_STREQ("", tm.name(id));
	tm.wait_for_thread(tm.handle(id));
	EXPECT_EQ(id, tm.handle(id));
	EXPECT_EQ(1u, listed_threads(tm));
}

TEST(ThreadManagerThreaded, affinity_masks_are_applied_except_for_all_processors)
{
	if (!affinity_is_applied_here())
		GTEST_SKIP() << "this machine does not apply thread affinity masks";
	test::ThreadingSetup setup;
	ThreadManager& tm = *setup.manager;
	const uint64_t all = process_mask();
	struct Case {
		unsigned long requested;
		uint64_t expected;
	};
	// On a machine with fewer processors the mask is clipped; a mask that names
	// none of them leaves the thread unrestricted.
	const Case cases[] = {
	    {0x0F, platform::kernel::clip_affinity_mask(0x0F)},
	    {0x30, platform::kernel::clip_affinity_mask(0x30)},
	    {0x01, platform::kernel::clip_affinity_mask(0x01)},
	    {0x3F, all},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.requested);
		Probe probe;
		// The priority argument has no effect.
		ThreadID id = tm.create_thread("affinity", &probe_entry, &probe, c.requested == 0x0F ? 1000 : 2000, c.requested);
		probe.started.wait();
		EXPECT_EQ(c.expected, probe.affinity);
		EXPECT_NE(0u, probe.affinity);
		probe.release.set();
		tm.wait_for_thread(tm.handle(id));
	}
}

// Under a narrower processor set than the machine's (a container's CPU set, a
// CI machine's, taskset) threads are pinned only within it. The test runs
// itself again in a process started on two processors at most; that process
// checks every mask against the set it was given.
TEST(ThreadManagerThreaded, affinity_masks_stay_within_the_processors_the_process_may_use)
{
	if (!affinity_is_applied_here())
		GTEST_SKIP() << "this machine does not apply thread affinity masks";
	if (const char* given = getenv("KV_NARROWED_PROCESSORS")) {
		const uint64_t allowed = strtoull(given, nullptr, 16);
		test::ThreadingSetup setup;
		ThreadManager& tm = *setup.manager;
		for (unsigned long requested : {0x01ul, 0x02ul, 0x0Ful, 0x30ul, 0xC0ul, ALL_PROCESSORS_AFFINITY_MASK}) {
			SCOPED_TRACE(requested);
			uint64_t within = requested == ALL_PROCESSORS_AFFINITY_MASK ? 0 : requested & allowed;
			Probe probe;
			ThreadID id = tm.create_thread("narrowed", &probe_entry, &probe, 1000, requested);
			probe.started.wait();
			EXPECT_EQ(within ? within : allowed, probe.affinity);
			probe.release.set();
			tm.wait_for_thread(tm.handle(id));
		}
		return;
	}
	uint64_t all = process_mask();
	uint64_t narrowed = 0;
	for (unsigned i = 0; i < 64 && __builtin_popcountll(narrowed) < 2; ++i)
		if (all & (1ull << i))
			narrowed |= 1ull << i;
	ASSERT_NE(0u, narrowed);

	char mask_text[32];
	snprintf(mask_text, sizeof(mask_text), "KV_NARROWED_PROCESSORS=%llx", static_cast<unsigned long long>(narrowed));
	std::vector<char*> env;
	for (char** e = environ; *e; ++e)
		env.push_back(*e);
	env.push_back(mask_text);
	env.push_back(nullptr);
	std::string filter = "--gtest_filter=ThreadManagerThreaded.affinity_masks_stay_within_the_processors_the_process_may_use";
	char self[] = "/proc/self/exe";
	char* argv[] = {self, filter.data(), nullptr};

	// A new process starts with the mask of the thread that starts it.
	pid_t child = -1;
	int spawned = -1;
	std::thread starter([&] {
		cpu_set_t set;
		CPU_ZERO(&set);
		for (unsigned i = 0; i < 64; ++i)
			if (narrowed & (1ull << i))
				CPU_SET(i, &set);
		if (sched_setaffinity(0, sizeof(set), &set) == 0)
			spawned = posix_spawn(&child, self, nullptr, nullptr, argv, env.data());
	});
	starter.join();
	ASSERT_EQ(0, spawned);
	int status = 0;
	ASSERT_EQ(child, waitpid(child, &status, 0));
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(0, WEXITSTATUS(status)) << "the run on processors " << std::hex << narrowed << " failed";
}

TEST(ThreadManagerThreaded, threads_that_end_at_once_never_outlive_their_record)
{
	// The new thread removes its record when its entry returns, which may happen
	// before thread creation has returned to the creator.
	test::ThreadingSetup setup;
	ThreadManager& tm = *setup.manager;
	ThreadID ids[64];
	for (ThreadID& id : ids)
		id = tm.create_thread("short", [](void*) {}, nullptr, 1001, 0x3F);
	for (ThreadID id : ids)
		tm.wait_for_thread(tm.handle(id));
	for (ThreadID id : ids)
		EXPECT_FALSE(tm.is_alive(id));
	EXPECT_EQ(1u, listed_threads(tm));
}

TEST(ThreadManagerThreaded, external_threads_register_and_unregister)
{
	test::ThreadingSetup setup;
	ThreadManager& tm = *setup.manager;
	std::atomic<ThreadID> id{0};
	Event registered(true, false, "registered");
	Event done(true, false, "done");
	std::thread other([&] {
		id = ThreadManager::current_thread_id();
		tm.register_external_thread(id, "outsider");
		registered.set();
		done.wait();
	});
	registered.wait();
	EXPECT_TRUE(tm.is_alive(id));
	EXPECT_STREQ("outsider", tm.name(id.load()));
	tm.unregister_thread(id);
	EXPECT_FALSE(tm.is_alive(id));
	tm.unregister_thread(id);
	tm.unregister_thread(42);
	done.set();
	other.join();
	EXPECT_EQ(1u, listed_threads(tm));
}
