#pragma once
// The name of one resource: its type id and its name id.

#include "foundation/collection/id_string.h"

namespace kelvaron {

using ResourceID = IdString64;

struct ResourceLocator {
	ResourceLocator() : type(), name() {}
	ResourceLocator(IdString64 t, IdString64 n) : type(t), name(n) {}

	IdString64 type;
	IdString64 name;
};

inline bool operator==(const ResourceLocator& a, const ResourceLocator& b) { return a.type == b.type && a.name == b.name; }
inline bool operator!=(const ResourceLocator& a, const ResourceLocator& b) { return !(a == b); }
inline bool operator<(const ResourceLocator& a, const ResourceLocator& b)
{
	return a.type < b.type || (a.type == b.type && a.name < b.name);
}

// The hash of a locator in hashed containers: the low halves of both ids combined.
struct resource_hash {
	unsigned operator()(const ResourceLocator& l) const
	{
		return static_cast<unsigned>(l.type.id()) ^ static_cast<unsigned>(l.name.id());
	}
};

}  // namespace kelvaron
