// "surface_properties" resources (the decal kinds) from outside: the input is
// either the resource itself or the makings of a well-formed one with some of
// its bytes then overwritten, so that a count that agrees with the data is
// reached too. Every kind read is then looked at, as the drawers do.

#include "application/rendering/decal_database.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/decal_database_writer.h"

#include <cstdint>

using namespace kelvaron;

namespace {

datagen::Bytes made_from(fuzz::ByteChoices& in)
{
	std::vector<datagen::DecalKindRecord> kinds;
	for (uint32_t i = 0, n = in.next(5); i < n; ++i)
		kinds.push_back({in.next(4), in.next(4), in.next(1 << 16), static_cast<float>(in.next(8)),
		                 static_cast<float>(in.next(8)) * 0.5f});
	datagen::Bytes out = datagen::decal_database_file(kinds, in.next(1000), 1);
	for (uint32_t k = in.next(4); k > 0 && in.left() >= 2 && !out.empty(); --k) {
		uint32_t at = in.next(static_cast<uint32_t>(out.size()));
		out[at] = static_cast<uint8_t>(in.next(256));
	}
	return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_returning_once();
	Allocator& a = memory_globals::default_allocator();
	datagen::Bytes bytes;
	if (size > 0 && data[0] == 'M') {
		fuzz::ByteChoices in(data + 1, size - 1);
		bytes = made_from(in);
	} else {
		bytes.assign(data, data + size);
	}
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	auto* db = static_cast<DecalDatabase*>(decals_resource::load(nullptr, IdString64("fuzz"), archive, a, nullptr));
	unsigned pool = 0;
	for (const DecalDatabase::Decal& d : db->decals)
		pool += d.pool_size / 44;
	volatile unsigned sink = pool;
	(void)sink;
	decals_resource::destroy(nullptr, db, a, nullptr);
	return 0;
}
