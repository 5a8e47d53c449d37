#pragma once
// A uniform grid over the ground plane that wraps around in x and y, telling
// which registered spheres overlap a query sphere. Items are opaque pointers
// with a position and a radius; their ids are slot indices, reused last
// removed first.

#include "foundation/collection/hash_functors.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/vector.h"
#include "foundation/math/vector3.h"
#include "foundation/memory/allocator.h"

namespace kelvaron {

class Broadphase {
public:
	// What `add` returns for an item it refused.
	static constexpr unsigned INVALID_ID = 0xFFFFFFFFu;

	struct GridItem {
		void* data;
		Vector3 p;
		float radius;
	};

	struct GridBucket {
		explicit GridBucket(Allocator& a) : items(a) {}
		Vector<unsigned> items;
	};

	struct GridCoordinate {
		int x;
		int y;
		bool operator==(const GridCoordinate& o) const { return x == o.x && y == o.y; }
		bool operator!=(const GridCoordinate& o) const { return !(*this == o); }
	};

	Broadphase(Allocator& a, float cell_radius, int expected_objects);
	~Broadphase();

	// The id of the new item, or INVALID_ID when `where` or `radius` is not
	// finite (logged).
	unsigned add(void* data, const Vector3& where, float radius);
	// Ids that are not live and non-finite positions are logged and ignored.
	void move(unsigned item, const Vector3& where);
	void remove(unsigned item);
	// Appends every live item whose sphere overlaps the query sphere; a query
	// at a position or with a radius that is not finite finds nothing.
	void query(const Vector3& where, float radius, Vector<GridItem>& matches) const;
	// Appends every live item in id order.
	void all(Vector<GridItem>& matches);

	float cell_size() const { return _cell_size; }
	int grid_size() const { return _grid_size; }

	Broadphase(const Broadphase&) = delete;
	Broadphase& operator=(const Broadphase&) = delete;

private:
	GridCoordinate grid_coordinate(const Vector3& q) const;
	bool is_live(unsigned item) const { return item < _live.size() && _live[item] != 0; }
	unsigned bucket_of(const GridCoordinate& g);
	void leave_bucket(unsigned item, const GridCoordinate& g);

	float _cell_size;
	int _grid_size;
	Vector<GridItem> _items;
	Vector<int> _free_items;
	Vector<GridBucket> _buckets;
	Vector<int> _free_buckets;
	HashMap<GridCoordinate, unsigned, bitwise_hash, equal_to> _grid;
	// One entry per slot: a removed slot keeps its contents, so without this a
	// second remove of the same id would hand the slot out twice.
	Vector<unsigned char> _live;
};

namespace broadphase {
// The number of cells along each axis for an expected number of items.
int grid_size_for(int expected_objects);
}  // namespace broadphase

}  // namespace kelvaron
