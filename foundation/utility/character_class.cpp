#include "foundation/utility/character_class.h"

namespace kelvaron {

CharacterClass::CharacterClass(const char* s)
{
	data[0] = data[1] = data[2] = data[3] = 0;
	set(s);
}

void CharacterClass::set(const char* s)
{
	for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p)
		data[*p / 64] |= uint64_t(1) << (*p % 64);
}

}  // namespace kelvaron
