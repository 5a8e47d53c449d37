#pragma once
// Writes mods: one bundle per mod with its "mod" description resource, its
// "package" lists and resources of its own. Fault knobs make broken mods.

#include "tools/datagen/bundle_writer.h"
#include "tools/datagen/game_resources.h"

#include <optional>
#include <string>
#include <string_view>

namespace datagen {

struct ModPackage {
	std::string name;
	std::vector<Locator> resources;
};

struct ModContents {
	// The bytes of the "mod" resource; none: the mod has no description resource.
	std::optional<Bytes> info;
	std::vector<ModPackage> packages;
	// Resources of the mod's own, after the description and the package lists.
	std::vector<ResourceRecord> resources;
};

struct ModFaults {
	// A second "mod" resource with these bytes, after the first.
	std::optional<Bytes> second_info;
	// Written in place of the first package list's count.
	std::optional<uint32_t> first_package_count;
	// The first package list stops before its flag byte.
	bool first_package_without_flag = false;
	// The "mod" resource has only a variant with property bit 0 (a property
	// slot is added for it).
	bool info_with_property_only = false;
	BundleFaults bundle;
};

// "mod": 16 bytes that the engine does not interpret, then the description.
Bytes mod_description(std::string_view text);
BundleContents mod_bundle_contents(const ModContents& mod, const ModFaults& faults = {});
// The mod's bundle; a mod has no stream companion.
Bytes write_mod(const ModContents& mod, const ModFaults& faults = {});

}  // namespace datagen
