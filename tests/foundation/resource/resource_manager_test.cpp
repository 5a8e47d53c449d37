#include "foundation/resource/resource_manager.h"

#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/io/input_archive.h"
#include "tests/foundation/resource/render_context_recorder.h"
#include "tests/foundation/resource/resource_world.h"
#include "tools/datagen/bytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kelvaron;
using datagen::Bytes;

namespace {

const IdString64 RAW_TYPE("raw");
const IdString64 THING("thing");
const IdString64 GATED("gated");

// A "thing" is its loose file's text; every callback is recorded in order.
struct Thing {
	std::string text;
	int copy;
};

struct ThingType {
	std::vector<std::string> events;
	int copies = 0;
	std::thread::id main_thread = std::this_thread::get_id();
	bool callbacks_on_main = true;

	// How the next loads refuse their data: not at all, with a report (which
	// returns only inside a returning scope) or with an error line.
	enum Refusal { NONE, REPORT, ERROR_LINE };
	Refusal refuse = NONE;

	// Gate for "gated" loads: the loader thread waits inside the load until opened.
	std::mutex m;
	std::condition_variable cv;
	bool gate_open = true;
	int gate_entered = 0;

	void note(const std::string& e, const Thing* t)
	{
		events.push_back(e + " " + t->text + "#" + std::to_string(t->copy));
		if (std::this_thread::get_id() != main_thread)
			callbacks_on_main = false;
	}

	static void* load(void* ud, const ResourceID&, InputArchive& a, Allocator& alloc, RenderResourceContext* rrc)
	{
		ThingType& tt = *static_cast<ThingType*>(ud);
		{
			std::unique_lock<std::mutex> l(tt.m);
			++tt.gate_entered;
			tt.cv.notify_all();
			tt.cv.wait(l, [&tt] { return tt.gate_open; });
		}
		std::string text(static_cast<size_t>(a.size()), '\0');
		if (!text.empty())
			a.read(text.data(), static_cast<unsigned>(text.size()));
		if (rrc)
			resource_test::RenderContextRecorder::of(rrc).work.push_back("create " + text);
		if (tt.refuse == ERROR_LINE) {
			logging::error("Thing", "Thing %s refused", text.c_str());
			return nullptr;
		}
		if (tt.refuse == REPORT)
			KV_ERROR("Thing %s refused", text.c_str());
		std::lock_guard<std::mutex> l(tt.m);
		return alloc.make_new<Thing>(Thing{text, ++tt.copies});
	}
	static void destroy(void* ud, void* object, Allocator& alloc, RenderResourceContext* rrc)
	{
		ThingType& tt = *static_cast<ThingType*>(ud);
		Thing* t = static_cast<Thing*>(object);
		tt.note("destroy", t);
		if (rrc)
			resource_test::RenderContextRecorder::of(rrc).work.push_back("destroy " + t->text);
		alloc.make_delete(t);
	}
	static void bring_in(void* ud, void* object) { static_cast<ThingType*>(ud)->note("in", static_cast<Thing*>(object)); }
	static void bring_out(void* ud, void* object)
	{
		static_cast<ThingType*>(ud)->note("out", static_cast<Thing*>(object));
	}
	static void lookup(void* ud, void* object, ResourceManager&)
	{
		static_cast<ThingType*>(ud)->note("lookup", static_cast<Thing*>(object));
	}

	void close_gate()
	{
		std::lock_guard<std::mutex> l(m);
		gate_open = false;
	}
	void open_gate()
	{
		std::lock_guard<std::mutex> l(m);
		gate_open = true;
		cv.notify_all();
	}
	void wait_entered(int n)
	{
		std::unique_lock<std::mutex> l(m);
		cv.wait(l, [&] { return gate_entered >= n; });
	}
};

class ResourceManagerThreaded : public testing::Test {
protected:
	void SetUp() override
	{
		datagen::LooseDatabase db;
		for (uint64_t type : {datagen::id64("raw"), datagen::id64("thing"), datagen::id64("gated")})
			for (const char* n : {"a", "b", "c", "fallback"})
				db.resources.push_back({type, datagen::id64(n), {{0, Bytes(n, n + strlen(n)), {}}}});
		database = resource_test::open_loose(world.dir.c_str(), db);
		ASSERT_NE(nullptr, database);
		loader = a.make_new<ResourceLoader>(world.thread_manager(), database);
		rm = a.make_new<ResourceManager>(*loader);
	}
	void TearDown() override
	{
		a.make_delete(rm);
		a.make_delete(loader);
		a.make_delete(database);
	}

	void register_things(ResourceID type = THING)
	{
		rm->register_type(type)
		    .user_data(&things)
		    .load(&ThingType::load, &ThingType::destroy)
		    .bring(&ThingType::bring_in, &ThingType::bring_out)
		    .resource_lookup(&ThingType::lookup);
	}
	std::string text(ResourceID type, const char* name) { return rm->get<Thing>(type, IdString64(name)).text; }
	// Calls bring_in as a frame loop would until the condition holds.
	template <class F>
	void frames_until(F done)
	{
		for (int i = 0; i < 5000 && !done(); ++i) {
			rm->bring_in();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		ASSERT_TRUE(done());
	}

	resource_test::ResourceWorld world;
	Allocator& a = memory_globals::default_allocator();
	IExplodedDatabase* database = nullptr;
	ResourceLoader* loader = nullptr;
	ResourceManager* rm = nullptr;
	ThingType things;
	const IdString32 pkg = IdString32("pkg");
};

}  // namespace

TEST_F(ResourceManagerThreaded, registration_defaults_and_lookups_of_absent_resources)
{
	rm->register_type(RAW_TYPE);
	EXPECT_EXIT(rm->register_type(RAW_TYPE), testing::ExitedWithCode(1), "Assertion failed: !_types.has\\(type\\)");
	EXPECT_EXIT(rm->set_missing_resource(THING, IdString64("a")), testing::ExitedWithCode(1),
	            "Assertion failed: _types.has\\(type\\)");
	for (ResourceID type : {RAW_TYPE, THING}) {
		EXPECT_FALSE(rm->is_online(type, IdString64("a")));
		EXPECT_EQ(nullptr, rm->get_raw(type, IdString64("a")));
		EXPECT_EQ(0u, rm->version(type));
	}
	EXPECT_FALSE(rm->can_get(RAW_TYPE, IdString64("a")));  // autoload off: exactly is_online
	EXPECT_EQ(0u, rm->version());

	// A raw type: the object is the file's bytes in a block aligned to 4.
	rm->load(pkg, RAW_TYPE, IdString64("fallback"), nullptr);
	rm->flush();
	ASSERT_TRUE(rm->is_online(RAW_TYPE, IdString64("fallback")));
	const char* p = static_cast<const char*>(rm->get_raw(RAW_TYPE, IdString64("fallback")));
	EXPECT_EQ(0, memcmp("fallback", p, 8));
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 4);
	EXPECT_EQ(1u, rm->version(RAW_TYPE));
	EXPECT_EQ(1u, rm->version());
	Array<IdString64> names(a);
	rm->loaded_resources(RAW_TYPE, names);
	ASSERT_EQ(1u, names.size());
	EXPECT_EQ(IdString64("fallback"), names[0]);
	EXPECT_EXIT(rm->loaded_resources(THING, names), testing::ExitedWithCode(1), "Assertion failed: it != end\\(\\)\n");
	rm->unload(RAW_TYPE, IdString64("fallback"), nullptr);
	EXPECT_EQ(2u, rm->version(RAW_TYPE));
	EXPECT_FALSE(rm->is_online(RAW_TYPE, IdString64("fallback")));
}

TEST_F(ResourceManagerThreaded, loads_count_references_and_the_first_copy_wins)
{
	register_things();
	// Two loads in one batch: both are read, the second copy is brought out and
	// destroyed at once.
	rm->load(pkg, THING, IdString64("a"), nullptr);
	rm->load(pkg, THING, IdString64("a"), nullptr);
	rm->flush();
	EXPECT_EQ((std::vector<std::string>{"in a#1", "out a#2", "destroy a#2"}), things.events);
	EXPECT_EQ("a", text(THING, "a"));
	EXPECT_EQ(1, rm->get<Thing>(THING, IdString64("a")).copy);
	EXPECT_EQ(1u, rm->version(THING));

	// Already online and without stream data: counted when posted, never read.
	rm->load(pkg, THING, IdString64("a"), nullptr);
	rm->flush();
	EXPECT_EQ(2, things.copies);
	EXPECT_EQ(3u, things.events.size());

	// Three references: two unloads only lower the count, the third destroys.
	rm->unload(THING, IdString64("a"), nullptr);
	rm->unload(THING, IdString64("a"), nullptr);
	EXPECT_TRUE(rm->is_online(THING, IdString64("a")));
	EXPECT_EQ(1u, rm->version(THING));
	rm->unload(THING, IdString64("a"), nullptr);
	EXPECT_FALSE(rm->is_online(THING, IdString64("a")));
	EXPECT_EQ((std::vector<std::string>{"in a#1", "out a#2", "destroy a#2", "out a#1", "destroy a#1"}), things.events);
	EXPECT_EQ(2u, rm->version(THING));
	EXPECT_TRUE(things.callbacks_on_main);
	EXPECT_EXIT(rm->unload(THING, IdString64("a"), nullptr), testing::ExitedWithCode(1),
	            "\\[Context\\] unloading #ID\\[[0-9a-f]{16}\\].*Assertion failed: is_online\\(type, "
	            "name\\)\n\nResource not loaded #ID\\[[0-9a-f]{16}\\] #ID\\[[0-9a-f]{16}\\]");
}

TEST_F(ResourceManagerThreaded, sentinels_fence_batches)
{
	register_things();
	register_things(GATED);
	things.close_gate();
	rm->load(pkg, GATED, IdString64("a"), nullptr);
	Sentinel s0 = rm->load_sentinel();
	rm->load(pkg, THING, IdString64("b"), nullptr);
	Sentinel s1 = rm->load_sentinel();
	EXPECT_EQ(0u, s0);
	EXPECT_EQ(1u, s1);
	EXPECT_EXIT(rm->loaded_sentinel(2), testing::ExitedWithCode(1), "Assertion failed: s < _queued_sentinels");
	things.wait_entered(1);
	// Batch 1 waits in the manager until sentinel 0 completes.
	EXPECT_EQ(1u, loader->queued_requests());  // sentinel 0
	rm->bring_in();
	EXPECT_FALSE(rm->loaded_sentinel(s0));
	// A load of batch 2 still in the manager is withdrawn for good.
	rm->load(pkg, THING, IdString64("c"), nullptr);
	EXPECT_FALSE(rm->cancel_load(THING, IdString64("c"), 1));
	EXPECT_TRUE(rm->cancel_load(THING, IdString64("c"), 2));
	EXPECT_EXIT(rm->cancel_load(THING, IdString64("c"), 2), testing::ExitedWithCode(1),
	            "Assertion failed: !r.cancelled");
	// The loader thread already holds the gated load: too late to withdraw.
	EXPECT_FALSE(rm->cancel_load(GATED, IdString64("a"), 0));
	EXPECT_EXIT(rm->cancel_load(RAW_TYPE, IdString64("a"), 0), testing::ExitedWithCode(1),
	            "Assertion failed: _types.has\\(type\\)\n\nDon't know how to load #ID");
	things.open_gate();

	rm->flush(s0);
	EXPECT_TRUE(rm->loaded_sentinel(s0));
	EXPECT_TRUE(rm->is_online(GATED, IdString64("a")));
	frames_until([&] { return rm->loaded_sentinel(s1); });
	EXPECT_TRUE(rm->is_online(THING, IdString64("b")));
	rm->flush();
	EXPECT_FALSE(rm->is_online(THING, IdString64("c")));
	EXPECT_EQ(2, things.copies);
	rm->unload(GATED, IdString64("a"), nullptr);
	rm->unload(THING, IdString64("b"), nullptr);
	rm->flush();  // nothing queued: returns at once
}

TEST_F(ResourceManagerThreaded, bring_in_completes_only_finished_loads_without_blocking)
{
	register_things(GATED);
	things.close_gate();
	rm->load(pkg, GATED, IdString64("a"), nullptr);
	things.wait_entered(1);
	for (int i = 0; i < 3; ++i)
		rm->bring_in();
	EXPECT_FALSE(rm->is_online(GATED, IdString64("a")));
	things.open_gate();
	frames_until([&] { return rm->is_online(GATED, IdString64("a")); });
	EXPECT_EQ((std::vector<std::string>{"in a#1"}), things.events);
	rm->unload(GATED, IdString64("a"), nullptr);
}

TEST_F(ResourceManagerThreaded, render_resource_contexts_are_released_on_the_third_new_frame)
{
	register_things();
	rm->register_type(RAW_TYPE);
	resource_test::RenderContextRecorder rec;
	rec.install(*rm);
	// Without an interface nothing is made; new_frame still keeps its counts.
	rm->new_frame();

	rm->load(pkg, THING, IdString64("a"), nullptr);
	rm->load(pkg, RAW_TYPE, IdString64("b"), nullptr);  // every load gets one, whatever the type
	EXPECT_EQ((std::vector<int>{1, 2}), rec.created);
	EXPECT_TRUE(rec.dispatched.empty());
	frames_until([&] { return rm->is_online(RAW_TYPE, IdString64("b")); });
	EXPECT_EQ((std::vector<int>{1, 2}), rec.dispatched);
	EXPECT_EQ((std::vector<std::string>{"create a"}), rec.contexts[0]->work);

	rm->new_frame();
	rm->unload(THING, IdString64("a"), nullptr);  // destroy gets a context, dispatched at once
	rm->unload(RAW_TYPE, IdString64("b"), nullptr);    // no destroy callback: no context
	EXPECT_EQ((std::vector<int>{1, 2, 3}), rec.created);
	EXPECT_EQ((std::vector<std::string>{"destroy a"}), rec.contexts[2]->work);
	rm->new_frame();
	EXPECT_TRUE(rec.released.empty());
	rm->new_frame();
	EXPECT_EQ((std::vector<int>{1, 2}), rec.released);
	rm->new_frame();
	EXPECT_EQ((std::vector<int>{1, 2, 3}), rec.released);

	// A flush releases every dispatched context, the current frame's too.
	rm->load(pkg, THING, IdString64("c"), nullptr);
	rm->flush();
	EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), rec.released);
	rm->unload(THING, IdString64("c"), nullptr);
	rm->release_all_resource_contexts();
	EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), rec.released);
	resource_test::RenderContextRecorder::uninstall(*rm);
}

TEST_F(ResourceManagerThreaded, missing_resources_fall_back_with_a_warning_or_are_fatal)
{
	register_things();
	const std::string not_loaded = "Assertion failed: p\n\nResource not loaded, type: `#ID\\[" +
	                               std::string(IdString64("thing").to_id_hex() + 4, 16) + "\\]`, name: `#ID\\[";
	EXPECT_EXIT(rm->get_void_ptr(THING, IdString64("a")), testing::ExitedWithCode(1),
	            not_loaded + std::string(IdString64("a").to_id_hex() + 4, 16));
	rm->set_missing_resource(THING, IdString64("fallback"));
	// The fallback is itself not loaded: the message names it.
	EXPECT_EXIT(rm->get_void_ptr(THING, IdString64("a")), testing::ExitedWithCode(1),
	            not_loaded + std::string(IdString64("fallback").to_id_hex() + 4, 16));

	rm->load(pkg, THING, IdString64("fallback"), nullptr);
	rm->flush();
	testing::internal::CaptureStdout();
	EXPECT_EQ("fallback", text(THING, "a"));
	std::string out = testing::internal::GetCapturedStdout();
	testing::internal::CaptureStdout();
	EXPECT_EQ("fallback", text(THING, "fallback"));
	EXPECT_EQ("", testing::internal::GetCapturedStdout());
	std::string expected = std::string("[ResourceManager] Can't find ") + IdString64("thing").to_id_hex() + ": '" +
	                       IdString64("a").to_id_hex() + "' -- using default '" +
	                       IdString64("fallback").to_id_hex() + "'";
	EXPECT_NE(std::string::npos, out.find(expected)) << out;
	rm->unload(THING, IdString64("fallback"), nullptr);
}

TEST_F(ResourceManagerThreaded, autoload_loads_on_demand_and_unloads_by_list)
{
	register_things();
	EXPECT_EXIT(rm->autoload(THING, IdString64("a")), testing::ExitedWithCode(1), "Assertion failed: _autoload_enabled");
	rm->set_autoload_enabled(true);
	EXPECT_TRUE(rm->can_get(THING, IdString64("a")));
	EXPECT_FALSE(rm->can_get(THING, IdString64("absent")));
	testing::internal::CaptureStdout();
	EXPECT_EQ("a", text(THING, "a"));
	EXPECT_EQ(std::string::npos, testing::internal::GetCapturedStdout().find("Can't find"));
	EXPECT_EQ((std::vector<std::string>{"in a#1", "lookup a#1"}), things.events);
	ASSERT_EQ(1u, rm->autoloaded().size());
	EXPECT_EXIT(rm->autoload(THING, IdString64("a")), testing::ExitedWithCode(1),
	            "Assertion failed: !is_online\\(type, name\\)\n\nResource already loaded");

	// Listed twice: unloaded twice and both elements removed.
	rm->set_autoload_enabled(false);
	rm->load(pkg, THING, IdString64("b"), nullptr);
	rm->flush();
	rm->set_autoload_enabled(true);
	rm->unload(THING, IdString64("b"), nullptr);
	rm->autoload(THING, IdString64("b"));
	rm->unload_autoloaded(THING, IdString64("a"));
	EXPECT_FALSE(rm->is_online(THING, IdString64("a")));
	EXPECT_EQ(1u, rm->autoloaded().size());
	rm->unload_all_autoloaded();
	EXPECT_TRUE(rm->autoloaded().empty());
	EXPECT_FALSE(rm->is_online(THING, IdString64("b")));

	// A type the loader has disabled queues nothing, so autoload finds nothing.
	loader->disable_resource_type(RAW_TYPE);
	rm->register_type(RAW_TYPE);
	rm->load(pkg, RAW_TYPE, IdString64("a"), nullptr);
	EXPECT_EQ(0u, loader->queued_requests() + loader->completed_requests());
	EXPECT_EXIT(rm->autoload(RAW_TYPE, IdString64("a")), testing::ExitedWithCode(1), "Assertion failed: p != nullptr");
}

TEST_F(ResourceManagerThreaded, resource_lookup_needs_a_registered_type)
{
	register_things();
	rm->resource_lookup(THING, IdString64("a"));  // no entry: an empty one, no call
	EXPECT_FALSE(rm->is_online(THING, IdString64("a")));
	Array<IdString64> names(a);
	rm->loaded_resources(THING, names);
	EXPECT_EQ(1u, names.size());  // the empty entry is listed
	EXPECT_TRUE(things.events.empty());
	EXPECT_EXIT(rm->resource_lookup(RAW_TYPE, IdString64("a")), testing::ExitedWithCode(1),
	            "Assertion failed: _types.has\\(type\\)\n\nUnknown type for requested resource `#ID\\[" +
	                std::string(IdString64("a").to_id_hex() + 4, 16) + "\\].#ID\\[" +
	                std::string(IdString64("raw").to_id_hex() + 4, 16) + "\\]`");
	EXPECT_EXIT(rm->load(pkg, RAW_TYPE, IdString64("a"), nullptr), testing::ExitedWithCode(1),
	            "Assertion failed: _types.has\\(type\\)\n\nDon't know how to load #ID");
	// The empty entry does not stop a load from coming online.
	rm->load(pkg, THING, IdString64("a"), nullptr);
	rm->flush();
	EXPECT_TRUE(rm->is_online(THING, IdString64("a")));
	rm->unload(THING, IdString64("a"), nullptr);
}

TEST_F(ResourceManagerThreaded, locks_guard_unloading)
{
	register_things();
	rm->load(pkg, THING, IdString64("a"), nullptr);
	rm->flush();
	void* p = rm->get_raw(THING, IdString64("a"));
	EXPECT_EXIT(rm->unlock(p, IdString32("unit")), testing::ExitedWithCode(1),
	            "Assertion failed: lock.count >= 0\n\nLock released twice 0x[0-9a-f]+ #ID\\[");
	rm->lock(p, IdString32("one"));
	rm->lock(p, IdString32("two"));
	rm->unlock(p, IdString32("two"));
	EXPECT_TRUE(rm->is_locked(p));
	char two[12];
	snprintf(two, sizeof(two), "%08x", IdString32("two").id());
	EXPECT_EXIT(rm->unload(THING, IdString64("a"), nullptr), testing::ExitedWithCode(1),
	            std::string("Unloading a locked resource #ID\\[") + two + "\\]");
	rm->unlock(p, IdString32("one"));
	EXPECT_FALSE(rm->is_locked(p));
	rm->unload(THING, IdString64("a"), nullptr);
}

TEST_F(ResourceManagerThreaded, reloads_keep_the_count_and_return_the_old_copy)
{
	register_things();
	for (int i = 0; i < 3; ++i)
		rm->load(pkg, THING, IdString64("a"), nullptr);
	rm->flush();
	things.events.clear();
	void* old = rm->reload(pkg, THING, IdString64("a"));
	EXPECT_FALSE(rm->is_online(THING, IdString64("a")));
	rm->flush();
	// The first new copy comes online, the two others only count.
	// (Three copies were read by the first loads, one batch: 1 won.)
	EXPECT_EQ((std::vector<std::string>{"in a#4", "out a#5", "destroy a#5", "out a#6", "destroy a#6"}),
	          things.events);
	EXPECT_EQ("a", static_cast<Thing*>(old)->text);
	things.events.clear();

	// A patch reload builds the new copy at once and keeps the count of 3.
	void* second = rm->get_raw(THING, IdString64("a"));
	char patch[] = "patched";
	rm->lock(second, IdString32("user"));
	void* replaced = rm->patch_reload(pkg, THING, IdString64("a"), patch, 7);
	EXPECT_EQ(second, replaced);
	EXPECT_EQ("patched", text(THING, "a"));
	EXPECT_EQ((std::vector<std::string>{"in patched#7", "lookup patched#7"}), things.events);
	ResourcesReloaded items(a);
	items.push_back(ResourcesReloadedItem(THING, IdString64("a"), old, nullptr));
	items.push_back(ResourcesReloadedItem(THING, IdString64("a"), replaced, nullptr));
	rm->patch_locks(items);
	EXPECT_FALSE(rm->is_locked(replaced));
	EXPECT_TRUE(rm->is_locked(rm->get_raw(THING, IdString64("a"))));
	rm->unlock(rm->get_raw(THING, IdString64("a")), IdString32("user"));
	rm->unload(items);
	EXPECT_EQ(nullptr, items[0].old);
	EXPECT_EQ(nullptr, items[1].old);
	for (int i = 0; i < 3; ++i)
		rm->unload(THING, IdString64("a"), nullptr);
	EXPECT_FALSE(rm->is_online(THING, IdString64("a")));

	// A raw patch honours alignment 4 whatever the type asks for.
	rm->register_type(RAW_TYPE).align(64);
	rm->load(pkg, RAW_TYPE, IdString64("b"), nullptr);
	rm->flush();
	char ten[] = "0123456789";
	void* raw_old = rm->patch_reload(pkg, RAW_TYPE, IdString64("b"), ten, 10);
	const char* p = static_cast<const char*>(rm->get_raw(RAW_TYPE, IdString64("b")));
	EXPECT_EQ(0, memcmp("0123456789", p, 10));
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 4);
	rm->unload(RAW_TYPE, raw_old);
	rm->unload(RAW_TYPE, IdString64("b"), nullptr);
	EXPECT_EXIT(rm->reload(pkg, RAW_TYPE, IdString64("b")), testing::ExitedWithCode(1),
	            "Assertion failed: p != nullptr\n\nResource not loaded");
	EXPECT_EXIT(rm->patch_reload(pkg, RAW_TYPE, IdString64(), ten, 10), testing::ExitedWithCode(1),
	            "Assertion failed: name.nonempty\\(\\)");
}

// New data that does not load, whether its load reports (which would end the
// program outside a reload) or logs an error, leaves the old copy online with
// its count: nothing is left to re-point or destroy, and the manager says so.
TEST_F(ResourceManagerThreaded, reloads_whose_data_does_not_load_keep_the_old_copy_online)
{
	register_things();
	rm->load(pkg, THING, IdString64("a"), nullptr);
	rm->load(pkg, THING, IdString64("a"), nullptr);
	rm->flush();
	void* first = rm->get_raw(THING, IdString64("a"));
	for (ThingType::Refusal refusal : {ThingType::REPORT, ThingType::ERROR_LINE}) {
		things.refuse = refusal;
		things.events.clear();
		void* old = rm->reload(pkg, THING, IdString64("a"));
		rm->flush();
		EXPECT_EQ(first, old);
		EXPECT_EQ(first, rm->get_raw(THING, IdString64("a"))) << refusal;
		EXPECT_TRUE(rm->reload_refused(THING, IdString64("a")));
		// The refused copies never came in; the old one is not brought in again.
		for (const std::string& e : things.events)
			EXPECT_EQ(std::string::npos, e.find("in a#1")) << e;
		ResourcesReloaded items(a);
		items.push_back(ResourcesReloadedItem(THING, IdString64("a"), old, nullptr));
		rm->drop_refused(items);
		EXPECT_TRUE(items.empty());

		char patch[] = "patched";
		EXPECT_EQ(nullptr, rm->patch_reload(pkg, THING, IdString64("a"), patch, 7));
		EXPECT_EQ(first, rm->get_raw(THING, IdString64("a")));
		EXPECT_TRUE(rm->reload_refused(THING, IdString64("a")));
	}

	// Data that loads again replaces it, and the refusal is forgotten.
	things.refuse = ThingType::NONE;
	void* old = rm->reload(pkg, THING, IdString64("a"));
	rm->flush();
	EXPECT_NE(first, rm->get_raw(THING, IdString64("a")));
	EXPECT_FALSE(rm->reload_refused(THING, IdString64("a")));
	rm->unload(THING, old);
	rm->unload(THING, IdString64("a"), nullptr);
	EXPECT_TRUE(rm->is_online(THING, IdString64("a")));
	rm->unload(THING, IdString64("a"), nullptr);
	EXPECT_FALSE(rm->is_online(THING, IdString64("a")));

	// The list form lists nothing for a refused reload, and the patch form
	// leaves its item empty.
	rm->set_autoload_enabled(true);
	void* b = rm->autoload(THING, IdString64("b"));
	things.refuse = ThingType::REPORT;
	ResourcesReloaded items(a);
	rm->reload(THING, IdString64("b"), items);
	EXPECT_TRUE(items.empty());
	EXPECT_EQ(b, rm->get_raw(THING, IdString64("b")));
	ResourcesReloadedItem item;
	char patch[] = "new b";
	rm->patch_reload(THING, IdString64("b"), patch, 5, item);
	EXPECT_EQ(nullptr, item.old);
	EXPECT_EQ(b, rm->get_raw(THING, IdString64("b")));
	things.refuse = ThingType::NONE;
	rm->unload_all_autoloaded();
	EXPECT_FALSE(rm->is_online(THING, IdString64("b")));
}

TEST_F(ResourceManagerThreaded, list_reloads_cover_the_autoloaded_resources)
{
	register_things();
	rm->set_autoload_enabled(true);
	rm->autoload(THING, IdString64("a"));
	rm->autoload(THING, IdString64("b"));
	things.events.clear();
	ResourcesReloaded items(a);
	rm->reload(THING, IdString64(), items);
	ASSERT_EQ(2u, items.size());
	EXPECT_EQ(nullptr, items[0].package);
	EXPECT_EQ("a", static_cast<Thing*>(items[0].old)->text);
	EXPECT_EQ((std::vector<std::string>{"in a#3", "in b#4", "lookup a#3", "lookup b#4"}), things.events);
	ResourcePackage* some_package = reinterpret_cast<ResourcePackage*>(&items);
	items.push_back(ResourcesReloadedItem(THING, IdString64("c"), &items, some_package));
	rm->unload(items);
	EXPECT_EQ(nullptr, items[0].old);
	EXPECT_EQ(static_cast<void*>(&items), items[2].old);  // left for its package

	// A patch of an autoloaded resource keeps its place on the list.
	ResourcesReloadedItem item;
	char patch[] = "new b";
	rm->patch_reload(THING, IdString64("b"), patch, 5, item);
	EXPECT_EQ("b", static_cast<Thing*>(item.old)->text);
	EXPECT_EQ("new b", text(THING, "b"));
	EXPECT_EQ(2u, rm->autoloaded().size());
	ResourcesReloaded one(a);
	one.push_back(item);
	rm->unload(one);
	// One that nothing holds yet joins the list, so that it is unloaded with it.
	char c[] = "new c";
	rm->patch_reload(THING, IdString64("c"), c, 5, item);
	EXPECT_EQ(nullptr, item.old);
	EXPECT_EQ(3u, rm->autoloaded().size());
	rm->unload_all_autoloaded();
	EXPECT_FALSE(rm->is_online(THING, IdString64("c")));
}

// The list form of a patch, given a resource that a package loaded (not on the
// autoloaded list): the new copy takes its place with its count, and the
// replaced copy comes back in the item, without a package, to be destroyed
// with the manager's own items.
TEST_F(ResourceManagerThreaded, list_patch_of_a_package_resource_hands_back_the_replaced_copy)
{
	register_things();
	rm->load(pkg, THING, IdString64("a"), nullptr);
	rm->load(pkg, THING, IdString64("a"), nullptr);
	rm->flush();
	void* old = rm->get_raw(THING, IdString64("a"));
	ResourcesReloadedItem item;
	char patch[] = "new a";
	rm->patch_reload(THING, IdString64("a"), patch, 5, item);
	EXPECT_EQ(old, item.old);
	EXPECT_EQ(nullptr, item.package);
	EXPECT_EQ("new a", text(THING, "a"));
	EXPECT_TRUE(rm->autoloaded().empty());
	things.events.clear();
	ResourcesReloaded items(a);
	items.push_back(item);
	rm->unload(items);
	EXPECT_EQ((std::vector<std::string>{"out a#1", "destroy a#1"}), things.events);
	// Both references the package holds are still counted.
	rm->unload(THING, IdString64("a"), nullptr);
	EXPECT_TRUE(rm->is_online(THING, IdString64("a")));
	rm->unload(THING, IdString64("a"), nullptr);
	EXPECT_FALSE(rm->is_online(THING, IdString64("a")));
}
