#pragma once
// What vertex and index streams share: whether their data may change after
// allocation and where it lives.

namespace kelvaron::geometry {

enum Validity : unsigned {
	STATIC = 0,     // never changes after allocation
	UPDATABLE = 1,  // may be replaced through update packages
	DYNAMIC = 2,
};

enum StreamType : unsigned {
	ARRAY = 0,  // the data is an Array of bytes
	RAW = 1,    // the data is at a raw pointer
};

}  // namespace kelvaron::geometry
