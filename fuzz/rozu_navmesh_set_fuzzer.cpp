// "rozu" navigation mesh sets from outside: the input is the set itself or,
// with its first byte odd, edits of a small set from our writer. A set that is
// accepted is loaded into a mesh and queried: a straight path across it and
// the positions at its tiles' corners.

#include "foundation/thread/threads.h"
#include "fuzz/fuzz_support.h"
#include "rozu/rozu.h"
#include "rozu/rozu_navmesh_query.h"
#include "rozu/setup.h"
#include "tools/datagen/rozu_writer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

const std::vector<uint8_t>& small_set()
{
	static const std::vector<uint8_t> set = [] {
		datagen::NavLevel level;
		std::string error;
		datagen::parse_nav_level("box 0 0 -0.2 8 4 0\nbox 3 1 0 4 2 2\nbox 10 0 -0.2 12 4 0\n", level, error);
		return datagen::rozu_navmesh_set(level, datagen::NavBakeSettings{});
	}();
	return set;
}

void set_up_once()
{
	static bool done = false;
	if (!done) {
		// Returning reports, and the file services with this thread's error contexts.
		fuzz::init_returning_once();
		error_internal::set_console_wait_time(0.0f);
		rozu_setup(fuzz::resource_manager_without_data(), *threads::_thread_manager);
		done = true;
	}
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	fuzz::init_once();
	fuzz::write_seeds(*argc, *argv, {small_set()});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	set_up_once();
	std::vector<uint8_t> bytes = fuzz::edited_or_raw(data, size, small_set());
	// Resources sit in blocks aligned as the resource manager aligns them.
	void* block = std::aligned_alloc(16, (bytes.size() + 16) & ~size_t(15));
	if (!bytes.empty())
		memcpy(block, bytes.data(), bytes.size());
	RozuNavMesh* navmesh = rozu_navmesh_create(rozu_allocator(), nullptr, block, uint32_t(bytes.size()));
	if (navmesh) {
		rozu_navmesh_init(navmesh);
		RozuNavmeshQuery* query = rozu_navmesh_query_create(rozu_allocator());
		rozu_navmesh_query_init(query, rozu_navmesh_navmesh(navmesh), 256);
		Array<Vector3> path(rozu_allocator());
		rozu_navmesh_query_find_straight_path(query, {1, 1, 0}, {7, 3, 0}, path);
		rozu_navmesh_query_points_connected(query, {1, 1, 0}, {11, 2, 0}, nullptr);
		const dtNavMeshParams& p = *rozu_navmesh_navmesh(navmesh)->getParams();
		for (int i = 0; i < 4; ++i) {
			float x = p.orig[0] + (i & 1) * p.tileWidth, z = p.orig[2] + (i >> 1) * p.tileHeight;
			rozu_navmesh_query_valid_position(query, {-x, z, p.orig[1]});
		}
		rozu_navmesh_query_prepare_water_areatypes(query, 1, true, 0.0f, -0.5f, -1.0f);
		rozu_navmesh_query_destroy(query);
		rozu_navmesh_destroy(navmesh);
	}
	std::free(block);
	return 0;
}
