#include "ps4/ps4_psn/psn/check_error.h"

#include "foundation/error/log.h"
#include "ps4/ps4_psn/psn/error_codes.h"

namespace kelvaron::psn {

void log_error(const char* function, int result)
{
	logging::error("SCE_CHECK_ERROR", "Error calling %s(): %x %s", function, static_cast<unsigned>(result),
	               translate_error_code(result));
}

bool check_error(const char* function, int result)
{
	if (result >= 0)
		return true;
	log_error(function, result);
	return false;
}

}  // namespace kelvaron::psn
