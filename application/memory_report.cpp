/*
 * Sums the compiled size of the loaded resources and logs the part of the result that the command
 * asks for. Each call first walks the whole list to build a total and a largest resource per type,
 * which the "all" and "sound" reports print. The texture and list reports walk the list again and
 * collect their own entries. Sizes stay in bytes until they are printed, and nothing is kept
 * between calls.
 */
#include "application/memory_report.h"

#include "foundation/collection/hash_functors.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/stable_sort.h"
#include "foundation/collection/vector.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/exploded_database.h"

#include <string.h>

namespace kelvaron {

namespace memory_report_internal {

const char* const SYSTEM = "Application";
const char* const SEPARATOR = "-----------------------------------------------------------------------";

struct ResourceSize {
	ResourceSize() : name(), size(0) {}
	ResourceSize(IdString64 n, int64_t s) : name(n), size(s) {}
	IdString64 name;
	int64_t size;
};

// One line of the texture report: size is the sum over resources, which are kept so that the
// details can be listed below it.
struct TextureCategory {
	explicit TextureCategory(Allocator& a) : category(), size(0), resources(a) {}
	TextureCategory(const TextureCategory& o) = default;
	TextureCategory& operator=(const TextureCategory& o) = default;
	IdString32 category;
	int64_t size;
	Vector<ResourceSize> resources;
};

// Largest first. The strict comparison leaves equal sizes in loaded order under the stable sort.
struct ResourceSizeSortPredicate {
	bool operator()(const ResourceSize& a, const ResourceSize& b) const { return a.size > b.size; }
};

// Orders types by their total, largest first. The map is borrowed and must hold every type being
// sorted.
struct ResourceSizePredicate {
	const HashMap<IdString64, int64_t, idstring_hash>* size_map;
	bool operator()(IdString64 a, IdString64 b) const { return (*size_map)[a] > (*size_map)[b]; }
};

// Rounds up, so that only 0 bytes shows as 0 kB: 1 and 1024 bytes give 1, 1025 gives 2.
int kb(int64_t bytes) { return static_cast<int>((bytes + 1023) / 1024); }

// A string without a buffer compares as the empty text, since strcmp needs a real pointer.
bool equals(ConstString s, const char* text) { return strcmp(s.c_str() ? s.c_str() : "", text) == 0; }

// A package may list a resource the data lacks (it failed to load): its size is 0.
int64_t size_of(IExplodedDatabase& database, const ResourceLocator& r)
{
	return database.has(r.type, r.name) ? database.size(r.type, r.name) : 0;
}

}  // namespace memory_report_internal

using namespace memory_report_internal;

namespace memory_report {

bool run(IExplodedDatabase* database, const Array<ResourceLocator>& loaded, TextureCategoryFunction category,
         void* category_data, ConstString cmd, ConstString type)
{
	// Returns true because the command was understood; false would make the caller print its
	// usage.
	if (!database) {
		logging::error(SYSTEM, "Cannot dump memory per resource in bundled build.");
		return true;
	}
	const char* type_text = type.c_str() ? type.c_str() : "";
	// Tested before the slow scan, so a missing type is answered at once.
	if (equals(cmd, "list") && type_text[0] == 0)
		return false;

	// Declared ahead of the containers that use it, so it is destroyed after them.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	logging::info(SYSTEM, "Obtaining resource statistics. This may take a while...");
	HashMap<IdString64, int64_t, idstring_hash> totals(ta);
	HashMap<IdString64, ResourceSize, idstring_hash> largest(ta);
	Vector<IdString64> types(ta);
	for (unsigned i = 0; i < loaded.size(); ++i) {
		const ResourceLocator& r = loaded[i];
		int64_t size = size_of(*database, r);
		// The first resource of a type creates both map entries. Its size is not added here,
		// because the line after the branches adds it for new and known types alike. Sizes 10, 30,
		// 30 give a total of 70, with the first 30 staying the largest.
		if (!totals.has(r.type)) {
			totals[r.type] = 0;
			largest[r.type] = ResourceSize(r.name, size);
			types.push_back(r.type);
		} else if (size > largest[r.type].size) {
			largest[r.type] = ResourceSize(r.name, size);
		}
		totals[r.type] += size;
	}
	stable_sort(types.begin(), types.end(), ResourceSizePredicate{&totals});

	auto log_type = [&](IdString64 t) {
		const ResourceSize& big = largest[t];
		logging::info(SYSTEM, "Resource type #ID[%016llx] use %d kB. Largest resource is #ID[%016llx] using %d kB.",
		              t.id(), kb(totals[t]), big.name.id(), kb(big.size));
	};

	if (equals(cmd, "all")) {
		for (unsigned i = 0; i < types.size(); ++i)
			log_type(types[i]);
	} else if (equals(cmd, "sound")) {
		// The outer loop runs over the sorted types, so the sound types come out by size and not
		// in the order of this array.
		const IdString64 sound_types[] = {IdString64("wav"), IdString64("ogg"), IdString64("mp3")};
		for (unsigned i = 0; i < types.size(); ++i)
			for (const IdString64& s : sound_types)
				if (types[i] == s)
					log_type(types[i]);
	} else if (equals(cmd, "texture_categories")) {
		const IdString64 texture("texture");
		Vector<TextureCategory> categories(ta);
		for (unsigned i = 0; i < loaded.size(); ++i) {
			if (!(loaded[i].type == texture))
				continue;
			int64_t size = size_of(*database, loaded[i]);
			// Without a category function every texture falls under the empty id, printed as
			// untagged.
			IdString32 c = category ? category(category_data, loaded[i].name) : IdString32();
			unsigned at = 0;
			// Stops at the matching category or at the end. In the second case at is also the
			// index that the push_back below fills.
			while (at < categories.size() && !(categories[at].category == c))
				++at;
			if (at == categories.size()) {
				categories.push_back(TextureCategory(ta));
				categories[at].category = c;
			}
			categories[at].size += size;
			categories[at].resources.push_back(ResourceSize(loaded[i].name, size));
		}
		stable_sort(categories.begin(), categories.end(),
		            [](const TextureCategory& a, const TextureCategory& b) { return a.size > b.size; });
		// For this command the type argument is a switch: "details" adds the single textures, and
		// other text is ignored.
		bool details = strcmp(type_text, "details") == 0;
		int64_t total = 0;
		logging::info(SYSTEM, "%s", SEPARATOR);
		for (unsigned i = 0; i < categories.size(); ++i) {
			TextureCategory& c = categories[i];
			total += c.size;
			logging::info(SYSTEM, "%d kB - %s", kb(c.size), c.category.empty() ? "<untagged>" : c.category.to_string());
			if (!details)
				continue;
			stable_sort(c.resources.begin(), c.resources.end(), ResourceSizeSortPredicate());
			for (unsigned j = 0; j < c.resources.size(); ++j)
				logging::info(SYSTEM, "\t%d kB - %s", kb(c.resources[j].size), c.resources[j].name.to_string());
		}
		logging::info(SYSTEM, "%s", SEPARATOR);
		// Rounded once from the byte sum, so it can be less than the sum of the lines above: two
		// categories of 1 byte each print 1 kB, and so does their total.
		logging::info(SYSTEM, "Total Memory: %d kB", kb(total));
	} else if (equals(cmd, "list")) {
		// type_text is not empty here, as the early return took that case.
		const IdString64 wanted(type_text);
		Vector<ResourceSize> list(ta);
		int64_t total = 0;
		for (unsigned i = 0; i < loaded.size(); ++i) {
			if (!(loaded[i].type == wanted))
				continue;
			int64_t size = size_of(*database, loaded[i]);
			list.push_back(ResourceSize(loaded[i].name, size));
			total += size;
		}
		stable_sort(list.begin(), list.end(), ResourceSizeSortPredicate());
		logging::info(SYSTEM, "%s", SEPARATOR);
		for (unsigned i = 0; i < list.size(); ++i)
			logging::info(SYSTEM, "%d kB - #ID[%016llx]", kb(list[i].size), list[i].name.id());
		logging::info(SYSTEM, "%s", SEPARATOR);
		logging::info(SYSTEM, "Total Memory for %s - %d kB", type_text, kb(total));
	} else {
		return false;
	}
	return true;
}

}  // namespace memory_report

}  // namespace kelvaron
