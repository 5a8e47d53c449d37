#include "foundation/network/socket.h"

namespace kelvaron::dns {

bool is_ipaddress(const char* text)
{
	unsigned groups = 0;
	const char* p = text;
	for (;;) {
		if (*p >= '0' && *p <= '9')
			++groups;
		while (*p >= '0' && *p <= '9')
			++p;
		if (*p == '.') {
			++p;
			continue;
		}
		break;
	}
	return groups == 4 && *p == 0;
}

}  // namespace kelvaron::dns
