// Cooked triangle meshes come with the game's data: any bytes are read or
// refused with a status, never read past; a mesh that is read is sound enough
// to collide with and gives all its memory back.

#include "fuzz/fuzz_support.h"
#include "fuzz/physics_fuzz_support.h"
#include "platform/physics/triangle_mesh.h"
#include "tools/datagen/physics_cooking_writer.h"

#include <cstddef>
#include <cstdint>

namespace px = platform::physics;

// Edits of the seed that once passed: two vertices 3.4e38 apart, whose
// bounds came out NaN.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	kelvaron::fuzz::write_seeds(*argc, *argv, {{0xc3, 0x9f, 0xc2, 0xff, 0xff, 0x49, 0x7f}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const std::vector<uint8_t> seed = datagen::cooked_triangle_mesh(
	    {{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}, {0, 0, 1}}, {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4}, {1, 2, 3, 4});
	physics_fuzz::run_input(seed, data, size, [](const std::vector<uint8_t>& bytes, bool collide) {
		physics_fuzz::Kit& k = physics_fuzz::kit();
		px::CookedStatus::Enum status;
		px::TriangleMesh* mesh = k.physics->create_triangle_mesh(bytes.data(), bytes.size(), &status);
		if ((mesh != nullptr) != (status == px::CookedStatus::OK))
			abort();
		if (mesh) {
			uint32_t nv = mesh->get_nb_vertices();
			for (uint32_t i = 0; i < mesh->get_nb_triangles() * 3; ++i) {
				uint32_t index = mesh->has_16bit_triangle_indices() ? static_cast<const uint16_t*>(mesh->get_triangles())[i]
				                                                    : static_cast<const uint32_t*>(mesh->get_triangles())[i];
				if (index >= nv)
					abort();
			}
			px::RigidStatic* ground = k.physics->create_rigid_static(px::Transform());
			ground->create_shape(px::TriangleMeshGeometry(mesh), *k.material);
			mesh->release();
			px::Bounds3 b = ground->get_world_bounds();
			px::RigidActor* actors[] = {ground};
			physics_fuzz::collide_with_sphere(actors, 1, px::Vec3((b.minimum.x + b.maximum.x) / 2,
			                                                      (b.minimum.y + b.maximum.y) / 2, b.maximum.z + 0.6f), collide);
		}
	});
	return 0;
}
