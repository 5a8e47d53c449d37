// Cooked height fields come with the game's data: any bytes are read or
// refused with a status, never read past; a field that is read answers heights
// and triangles anywhere, takes new samples, collides, and gives all its
// memory back.

#include "fuzz/fuzz_support.h"
#include "fuzz/physics_fuzz_support.h"
#include "platform/physics/height_field.h"
#include "tools/datagen/physics_cooking_writer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace px = platform::physics;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const std::vector<uint8_t> seed = datagen::cooked_height_field(
	    3, 4, {{0, 1, 2, true}, {5, 0, 0, false}, {-5, 127, 127, false}, {10, 3, 4, false}, {0, 0, 0, true},
	           {20, 1, 1, false}, {0, 2, 2, false}, {0, 0, 0, false}, {1, 0, 0, false}, {2, 0, 0, true},
	           {3, 0, 0, false}, {4, 0, 0, false}});
	physics_fuzz::run_input(seed, data, size, [](const std::vector<uint8_t>& bytes, bool collide) {
		physics_fuzz::Kit& k = physics_fuzz::kit();
		px::CookedStatus::Enum status;
		px::HeightField* field = k.physics->create_height_field(bytes.data(), bytes.size(), &status);
		if ((field != nullptr) != (status == px::CookedStatus::OK))
			abort();
		if (field) {
			uint32_t rows = field->get_nb_rows(), columns = field->get_nb_columns();
			if (rows < 2 || columns < 2)
				abort();
			for (float x : {-1.0f, 0.0f, 0.5f, float(rows) - 1.5f, float(rows) + 3})
				for (float z : {-2.0f, 0.25f, float(columns) - 1, float(columns) * 2})
					if (!std::isfinite(field->get_height(x, z)))
						abort();
			px::Vec3 corners[3];
			for (uint32_t t = 0; t < 2 * rows * columns + 4; t += 1 + t / 3)
				field->triangle_vertices(t, corners);
			// Heights up the world's z axis.
			px::RigidStatic* ground = k.physics->create_rigid_static(px::Transform(px::Quat(1.5707963f, px::Vec3(1, 0, 0))));
			ground->create_shape(px::HeightFieldGeometry(field, 0, 0.01f, 1, 1), *k.material);
			// New samples over a corner of it, partly outside.
			std::vector<uint8_t> patch = datagen::height_field_samples(std::vector<datagen::CookedHeightSample>(4, {300, 1, 2, true}));
			px::HeightFieldDesc desc;
			desc.nb_rows = 2;
			desc.nb_columns = 2;
			desc.samples.data = patch.data();
			desc.samples.stride = 4;
			desc.samples_size = patch.size();
			if (!field->modify_samples(int32_t(columns) - 1, -1, desc))
				abort();
			field->release();
			px::RigidActor* actors[] = {ground};
			physics_fuzz::collide_with_sphere(actors, 1, px::Vec3(0.5f, -0.5f, 4), collide);
		}
	});
	return 0;
}
