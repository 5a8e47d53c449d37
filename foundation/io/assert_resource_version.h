#pragma once
// The guard with which resource formats begin: a 32-bit version that must
// equal the one the reader was written for.

#include "foundation/io/input_archive.h"
#include "foundation/io/output_archive.h"

namespace kelvaron {

struct AssertResourceVersion {
	explicit AssertResourceVersion(unsigned version) : _wanted_version(version), _actual_version(version) {}

	// A version other than the wanted one is an assertion naming both.
	void serialize(InputArchive& a);
	void serialize(OutputArchive& a) { a & _wanted_version; }

	unsigned _wanted_version;
	unsigned _actual_version;
};

}  // namespace kelvaron
