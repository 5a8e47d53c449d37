/*
 * Checks the translation of error codes to names from three sides. Samples pin which name belongs
 * to which code, other values must give the fallback name, and a scan over both code ranges counts
 * what the table holds. The scan notices a lost or doubled entry that the samples would miss.
 */
#include "ps4/ps4_psn/psn/error_codes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

using namespace kelvaron;

namespace {

TEST(ErrorCodes, names_the_codes_of_every_library)
{
	struct Case {
		uint32_t code;
		const char* name;
	} cases[] = {
	    {0x80550001u, "ERROR_ALREADY_INITIALIZED"},
	    {0x80550018u, "ERROR_PATCH_NOT_CHECKED"},
	    {0x8055000Bu, "ERROR_AGE_RESTRICTION"},
	    {0x80550307u, "AUTH_ERROR_INVALID_ID"},
	    {0x80550427u, "AUTH_ERROR_CONSOLE_ID_SUSPENDED"},
	    {0x8055044Fu, "AUTH_ERROR_ACCOUNT_RENEW_ACCOUNT16"},
	    {0x80550480u, "AUTH_ERROR_UNKNOWN"},
	    {0x8055060Eu, "UTIL_ERROR_UNKNOWN"},
	    {0x805508FFu, "COMMUNITY_SERVER_ERROR_UNSPECIFIED"},
	    {0x80550C3Au, "MATCHING2_ERROR_SESSION_NOT_FOUND"},
	    {0x80552A10u, "AUTH_SERVER_ERROR_OBSOLETE_10"},
	    {0x80552B08u, "IN_GAME_MESSAGE_ERROR_NOT_PREPARED"},
	    {0x80551600u, "TROPHY_ERROR_UNKNOWN"},
	    {0x80551627u, "TROPHY_ERROR_BROKEN_TITLE_CONF"},
	    {0x80B80003u, "DIALOG_ERROR_NOT_INITIALIZED"},
	    {0x80B8000Bu, "DIALOG_ERROR_NOT_RUNNING"},
	    {0x80B8000Cu, "DIALOG_ERROR_ALREADY_CLOSE"},
	    {0x80B8000Du, "DIALOG_ERROR_ARG_NULL"},
	    {0x80B8000Eu, "DIALOG_ERROR_UNEXPECTED_FATAL"},
	    {0x80B80009u, "DIALOG_ERROR_OUT_OF_MEMORY"},
	};
	// The codes have their top bit set and exceed the largest int, so the cast carries the same 32
	// bits over as a negative number.
	for (const Case& c : cases)
		EXPECT_STREQ(c.name, psn::translate_error_code(static_cast<int>(c.code))) << std::hex << c.code;
}

TEST(ErrorCodes, any_other_value_is_unknown)
{
	// Several values sit right beside known codes: 0x80550019 follows 0x80550018, and 0x80B80002
	// precedes 0x80B80003.
	for (uint32_t code : {0u, 1u, 0x7FFFFFFFu, 0x80550000u, 0x80550019u, 0x80551628u, 0x80B80002u, 0x80B8000Fu,
	                      0xFFFFFFFFu, 0x80000000u})
		EXPECT_STREQ("UNKNOWN_ERROR", psn::translate_error_code(static_cast<int>(code))) << std::hex << code;
}

// Every code of both families up to past their last library is looked at: the
// table has 464 codes, each with a name of its own that says it is an error.
TEST(ErrorCodes, the_table_holds_464_distinct_codes_and_names)
{
	unsigned codes = 0;
	std::set<std::string> names;
	struct Family {
		uint32_t high, last;
	} families[] = {{0x80550000u, 0x3FFFu}, {0x80B80000u, 0xFFu}};
	for (const Family& f : families) {
		for (uint32_t low = 0; low <= f.last; ++low) {
			std::string name = psn::translate_error_code(static_cast<int>(f.high | low));
			if (name == "UNKNOWN_ERROR")
				continue;
			++codes;
			// Two codes sharing a name would leave the count of codes at 464 but the set at 463.
			names.insert(name);
			EXPECT_NE(std::string::npos, name.find("ERROR_")) << name;
		}
	}
	EXPECT_EQ(464u, codes);
	EXPECT_EQ(464u, names.size());
}

}  // namespace
