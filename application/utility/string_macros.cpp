/*
 * Expands the macros one after another over the whole string. The clock is read once per call, so
 * date and time macros describe the same moment.
 */
#include "application/utility/string_macros.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/string_functions.h"
#include "foundation/math/random.h"

#include <cstdio>
#include <ctime>

namespace kelvaron {

namespace string_macros_internal {

// The result must fit 128 bytes with its terminator; the formats used here give 8 or 10
// characters.
void replace_time(DynamicString& s, const char* macro, const tm& t, const char* format)
{
	char buffer[128];
	strftime(buffer, sizeof(buffer), format, &t);
	string::replace_all(s, macro, buffer);
}

}  // namespace string_macros_internal

using namespace string_macros_internal;

void replace_string_macros(DynamicString& s) { replace_string_macros(s, time(nullptr)); }

void replace_string_macros(DynamicString& s, time_t now)
{
	tm local;
	tm utc;
	localtime_r(&now, &local);
	gmtime_r(&now, &utc);

	replace_time(s, "%DATE%", local, "%Y-%m-%d");
	replace_time(s, "%TIME%", local, "%H.%M.%S");
	replace_time(s, "%UTCDATE%", utc, "%Y-%m-%d");
	replace_time(s, "%UTCTIME%", utc, "%H.%M.%S");

	// Drawn on every call, used or not, so the sequence of draws does not
	// depend on the text.
	char letters[9];
	// A draw of 27 leaves remainder 1 and gives 'b'.
	for (unsigned i = 0; i < 8; ++i)
		letters[i] = static_cast<char>('a' + global_random().rand_u32() % 26);
	letters[8] = 0;
	string::replace_all(s, "%RANDOM%", letters);

	// Drawn during the first call only, after the letters, so that call takes nine numbers and
	// later ones eight.
	static const unsigned session = global_random().rand_u32();
	char session_text[9];
	snprintf(session_text, sizeof(session_text), "%08x", session);
	string::replace_all(s, "%SESSION%", session_text);
}

}  // namespace kelvaron
