#pragma once
// The description of a character mover in a unit resource.

#include "foundation/collection/id_string.h"

namespace kelvaron {

class InputArchive;

struct MoverDesc {
	// Bytes of the record in unit resources.
	static constexpr unsigned RECORD_BYTES = 12;

	IdString32 name;
	float height = 1.8f;
	float radius = 0.4f;

	// name, height, radius.
	template <class Archive>
	void serialize(Archive& a)
	{
		a & name & height & radius;
	}
};

}  // namespace kelvaron
