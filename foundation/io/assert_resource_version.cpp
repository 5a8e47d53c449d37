/*
 * Reads the version stored in a resource and asserts that it matches the wanted one.
 */
#include "foundation/io/assert_resource_version.h"

namespace kelvaron {

void AssertResourceVersion::serialize(InputArchive& a)
{
	a & _actual_version;
	// Wanting 7 and finding 5 advises updating the data compiler; wanting 5 and finding 7, the
	// executable.
	KV_ASSERT(_wanted_version == _actual_version,
	          "This resource was compiled with an older/newer version of the data compiler:  expected resource "
	          "version %u, but found %u. %s",
	          _wanted_version, _actual_version,
	          _wanted_version > _actual_version ? "Try update your data-compiler."
	                                            : "Try update the executable for this platform.");
}

}  // namespace kelvaron
