// "bones" resources from outside: the input is either the resource itself or
// the makings of a well-formed one with some of its bytes then overwritten, so
// that counts that agree with the data are reached too. Every name of a loaded
// resource is then read, as the Unit module's bone list does.

#include "engine/animation/bones_resource.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/bones_resource_writer.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

std::vector<uint8_t> made_from(fuzz::ByteChoices& in)
{
	std::vector<std::string> names;
	for (uint32_t i = 0, n = in.next(6); i < n; ++i)
		names.push_back(std::string(in.next(5), 'b'));
	std::vector<uint32_t> levels;
	for (uint32_t i = 0, n = in.next(4); i < n; ++i)
		levels.push_back(in.next(8));
	return datagen::bones_resource(names, levels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_record_reader_once();
	Allocator& a = memory_globals::default_allocator();
	std::vector<uint8_t> bytes = fuzz::resource_bytes(data, size, made_from);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	auto* r = static_cast<BonesResource*>(bones_resource::load(nullptr, IdString64("fuzz"), archive, a, nullptr));
	size_t total = 0;
	const char* name = r->bone_names();
	for (unsigned i = 0; i < r->num_bones(); ++i) {
		const size_t length = strlen(name);
		total += length;
		name += length + 1;
	}
	uint32_t kept = 0;
	for (unsigned i = 0; i < r->num_lod_levels(); ++i) {
		memcpy(&kept, r->lod_levels() + 4 * i, 4);
		total += kept;
	}
	bones_resource::destroy(nullptr, r, a, nullptr);
	return total == SIZE_MAX;
}
