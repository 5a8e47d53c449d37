// The vehicle connectors' collection on its own: connectors made without a
// kit vehicle behind them (none is built until the physics world sets one
// up), so that filling more than a bucket costs only the slots.

#include "engine/mover/vehicle_connector.h"
#include "tests/engine/physics/physics_world_fixture.h"
#include "tests/foundation/collection/counting_allocator.h"

#include <gtest/gtest.h>

#include <vector>

namespace vehicle_connector_test_internal {

using namespace kelvaron;

// Counts the blocks big enough to be a bucket of slots.
class BucketCountingAllocator : public test::CountingAllocator {
public:
	AllocateResult allocate_with_result(size_t size, unsigned align) override
	{
		if (size >= VehicleConnectorCollection::BUCKET_SIZE * sizeof(VehicleConnector))
			++buckets;
		return CountingAllocator::allocate_with_result(size, align);
	}
	int buckets = 0;
};

TEST(VehicleConnector, the_1025th_connector_opens_a_second_bucket_and_references_stay_checked)
{
	test::PhysicsSetup p;
	BucketCountingAllocator allocator;
	{
		VehicleConnectorCollection vehicles(allocator);
		const VehicleConnectorInit init{*p.world, nullptr, nullptr, IdString32("car"), IdString32("frame")};
		std::vector<VehicleConnector*> made;
		for (unsigned i = 0; i < VehicleConnectorCollection::BUCKET_SIZE; ++i)
			made.push_back(vehicles.make_new(init, memory_globals::default_allocator()));
		EXPECT_EQ(1, allocator.buckets);
		made.push_back(vehicles.make_new(init, memory_globals::default_allocator()));
		EXPECT_EQ(2, allocator.buckets);
		EXPECT_EQ(VehicleConnectorCollection::BUCKET_SIZE + 1, vehicles.size());

		VehicleConnector* last = made.back();
		EXPECT_EQ(0x1cc8461a, last->marker());
		EXPECT_TRUE(vehicles.holds(last));
		EXPECT_EQ(IdString32("car"), last->name());
		const VehicleConnectorReference first_ref = vehicles.reference(made.front());
		const VehicleConnectorReference last_ref = vehicles.reference(last);
		EXPECT_EQ(last, vehicles.dereference(last_ref));
		EXPECT_EQ(last_ref.id, vehicles.reference(last).id);

		// Released and made again in the same slot: the old reference reads
		// null, and the new connector has an id never handed out before.
		vehicles.make_delete(last);
		EXPECT_EQ(nullptr, vehicles.dereference(last_ref));
		EXPECT_FALSE(vehicles.is_live(last));
		VehicleConnector* again = vehicles.make_new(init, memory_globals::default_allocator());
		EXPECT_EQ(last, again);
		EXPECT_EQ(2, allocator.buckets);
		EXPECT_EQ(nullptr, vehicles.dereference(last_ref));
		const VehicleConnectorReference again_ref = vehicles.reference(again);
		EXPECT_EQ(again, vehicles.dereference(again_ref));
		EXPECT_NE(last_ref.id, again_ref.id);
		EXPECT_NE(first_ref.id, again_ref.id);
		EXPECT_EQ(made.front(), vehicles.dereference(first_ref));

		// Half are released here; the collection deletes the rest.
		for (unsigned i = 0; i < VehicleConnectorCollection::BUCKET_SIZE; i += 2)
			vehicles.make_delete(made[i]);
		EXPECT_EQ(nullptr, vehicles.dereference(first_ref));
		EXPECT_EQ(VehicleConnectorCollection::BUCKET_SIZE / 2 + 1, vehicles.size());
	}
	EXPECT_EQ(0, allocator.live);
}

}  // namespace vehicle_connector_test_internal
