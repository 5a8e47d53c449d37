#pragma once
// The developer report of how much compiled data the loaded resources occupy:
// by type, by sound type, by texture category, or resource by resource.

#include "foundation/collection/array.h"
#include "foundation/collection/const_string.h"
#include "foundation/collection/id_string.h"
#include "foundation/resource/resource_locator.h"

namespace kelvaron {

class IExplodedDatabase;

namespace memory_report {

// The category id of a loaded texture; the empty id when it has none.
using TextureCategoryFunction = IdString32 (*)(void* data, IdString64 name);

// Logs the report for cmd ("all", "sound", "texture_categories", "list") under
// "Application". False when cmd is unknown or "list" comes without a type, so
// that the caller can print its usage. Without a database (bundled data) it
// only logs that it cannot report.
bool run(IExplodedDatabase* database, const Array<ResourceLocator>& loaded, TextureCategoryFunction category,
         void* category_data, ConstString cmd, ConstString type);

}  // namespace memory_report

}  // namespace kelvaron
