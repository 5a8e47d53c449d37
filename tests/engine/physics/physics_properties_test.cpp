#include "engine/physics/physics_properties.h"

#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "tools/datagen/game_resources.h"

#include <gtest/gtest.h>

using namespace kelvaron;

namespace {

PhysicsProperties* load(datagen::Bytes bytes)
{
	Allocator& a = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	return static_cast<PhysicsProperties*>(physics_properties::load(nullptr, IdString64("global"), archive, a, nullptr));
}

}  // namespace

TEST(PhysicsProperties, an_empty_table_loads_and_becomes_global)
{
	PhysicsProperties* p = load(datagen::empty_physics_properties());
	ASSERT_NE(nullptr, p);
	EXPECT_EQ(0u, p->num_materials);
	physics_properties::set_global(p);
	EXPECT_EQ(p, &physics_properties::global());
	physics_properties::set_global(nullptr);
	EXPECT_FALSE(physics_properties::has_global());
	physics_properties::destroy(nullptr, p, memory_globals::default_allocator(), nullptr);
}

TEST(PhysicsProperties, templates_are_counted_and_skipped)
{
	datagen::Bytes b;
	datagen::put_u32(b, 12);
	datagen::put_u32(b, 1);  // one material of 28 bytes
	b.resize(b.size() + 28);
	for (int i = 0; i < 5; ++i)
		datagen::put_u32(b, 0);
	datagen::put_u32(b, 1);  // one tire friction list of two values
	datagen::put_u32(b, 7);
	datagen::put_u32(b, 2);
	datagen::put_f32(b, 1.0f);
	datagen::put_f32(b, 0.5f);
	PhysicsProperties* p = load(b);
	EXPECT_EQ(1u, p->num_materials);
	EXPECT_EQ(1u, p->num_tire_frictions);
	physics_properties::destroy(nullptr, p, memory_globals::default_allocator(), nullptr);
}

TEST(PhysicsProperties, bad_data_is_refused)
{
	EXPECT_EXIT(load(datagen::empty_physics_properties(13)), testing::ExitedWithCode(1),
	            "expected resource version 12, but found 13");
	datagen::Bytes huge;
	datagen::put_u32(huge, 12);
	datagen::put_u32(huge, 0x10000000);
	EXPECT_EXIT(load(huge), testing::ExitedWithCode(1), "count \\* element_size <= size\\(\\) - position\\(\\)");
	EXPECT_EXIT(physics_properties::global(), testing::ExitedWithCode(1), "No physics properties file has been loaded");
}
