// "physics_properties" resources from outside: the input is the resource as it
// is or, starting with 'M', a well-formed table from our writer with a few bytes
// overwritten, so that the tables past the first are reached too. A refused
// table must be left empty; the names of a loaded one are then looked up.

#include "engine/physics/physics_properties.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/physics_properties_writer.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

std::string name(fuzz::ByteChoices& in) { return std::string(1, static_cast<char>('a' + in.next(8))); }

std::vector<uint8_t> made_from(fuzz::ByteChoices& in)
{
	datagen::PhysicsPropertiesRecord r;
	for (uint32_t i = 0, n = in.next(4); i < n; ++i)
		r.materials.push_back({name(in), 0.5f, 0.5f, 0.1f, 1000.0f, static_cast<int32_t>(in.next(5)), 0});
	for (uint32_t i = 0, n = in.next(4); i < n; ++i)
		r.shapes.push_back({name(in), in.next(64), in.next(), in.next()});
	for (uint32_t i = 0, n = in.next(4); i < n; ++i)
		r.actors.push_back({name(in), in.next(32)});
	for (uint32_t i = 0, n = in.next(4); i < n; ++i)
		r.filters.push_back({name(in), in.next(), in.next()});
	for (uint32_t i = 0, n = in.next(3); i < n; ++i)
		r.drivable_surfaces.push_back(name(in));
	for (uint32_t i = 0, n = in.next(3); i < n; ++i)
		r.tire_types.push_back(name(in));
	for (uint32_t i = 0, n = in.next(3); i < n; ++i)
		r.tire_frictions.push_back({name(in), std::vector<float>(in.next(4), 0.5f)});
	return datagen::physics_properties(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_record_reader_once();
	Allocator& a = memory_globals::default_allocator();
	std::vector<uint8_t> bytes = fuzz::resource_bytes(data, size, made_from);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	auto* p = static_cast<PhysicsProperties*>(physics_properties::load(nullptr, IdString64("fuzz"), archive, a, nullptr));
	unsigned found = 0;
	for (char c = 'a'; c < 'a' + 8; ++c) {
		const char text[2] = {c, 0};
		const IdString32 id(text);
		found += p->has_collision_filter(id);
		found += p->tire_surface_friction_type_exists(id);
		if (p->tire_surface_friction_type_exists(id))
			found += p->tire_surface_frictions(id).size();
	}
	for (unsigned i = 0; i < p->num_tire_types(); ++i)
		found += p->get_tire_type_from_name(p->get_tire_type_name(i)) <= i;
	for (unsigned i = 0; i < p->num_drivable_surfaces(); ++i)
		found += p->get_drivable_surface_name(i).id() != 0;
	physics_properties::destroy(nullptr, p, a, nullptr);
	return found == 0xFFFFFFFFu;
}
