// Cooked convex hulls come with the game's data: any bytes are read or refused
// with a status, never read past; a hull that is read has its polygons inside
// its index buffer and its vertices, gives a body a mass, collides, and gives
// all its memory back.

#include "fuzz/fuzz_support.h"
#include "fuzz/physics_fuzz_support.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/rigid_body_ext.h"
#include "tools/datagen/physics_cooking_writer.h"

#include <cstddef>
#include <cstdint>

namespace px = platform::physics;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const std::vector<uint8_t> seed = datagen::cooked_box_hull(1, 0.5f, 0.25f);
	physics_fuzz::run_input(seed, data, size, [](const std::vector<uint8_t>& bytes, bool collide) {
		physics_fuzz::Kit& k = physics_fuzz::kit();
		px::CookedStatus::Enum status;
		px::ConvexMesh* hull = k.physics->create_convex_mesh(bytes.data(), bytes.size(), &status);
		if ((hull != nullptr) != (status == px::CookedStatus::OK))
			abort();
		if (hull) {
			for (uint32_t p = 0; p < hull->get_nb_polygons(); ++p) {
				px::HullPolygon polygon;
				if (!hull->get_polygon_data(p, polygon) || polygon.index_base + polygon.nb_verts > hull->get_nb_indices())
					abort();
				for (uint32_t i = 0; i < polygon.nb_verts; ++i)
					if (hull->get_index_buffer()[polygon.index_base + i] >= hull->get_nb_vertices())
						abort();
			}
			float mass;
			px::Mat33 inertia;
			px::Vec3 center;
			hull->get_mass_information(mass, inertia, center);
			if (!(mass > 0) || !center.is_finite())
				abort();
			px::RigidDynamic* body = k.physics->create_rigid_dynamic(px::Transform(px::Vec3(0, 0, 2)));
			if (!body->create_shape(px::ConvexMeshGeometry(hull, px::MeshScale(px::Vec3(1, 2, 0.5f), px::Quat())), *k.material))
				abort();
			hull->release();
			px::rigid_body_ext::update_mass_and_inertia(*body, 1000);
			px::RigidStatic* ground = k.physics->create_rigid_static(px::Transform(px::Vec3(0, 0, -0.5f)));
			ground->create_shape(px::BoxGeometry(10, 10, 0.5f), *k.material);
			px::RigidActor* actors[] = {ground, body};
			physics_fuzz::collide_with_sphere(actors, 2, px::Vec3(0, 0, 8), collide);
		}
	});
	return 0;
}
