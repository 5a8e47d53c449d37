#pragma once
// Shader pass flags: the names of the render configuration's "shader_pass_flags"
// list, each standing for one bit of a 64-bit set that switches shader passes
// on and off per object.

#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"

#include <cstdint>

namespace kelvaron {

class ConstConfigItem;

namespace shader_pass_branching {

// Bit i stands for the flag at position i of the configured list.
using Flags = uint64_t;

}  // namespace shader_pass_branching

class ShaderPassFlags {
public:
	using Flags = shader_pass_branching::Flags;
	// What flag() answers for a name that is not configured.
	static constexpr unsigned UNKNOWN_FLAG = 0xFFFFFFFFu;

	explicit ShaderPassFlags(Allocator& allocator) : _flags(allocator) {}

	// A nil item keeps the list; otherwise the list becomes the array's names.
	void load(const ConstConfigItem& flags);

	bool has_flag(const IdString32& name) const;
	// The name's position in the list (its bit); the first one when listed twice.
	unsigned flag(const IdString32& name) const;
	// Only the first 64 names have bits of their own: positions are taken modulo
	// 64, so an unknown name (after its report) stands for bit 63.
	Flags set_flag(Flags flags, const IdString32& name, bool on) const;
	Flags branch_key(const IdString32& name) const { return set_flag(0, name, true); }

	unsigned size() const { return _flags.size(); }

private:
	Array<IdString32> _flags;
};

}  // namespace kelvaron
