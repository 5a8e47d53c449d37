/*
 * Assembles a mod as bundle records, in the order description, package lists, own resources, and
 * has write_bundle encode them; the faults are applied to the records on the way.
 */
#include "tools/datagen/mod_writer.h"

namespace datagen {

Bytes mod_description(std::string_view text)
{
	Bytes out(16, 0);
	put_bytes(out, text.data(), text.size());
	return out;
}

BundleContents mod_bundle_contents(const ModContents& mod, const ModFaults& faults)
{
	BundleContents c;
	// The slot added here is the first, so it is bit 0 of the variant's mask, the 1 used below.
	if (faults.info_with_property_only)
		c.property_slots.push_back(id64("mod_property"));
	if (mod.info)
		c.records.push_back({id64("mod"), id64("mod"), {{faults.info_with_property_only ? 1u : 0u, *mod.info, {}}}});
	if (faults.second_info)
		c.records.push_back({id64("mod"), id64("mod_second"), {{0, *faults.second_info, {}}}});
	bool first = true;
	for (const ModPackage& p : mod.packages) {
		Bytes list = package_resource(p.resources);
		// Overwrites the leading four bytes in little-endian order: 0x01020304 becomes 04 03 02
		// 01. The entries behind them stay.
		if (first && faults.first_package_count)
			for (int i = 0; i < 4; ++i)
				list[i] = static_cast<uint8_t>(*faults.first_package_count >> (8 * i));
		// The flag is the list's last byte, so dropping one byte removes just that.
		if (first && faults.first_package_without_flag)
			list.pop_back();
		c.records.push_back({id64("package"), id64(p.name), {{0, list, {}}}});
		first = false;
	}
	for (const ResourceRecord& r : mod.resources)
		c.records.push_back(r);
	return c;
}

Bytes write_mod(const ModContents& mod, const ModFaults& faults)
{
	return write_bundle(mod_bundle_contents(mod, faults), SegmentMode::AUTOMATIC, faults.bundle).bundle;
}

}  // namespace datagen
