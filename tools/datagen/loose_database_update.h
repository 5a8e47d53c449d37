#pragma once
// Rebuilds loose compiled data in place, as a data compiler does between two
// console refreshes: the new index carries the next refresh version and the
// record "modified_files/<version>" lists the resources whose data changed.

#include "tools/datagen/loose_database_writer.h"

#include <string>
#include <vector>

namespace datagen {

// A resource and the text a modified-files record names it by: its name, a
// '.', and its type ("levels/intro.level").
struct NamedLooseResource {
	std::string file;
	LooseResource resource;
};

struct LooseUpdate {
	uint32_t refresh_version = 0;
	// The files of the resources that are new or whose data differ from the
	// files on disk, in the order of the resources given.
	std::vector<std::string> changed;
};

// Writes the resources into `root`. Without a readable index there, this is a
// first build: refresh version 0 and no record. With one, the refresh version
// goes up by one when any resource changed and a record lists them; with
// nothing changed the index stays as it was. Data of resources that are gone is
// deleted. Every file is written whole under a temporary name and renamed over
// the old one, data before the record and the record before the index, so a
// program reading the directory meanwhile sees either the old data or the new.
bool update_loose_database(const std::string& root, const std::vector<NamedLooseResource>& resources,
                           LooseUpdate& update, std::string& error);

}  // namespace datagen
