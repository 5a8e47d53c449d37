#include "engine/renderer/shader_pass_flags.h"

#include "foundation/config/const_config.h"

namespace kelvaron {

void ShaderPassFlags::load(const ConstConfigItem& flags)
{
	if (flags.is_nil())
		return;
	const int n = flags.size();
	_flags.resize(n > 0 ? static_cast<unsigned>(n) : 0);
	for (unsigned i = 0; i < _flags.size(); ++i)
		_flags[i] = flags[static_cast<int>(i)].to_idstring32();
}

bool ShaderPassFlags::has_flag(const IdString32& name) const { return _flags.has(name); }

unsigned ShaderPassFlags::flag(const IdString32& name) const
{
	for (unsigned i = 0; i < _flags.size(); ++i)
		if (_flags[i] == name)
			return i;
	KV_ERROR("Trying to lookup unknown shader pass flag %s!", name.to_id_hex());
	return UNKNOWN_FLAG;
}

ShaderPassFlags::Flags ShaderPassFlags::set_flag(Flags flags, const IdString32& name, bool on) const
{
	// A shift by 64 or more is undefined; 0xFFFFFFFF & 63 is the bit 63 that
	// unknown names have always meant.
	const Flags bit = Flags(1) << (flag(name) & 63u);
	return on ? flags | bit : flags & ~bit;
}

}  // namespace kelvaron
