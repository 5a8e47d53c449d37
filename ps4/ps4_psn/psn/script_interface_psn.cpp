// The online services' Lua module: the tables of the platform's online
// services, their constants, the account functions (PS4, CtlState, NpCheck),
// trophies (Trophies), score ranking (Score) and the web browser dialog
// (WebBrowser); the functions of other tables have files of their own. Lua
// starts a job, polls it by id, reads its result and frees it; nothing here
// calls back into Lua.

#include "application/application.h"
#include "application/script/lua_environment.h"
#include "foundation/collection/array.h"
#include "foundation/config/const_config.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "platform/np/np.h"
#include "platform/system/system.h"
#include "platform/system_service/system_service.h"
#include "ps4/ps4_psn/psn/np_check_manager.h"
#include "ps4/ps4_psn/psn/psn.h"
#include "ps4/ps4_psn/psn/score_manager.h"
#include "ps4/ps4_psn/psn/script_functions.h"
#include "ps4/ps4_psn/psn/trophy_manager.h"
#include "ps4/ps4_psn/psn/voip/psn_voip.h"
#include "ps4/ps4_psn/psn/voip/script_interface_voip.h"
#include "ps4/ps4_psn/psn/web_browser_dialog_manager.h"

#include <cmath>
#include <cstring>

namespace kelvaron::script_interface_psn {

namespace script_interface_psn_internal {

namespace np = platform::np;

// Set first in load; ps4_title_id reads the settings through it.
Application* _application = nullptr;

// The position is the system's language id, so entries must not be moved or removed: id 0 is "ja",
// 4 is "de" and 21, the last, is "ar".
const char* const SYSTEM_LANGUAGES[] = {"ja", "en-US", "fr",    "es",    "de", "it", "nl", "pt",
                                        "ru", "ko",    "zh-TW", "zh-CN", "fi", "sv", "da", "no",
                                        "pl", "pt-BR", "en-GB", "tr",    "es-MX", "ar"};

int initial_user()
{
	platform::system::UserId user = 0;
	platform::system::user_service_get_initial_user(&user);
	return user;
}

// The user given at i, or the console's initial user when there is none.
int user_argument(lua_State* L, int i)
{
	// Both a missing argument and an explicit nil mean the initial user; any other value that is
	// not a number raises.
	return lua_isnoneornil(L, i) ? initial_user() : static_cast<int>(luaL_checkinteger(L, i));
}

// The low 8 bits of the number's whole part; a number beyond any integer gives 0.
int8_t truncated_to_8_bits(double d)
{
	// Infinity and NaN are caught here because fmod would turn them into NaN, whose cast to an
	// integer is undefined.
	if (!std::isfinite(d))
		return 0;
	// fmod brings the number within -255 to 255, where the cast to int is defined, and the last
	// cast keeps the low 8 bits as a signed value: 18.9 gives 18, 300 gives 44 and 200 gives -56.
	return static_cast<int8_t>(static_cast<int>(std::fmod(std::trunc(d), 256.0)));
}

INpCheckManager& checks(lua_State* L)
{
	// The manager is a global that may be absent. The error jumps out of the function, so callers
	// get a usable reference and test nothing; trophies and scores work the same way.
	if (!np_check_manager)
		luaL_error(L, "The account checks are not available");
	return *np_check_manager;
}

int ps4_signed_in(lua_State* L)
{
	lua_pushboolean(L, signed_in(user_argument(L, 1)));
	return 1;
}

// Answers two values, the id or nil and then a code, 0 on success. The id is a binary string of
// NP_ID_SIZE bytes, the form that Score.get_ranking_by_np_id and the NpCheck functions take.
int ps4_np_id(lua_State* L)
{
	np::NpId id;
	int r = np::get_np_id(user_argument(L, 1), &id);
	if (r < 0) {
		logging::error("PSN", "Error getting np_id: 0x%x", static_cast<unsigned>(r));
		lua_pushnil(L);
	} else {
		lua_pushlstring(L, reinterpret_cast<const char*>(&id), NP_ID_SIZE);
		// Any result that is not negative counts as success and is reported as plain 0.
		r = 0;
	}
	lua_pushnumber(L, r);
	return 2;
}

int ps4_online_id(lua_State* L)
{
	int user = user_argument(L, 1);
	np::OnlineId online;
	int r = np::get_online_id(user, &online);
	if (r >= 0) {
		lua_pushlstring(L, online.data, strnlen(online.data, sizeof(online.data)));
		lua_pushnumber(L, 0);
		return 2;
	}
	// Without an online id the local user name takes its place, still with code 0; only the log
	// shows that it was a substitute. When that fails as well, the script gets an empty string and
	// the code of the second call.
	logging::error("PSN", "Error getting online_id: 0x%x", static_cast<unsigned>(r));
	char name[17];
	r = platform::system::user_service_get_user_name(user, name, sizeof(name));
	// The array holds 16 characters and a zero. Setting the last byte keeps lua_pushstring within
	// it even if the name fills it.
	name[16] = 0;
	if (r >= 0) {
		lua_pushstring(L, name);
		lua_pushnumber(L, 0);
		return 2;
	}
	logging::error("PSN", "Error getting username: 0x%x", static_cast<unsigned>(r));
	lua_pushstring(L, "");
	lua_pushnumber(L, r);
	return 2;
}

int ps4_title_id(lua_State* L)
{
	ConstConfigItem title = _application->settings()["ps4"]["title_id"];
	if (!title.is_string())
		return luaL_error(L, "Missing setting 'ps4'->'title_id'.");
	lua_pushstring(L, title.to_string());
	return 1;
}

int get_account_language(lua_State* L)
{
	np::NpId id;
	np::LanguageCode language;
	memset(&language, 0, sizeof(language));
	if (np::get_np_id(initial_user(), &id) < 0) {
		lua_pushstring(L, "");
		return 1;
	}
	int request = np::create_request();
	// The language is asked for only when a request was made, since && stops at the first failure.
	// The request is deleted below whether or not the query worked, so none is left over, and
	// every failure ends as an empty string.
	bool ok = request >= 0 && np::get_account_language(request, &id, &language) >= 0;
	if (request >= 0)
		np::delete_request(request);
	lua_pushstring(L, ok ? language.code : "");
	return 1;
}

int get_account_country(lua_State* L)
{
	np::NpId id;
	np::CountryCode country;
	memset(&country, 0, sizeof(country));
	bool ok = np::get_np_id(initial_user(), &id) >= 0 && np::get_account_country(&id, &country) >= 0;
	// A country code has at most two characters and is read by that length, with no need for an
	// ending zero. On failure the length is 0, which makes an empty string.
	lua_pushlstring(L, country.data, ok ? strnlen(country.data, 2) : 0);
	return 1;
}

int get_system_language(lua_State* L)
{
	int32_t value = 0;
	int r = platform::system_service::param_get_int(platform::system_service::PARAM_ID_LANG, &value);
	if (r < 0) {
		logging::error("PS4", "Failed to get system language code with error %u", static_cast<unsigned>(r));
		lua_pushnil(L);
		return 1;
	}
	// An id beyond the table, 22 or more, or a negative one gives nil and a warning. This keeps a
	// language id that the table does not know from reading outside it.
	if (value < 0 || value >= static_cast<int32_t>(sizeof(SYSTEM_LANGUAGES) / sizeof(SYSTEM_LANGUAGES[0]))) {
		logging::warning("PS4", "Invalid system language id %u", static_cast<unsigned>(value));
		lua_pushnil(L);
		return 1;
	}
	lua_pushstring(L, SYSTEM_LANGUAGES[value]);
	return 1;
}

int ctl_connection_state(lua_State* L)
{
	lua_pushnumber(L, psn::ctl_state);
	return 1;
}

ITrophyManager& trophies(lua_State* L)
{
	if (!trophy_manager)
		luaL_error(L, "Trophies are not available");
	return *trophy_manager;
}

int trophies_unlock(lua_State* L)
{
	ITrophyManager& m = trophies(L);
	// The number pushed is the job's id. A script passes it to status until the job has ended,
	// reads is_unlocked_result if has_result says so, and gives the job back with free;
	// is_unlocked starts a job in the same way.
	lua_pushnumber(L, m.unlock(int_argument(L, 1), int_argument(L, 2)));
	return 1;
}

int trophies_is_unlocked(lua_State* L)
{
	ITrophyManager& m = trophies(L);
	lua_pushnumber(L, m.is_unlocked(int_argument(L, 1), int_argument(L, 2)));
	return 1;
}

int trophies_status(lua_State* L)
{
	ITrophyManager& m = trophies(L);
	lua_pushnumber(L, m.status(job_argument(L, 1)));
	return 1;
}

int trophies_has_result(lua_State* L)
{
	ITrophyManager& m = trophies(L);
	lua_pushboolean(L, m.has_result(job_argument(L, 1)));
	return 1;
}

int trophies_is_unlocked_result(lua_State* L)
{
	ITrophyManager& m = trophies(L);
	const unsigned job = job_argument(L, 1);
	// Asking for the result without one is an error rather than false, which a script would take
	// for a trophy still locked.
	if (!m.has_result(job))
		return luaL_error(L, "has_result(id): trophy job %s has no result", lua_tostring(L, 1));
	lua_pushboolean(L, m.is_unlocked_result(job));
	return 1;
}

int trophies_free(lua_State* L)
{
	ITrophyManager& m = trophies(L);
	unsigned job = job_argument(L, 1);
	if (m.status(job) == ITrophyManager::Status::UNKNOWN)
		return luaL_error(L, "Cannot free unknown jobs.");
	m.free_job(job);
	return 0;
}

int trophies_create_context(lua_State* L)
{
	trophies(L).create_contex(int_argument(L, 1));
	return 0;
}

int trophies_remove_context(lua_State* L)
{
	trophies(L).remove_contex(int_argument(L, 1));
	return 0;
}

IScoreManager& scores(lua_State* L)
{
	if (!score_manager)
		luaL_error(L, "Score ranking is not available");
	return *score_manager;
}

// A Lua number as an unsigned 32-bit value: truncated, and a negative one
// wrapped round as the platform reads it.
uint32_t unsigned_argument(lua_State* L, int i)
{
	double d = luaL_checknumber(L, i);
	// The bounds lie just inside the signed 64-bit range, about 9.22e18, so the cast below is
	// defined. NaN and anything outside give UINT32_MAX; within them 3.9 gives 3, -1 gives
	// 4294967295 and 4294967297 wraps to 1.
	if (!(d > -9.2e18 && d < 9.2e18))
		return UINT32_MAX;
	return static_cast<uint32_t>(static_cast<int64_t>(d));
}

int score_record(lua_State* L)
{
	IScoreManager& m = scores(L);
	int top = lua_gettop(L);
	int user = int_argument(L, 1);
	IScoreManager::Score score;
	// Zeroing first leaves the game info and the comment null when the script omits them or passes
	// nil.
	memset(&score, 0, sizeof(score));
	score.board = unsigned_argument(L, 2);
	double value = luaL_checknumber(L, 3);
	// Beyond 64 bits (or not a number) the truncation would be undefined.
	if (!(value > -9.2e18 && value < 9.2e18))
		return luaL_error(L, "Score out of range");
	// The fraction is dropped towards zero: 12.9 becomes 12 and -12.9 becomes -12. As the score
	// arrives as a double, whole numbers beyond 2^53 may already have been rounded.
	score.value = static_cast<int64_t>(value);
	if (top > 3 && !lua_isnil(L, 4)) {
		const char* info = luaL_checkstring(L, 4);
		size_t n = strlen(info);
		if (n >= platform::np_score::GAMEINFO_MAXSIZE)
			return luaL_error(L, "Info is too long!");
		// This points at Lua's own string, as the comment does below. The argument on the stack
		// keeps it alive for the length of this call. The length comes from strlen, so info with a
		// zero byte inside ends there.
		score.game_info = info;
		score.game_info_len = static_cast<uint32_t>(n);
	}
	if (top > 4 && !lua_isnil(L, 5)) {
		const char* comment = luaL_checkstring(L, 5);
		if (strlen(comment) >= platform::np_score::COMMENT_MAXLEN)
			return luaL_error(L, "Comment is too long!");
		score.comment = comment;
	}
	lua_pushnumber(L, m.record(user, score));
	return 1;
}

int score_get_ranking_by_range(lua_State* L)
{
	IScoreManager& m = scores(L);
	int user = int_argument(L, 1);
	uint32_t board = unsigned_argument(L, 2);
	uint32_t start = unsigned_argument(L, 3);
	uint32_t count = unsigned_argument(L, 4);
	if (start < 1)
		return luaL_error(L, "Ranking start must be >= 1");
	// A negative count is refused here as well: -1 has wrapped to 4294967295 by now, far above the
	// limit.
	if (count > platform::np_score::MAX_RANGE)
		return luaL_error(L, "Ranking size must be <= 100");
	lua_pushnumber(L, m.get_ranking_by_range(user, board, start, count));
	return 1;
}

int score_get_ranking_by_np_id(lua_State* L)
{
	IScoreManager& m = scores(L);
	int user = int_argument(L, 1);
	uint32_t board = unsigned_argument(L, 2);
	luaL_checktype(L, 3, LUA_TTABLE);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<platform::np_score::NpIdPcId> players(ta);
	unsigned n = static_cast<unsigned>(lua_objlen(L, 3));
	for (unsigned i = 1; i <= n; ++i) {
		lua_rawgeti(L, 3, static_cast<int>(i));
		size_t len = 0;
		// The type is tested first because lua_tolstring would turn a number into a string. The
		// length must be exactly that of an id, since the bytes are copied into the structure as
		// they are.
		const char* s = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &len) : nullptr;
		if (!s || len != NP_ID_SIZE)
			return luaL_error(L, "Not an SceNpId");
		platform::np_score::NpIdPcId id;
		// Only the np_id part is filled from Lua; the player character stays 0.
		memset(&id, 0, sizeof(id));
		memcpy(&id.np_id, s, NP_ID_SIZE);
		// Each entry is popped before the next is read, so a long table does not fill the Lua
		// stack. The bytes have been copied by then.
		lua_pop(L, 1);
		players.push_back(id);
	}
	lua_pushnumber(L, m.get_ranking_by_np_id(user, board, players.begin(), players.size()));
	return 1;
}

// Leaves one new table on top of the stack for the caller to store. Each lua_setfield takes the
// value off again, so the table is at -2 every time.
void push_rank_entry(lua_State* L, const platform::np_score::RankData& r, const platform::np_score::Comment& c,
                     const platform::np_score::GameInfo& g)
{
	lua_newtable(L);
	lua_pushlstring(L, reinterpret_cast<const char*>(&r.np_id), NP_ID_SIZE);
	lua_setfield(L, -2, "np_id");
	lua_pushnumber(L, r.pc_id);
	lua_setfield(L, -2, "player_character");
	lua_pushnumber(L, r.serial_rank);
	lua_setfield(L, -2, "serial_rank");
	lua_pushnumber(L, r.rank);
	lua_setfield(L, -2, "rank");
	lua_pushnumber(L, r.highest_rank);
	lua_setfield(L, -2, "highest_rank");
	// Lua numbers are doubles, so scores and dates are exact up to 2^53.
	lua_pushnumber(L, static_cast<double>(r.score_value));
	lua_setfield(L, -2, "score");
	lua_pushboolean(L, r.has_game_data != 0);
	lua_setfield(L, -2, "has_game_data");
	lua_pushnumber(L, static_cast<double>(r.record_date));
	lua_setfield(L, -2, "record_date");
	lua_pushlstring(L, c.utf8_comment, strnlen(c.utf8_comment, sizeof(c.utf8_comment)));
	lua_setfield(L, -2, "comment");
	// The reported size is limited to the array, so a larger one cannot make the copy run past it.
	// The info goes out as raw bytes and may contain zeros.
	size_t info = g.info_size < sizeof(g.data) ? g.info_size : sizeof(g.data);
	lua_pushlstring(L, reinterpret_cast<const char*>(g.data), info);
	lua_setfield(L, -2, "info");
}

int score_ranking_result(lua_State* L)
{
	IScoreManager& m = scores(L);
	unsigned job = job_argument(L, 1);
	// Status is checked before the kind of result: until the request has completed there is
	// nothing to read, and a completed request may be one that recorded a score and has no
	// ranking.
	if (m.status(job) != IScoreManager::Status::COMPLETED)
		return luaL_error(L, "Request has not completed");
	if (!m.has_ranking_result(job))
		return luaL_error(L, "Request does not have a ranking result");
	IScoreManager::RankingResult r = m.ranking_result(job);
	lua_newtable(L);
	lua_pushnumber(L, r.total_count);
	lua_setfield(L, -2, "total_count");
	lua_pushnumber(L, static_cast<double>(r.last_sort_date));
	lua_setfield(L, -2, "last_sort_date");
	lua_newtable(L);
	// Counted apart from i so that the Lua list has no holes when players are skipped. If the
	// second of 3 players has no score, players 0 and 2 become items 1 and 2, so scripts match
	// entries by np_id, not by position.
	int item = 0;
	for (uint32_t i = 0; i < r.n; ++i) {
		// The result carries one of two arrays: player_rank_data, whose entries may be empty, or
		// plain rank_data. Comments and info run parallel to either and are indexed by i, not by
		// item.
		if (r.player_rank_data) {
			// A player without a score on the board has no entry.
			if (r.player_rank_data[i].has_data == 0)
				continue;
			push_rank_entry(L, r.player_rank_data[i].rank_data, r.comments[i], r.info[i]);
		} else {
			push_rank_entry(L, r.rank_data[i], r.comments[i], r.info[i]);
		}
		lua_rawseti(L, -2, ++item);
	}
	lua_setfield(L, -2, "items");
	return 1;
}

int score_status(lua_State* L)
{
	IScoreManager& m = scores(L);
	lua_pushnumber(L, m.status(job_argument(L, 1)));
	return 1;
}

int score_free(lua_State* L)
{
	IScoreManager& m = scores(L);
	unsigned job = job_argument(L, 1);
	const IScoreManager::Status::Enum status = m.status(job);
	if (status == IScoreManager::Status::UNKNOWN)
		return luaL_error(L, "Cannot free unknown jobs.");
	// The platform still writes into a running request's result.
	if (status == IScoreManager::Status::STARTED)
		return luaL_error(L, "status == Status::COMPLETED || status == Status::ERROR");
	m.free_job(job);
	return 0;
}

// One browser at a time: the manager asserts on a second.
void refuse_running_browser(lua_State* L)
{
	if (web_browser_manager && web_browser_manager->status() == IWebBrowserDialogManager::Status::RUNNING)
		luaL_error(L, "Browser already running");
}

// Without the dialog nothing opens: the functions answer as for a dialog that
// failed to open.
int web_browser_open_url(lua_State* L)
{
	// The URL is checked before the running browser, so a bad argument raises in either case. The
	// answer is false when there is no dialog manager or the manager could not open the page.
	const char* url = luaL_checkstring(L, 1);
	refuse_running_browser(L);
	lua_pushboolean(L, web_browser_manager && web_browser_manager->open_url(url));
	return 1;
}

int web_browser_open_predetermined_content_url(lua_State* L)
{
	const char* url = luaL_checkstring(L, 1);
	luaL_checktype(L, 2, LUA_TTABLE);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<const char*> domains(ta);
	unsigned n = static_cast<unsigned>(lua_objlen(L, 2));
	for (unsigned i = 1; i <= n; ++i) {
		// Numbers are refused rather than converted: lua_tostring would make a new string in the
		// stack slot alone, and after the pop nothing would keep it alive.
		lua_rawgeti(L, 2, static_cast<int>(i));
		// The table keeps the string alive after the pop.
		const char* domain = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
		lua_pop(L, 1);
		if (!domain)
			return luaL_error(L, "Domain %u is not a string", i);
		domains.push_back(domain);
	}
	refuse_running_browser(L);
	lua_pushboolean(L, web_browser_manager && web_browser_manager->open_predetermined_content_url(url, domains));
	return 1;
}

int web_browser_status(lua_State* L)
{
	// NONE also stands for a missing manager, so a script can poll without an error where the
	// dialog does not exist.
	lua_pushnumber(L, web_browser_manager ? web_browser_manager->status() : IWebBrowserDialogManager::Status::NONE);
	return 1;
}

int np_check_availability(lua_State* L)
{
	np::NpId id = np_id_argument(L, 1, "Not an SceNpId");
	// The number pushed is a job id, as from parental_control_info and get_auth_code. Scripts poll
	// it with NpCheck.status, read it with the result function of that kind and then free it.
	lua_pushnumber(L, checks(L).check_availability(id.handle));
	return 1;
}

int np_check_parental_control_info(lua_State* L)
{
	np::NpId id = np_id_argument(L, 1, "Not a SceNpId");
	lua_pushnumber(L, checks(L).parental_control_info(id.handle));
	return 1;
}

int np_check_get_auth_code(lua_State* L)
{
	np::NpId id = np_id_argument(L, 1, "Not a SceNpId");
	lua_pushnumber(L, checks(L).get_auth_code(id.handle));
	return 1;
}

int np_check_status(lua_State* L)
{
	lua_pushnumber(L, checks(L).status(job_argument(L, 1)));
	return 1;
}

// The job at 1, which must have completed.
unsigned completed_job(lua_State* L, INpCheckManager& m)
{
	unsigned job = job_argument(L, 1);
	// A job that ended in ERROR raises here too, so scripts look at status first and turn to
	// error_code for a failure. The result functions go through this check, and none of them reads
	// a result that is not there.
	if (m.status(job) != INpCheckManager::Status::COMPLETED)
		luaL_error(L, "Job %u has not completed", job);
	return job;
}

int np_check_result(lua_State* L)
{
	INpCheckManager& m = checks(L);
	lua_pushboolean(L, m.result(completed_job(L, m)));
	return 1;
}

int np_check_error_code(lua_State* L)
{
	INpCheckManager& m = checks(L);
	unsigned job = job_argument(L, 1);
	INpCheckManager::Status::Enum s = m.status(job);
	if (s != INpCheckManager::Status::COMPLETED && s != INpCheckManager::Status::ERROR)
		return luaL_error(L, "Job %u has not finished", job);
	int code = m.error_code(job);
	// Only a negative code is an error. Any other value becomes nil, so a script can test the
	// answer directly.
	if (code < 0)
		lua_pushnumber(L, code);
	else
		lua_pushnil(L);
	return 1;
}

int np_check_free(lua_State* L)
{
	INpCheckManager& m = checks(L);
	unsigned job = job_argument(L, 1);
	if (m.status(job) == INpCheckManager::Status::UNKNOWN)
		return luaL_error(L, "Cannot free unknown jobs.");
	m.free_job(job);
	return 0;
}

int np_check_parental_control_info_result(lua_State* L)
{
	INpCheckManager& m = checks(L);
	INpCheckManager::ParentalControlInfo info = m.parental_control_info_result(completed_job(L, m));
	lua_createtable(L, 0, 3);
	lua_pushnumber(L, info.age);
	lua_setfield(L, -2, "age");
	lua_pushboolean(L, info.chat_restriction);
	lua_setfield(L, -2, "chat_restriction");
	lua_pushboolean(L, info.ugc_restriction);
	lua_setfield(L, -2, "ugc_restriction");
	return 1;
}

int np_check_get_auth_code_result(lua_State* L)
{
	INpCheckManager& m = checks(L);
	unsigned job = completed_job(L, m);
	const platform::np_auth::AuthorizationCode* code = m.auth_code_result(job);
	// The code is bounded by its array, in case it fills it without an ending zero. The issuer
	// follows as a second result.
	lua_pushlstring(L, code->code, strnlen(code->code, sizeof(code->code)));
	lua_pushnumber(L, m.auth_code_issuer(job));
	return 2;
}

// Takes a default age and an optional list of tables, each with an age and a two-letter country,
// such as {age = 18, country = "de"}. The list is built completely before the platform is called,
// so a bad entry raises with no restriction set.
int np_check_set_content_restriction(lua_State* L)
{
	np::ContentRestriction restriction;
	memset(&restriction, 0, sizeof(restriction));
	restriction.size = sizeof(restriction);
	restriction.default_age_restriction = truncated_to_8_bits(luaL_checknumber(L, 1));
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	np::AgeRestriction* entries = nullptr;
	// Only a missing argument counts as no list; an explicit nil reaches the type check and
	// raises. An empty table is accepted and leaves the count at 0 and the pointer null.
	if (!lua_isnone(L, 2)) {
		luaL_checktype(L, 2, LUA_TTABLE);
		int n = static_cast<int>(lua_objlen(L, 2));
		if (n > 0) {
			entries = static_cast<np::AgeRestriction*>(ta.allocate(sizeof(np::AgeRestriction) * n, alignof(np::AgeRestriction)));
			memset(entries, 0, sizeof(np::AgeRestriction) * n);
			for (int i = 0; i < n; ++i) {
				lua_rawgeti(L, 2, i + 1);
				// The entry's position is kept because the two getfield calls push on top of it,
				// which would move a relative index.
				int entry = lua_gettop(L);
				lua_getfield(L, entry, "age");
				if (lua_type(L, -1) != LUA_TNUMBER)
					return luaL_error(L, "Missing required field: age");
				entries[i].age = truncated_to_8_bits(lua_tonumber(L, -1));
				lua_getfield(L, entry, "country");
				if (lua_type(L, -1) != LUA_TSTRING)
					return luaL_error(L, "Missing required field: country");
				size_t length = 0;
				const char* country = lua_tolstring(L, -1, &length);
				// Exactly two bytes are copied below, so any other length is refused first. The
				// remaining bytes of the code stay zero from the memset.
				if (length != 2)
					return luaL_error(L, "Invalid country code: '%s'", country);
				memcpy(entries[i].country_code.data, country, 2);
				// Drops the entry, its age and its country together. With the entry at 3 they fill
				// slots 3 to 5, and the top goes back to 2 for the next round.
				lua_settop(L, entry - 1);
			}
			restriction.age_restriction_count = n;
			restriction.age_restriction = entries;
		}
	}
	// The restriction points at the entries, which belong to the temporary allocator, so that
	// allocator has to outlive this call.
	if (np::set_content_restriction(&restriction) != 0)
		return luaL_error(L, "Error setting content restriction");
	return 0;
}

struct Constant {
	const char* name;
	double value;
};

void add_constants(LuaEnvironment& env, const char* module, const Constant* constants, unsigned n)
{
	// load calls this more than once for the same table, so add_module also runs for tables that
	// are already there and keep their earlier contents.
	env.add_module(module);
	for (unsigned i = 0; i < n; ++i)
		env.set_module_number(module, constants[i].name, constants[i].value);
}

// Takes the length from the braced list itself, so a constant can be added to a list in load
// without a count to update.
template <unsigned N>
void add_constants(LuaEnvironment& env, const char* module, const Constant (&constants)[N])
{
	add_constants(env, module, constants, N);
}

// The status functions push the managers' enum values as bare numbers, so these must stay equal to
// the Status enums for a script's comparison to hold.
const Constant JOB_STATUSES[] = {{"UNKNOWN", 0}, {"STARTED", 1}, {"COMPLETED", 2}, {"ERROR", 3}};

// Platform codes are negative as signed 32-bit integers, and error_code pushes them that way. The
// cast makes the constants match: 0x80550006 becomes -2141913082, where the unsigned value would
// never compare equal.
double code(unsigned c) { return static_cast<int>(c); }

}  // namespace script_interface_psn_internal

using namespace script_interface_psn_internal;

bool signed_in(int user)
{
	// A user counts as signed in only if the recorded states say so. With no states, or none for
	// this user, the answer is false; the first entry for the user decides.
	if (!psn::np_states)
		return false;
	for (unsigned i = 0; i < psn::np_states->size(); ++i)
		if ((*psn::np_states)[i].first == user)
			return (*psn::np_states)[i].second == np::STATE_SIGNED_IN;
	return false;
}

void load(LuaEnvironment& env, Application& application)
{
	// Stored before anything is registered, since ps4_title_id uses it with no check.
	_application = &application;

	// Every table of the module, in its order; the tables of services that are
	// not made here carry their constants only.
	add_constants(env, "Trophies", JOB_STATUSES);
	env.add_module_function("Trophies", "unlock", trophies_unlock);
	env.add_module_function("Trophies", "is_unlocked", trophies_is_unlocked);
	env.add_module_function("Trophies", "status", trophies_status);
	env.add_module_function("Trophies", "has_result", trophies_has_result);
	env.add_module_function("Trophies", "is_unlocked_result", trophies_is_unlocked_result);
	env.add_module_function("Trophies", "free", trophies_free);
	env.add_module_function("Trophies", "create_context", trophies_create_context);
	env.add_module_function("Trophies", "remove_context", trophies_remove_context);
	add_constants(env, "Score", JOB_STATUSES);
	env.add_module_function("Score", "record", score_record);
	env.add_module_function("Score", "get_ranking_by_range", score_get_ranking_by_range);
	env.add_module_function("Score", "get_ranking_by_np_id", score_get_ranking_by_np_id);
	env.add_module_function("Score", "ranking_result", score_ranking_result);
	env.add_module_function("Score", "status", score_status);
	env.add_module_function("Score", "free", score_free);
	add_constants(env, "Tus", JOB_STATUSES);
	add_constants(env, "Tus", {{"WARNING", 4}, {"JUST_VALUES", 0}, {"DETAILS", 1}});
	load_tus(env);
	add_constants(env, "WebApi", JOB_STATUSES);
	add_constants(env, "WebApi", {{"STRING", 0}, {"TABLE", 1}, {"UINT64", 2}, {"PS4", 3}, {"GET", 0}, {"POST", 1},
	                              {"PUT", 2}, {"DELETE", 3}});
	load_web_api(env);
	add_constants(env, "HttpApi", JOB_STATUSES);
	load_http(env);

	env.add_module("PS4");
	env.add_module_function("PS4", "signed_in", ps4_signed_in);
	env.add_module_function("PS4", "np_id", ps4_np_id);
	env.add_module_function("PS4", "online_id", ps4_online_id);
	env.add_module_function("PS4", "title_id", ps4_title_id);
	env.add_module_function("PS4", "get_account_language", get_account_language);
	env.add_module_function("PS4", "get_account_country", get_account_country);
	env.add_module_function("PS4", "get_system_language", get_system_language);

	load_matching(env, application);
	add_constants(env, "Network", {{"PSN_ROOM_PUBLIC", 0}, {"PSN_ROOM_PRIVATE", 1},
	                               {"INVITE_RUNNING", psn::InviteStatus::RUNNING},
	                               {"INVITE_SENT", psn::InviteStatus::SENT},
	                               {"INVITE_ABORTED", psn::InviteStatus::ABORTED}});
	// Two enumerations share this table: the states, 0 to 4, and after them the causes of failure,
	// 0 to 7. A number means something only with the function it came from: 3 is JOINED from state
	// and CONNECTION_ERROR from fail_cause.
	add_constants(env, "PsnRoom", {{"WAITING_TO_CREATE", 0}, {"CREATING", 1}, {"JOINING", 2}, {"JOINED", 3},
	                               {"FAILED", 4}, {"UNKNOWN", 0}, {"KICKEDOUT", 1}, {"DESTROYED", 2},
	                               {"CONNECTION_ERROR", 3}, {"SIGNED_OUT", 4}, {"NO_SUCH_ROOM", 5},
	                               {"ROOM_FULL", 6}, {"ALREADY_IN_ROOM", 7}});
	// These are the operators that scripts pass as the last argument of PsnRoomBrowser.add_filter,
	// which hands them to the client as 8-bit numbers.
	add_constants(env, "PsnRoomBrowser", {{"EQUAL", 1}, {"NOT_EQUAL", 2}, {"LESS", 3}, {"LESS_OR_EQUAL", 4},
	                                      {"GREATER", 5}, {"GREATER_OR_EQUAL", 6}});

	env.add_module("NpCheck");
	env.add_module_function("NpCheck", "check_availability", np_check_availability);
	env.add_module_function("NpCheck", "status", np_check_status);
	env.add_module_function("NpCheck", "result", np_check_result);
	env.add_module_function("NpCheck", "error_code", np_check_error_code);
	env.add_module_function("NpCheck", "free", np_check_free);
	env.add_module_function("NpCheck", "set_content_restriction", np_check_set_content_restriction);
	env.add_module_function("NpCheck", "parental_control_info", np_check_parental_control_info);
	env.add_module_function("NpCheck", "parental_control_info_result", np_check_parental_control_info_result);
	env.add_module_function("NpCheck", "get_auth_code", np_check_get_auth_code);
	env.add_module_function("NpCheck", "get_auth_code_result", np_check_get_auth_code_result);
	add_constants(env, "NpCheck", JOB_STATUSES);
	// The values are compared with what NpCheck.error_code answers, so they pass through code to
	// get the same sign.
	add_constants(env, "NpCheck", {{"ERR_OK", 0}, {"ERR_SIGNED_OUT", code(0x80550006u)},
	                               {"ERR_NOT_SIGNED_UP", code(0x8055000Au)}, {"ERR_AGE_RESTRICTED", code(0x8055000Bu)},
	                               {"ERR_LOGGED_OUT", code(0x8055000Cu)},
	                               {"ERR_NEW_SYSTEM_SOFTWARE_EXIST", code(0x8055000Du)},
	                               {"ERR_NEW_SYSTEM_SOFTWARE_FOR_TITLE", code(0x8055000Eu)},
	                               {"ERR_NEW_TITLE_PATCH_EXIST", code(0x8055000Fu)},
	                               {"ERR_NEW_TITLE_PATCH_DOWNLOADED", code(0x80550010u)}});

	env.add_module_function("CtlState", "status", ctl_connection_state);
	add_constants(env, "CtlState", {{"DISCONNECTED", psn::CtlState::DISCONNECTED},
	                                {"CONNECTING", psn::CtlState::CONNECTING},
	                                {"IPOBTAINING", psn::CtlState::IPOBTAINING},
	                                {"IPOBTAINED", psn::CtlState::IPOBTAINED}, {"UNKNOWN", psn::CtlState::UNKNOWN}});

	env.add_module("WebBrowser");
	env.add_module_function("WebBrowser", "open_url", web_browser_open_url);
	env.add_module_function("WebBrowser", "open_predetermined_content_url", web_browser_open_predetermined_content_url);
	env.add_module_function("WebBrowser", "status", web_browser_status);
	add_constants(env, "WebBrowserStatus", {{"NONE", 0}, {"IDLE", 1}, {"RUNNING", 2}, {"FINISHED", 3}});

	voice::load(env, application, psn::voip);
}

// Hands over to unload_matching, which ends what scripts may have left open: a session, browser
// handles and a running client. It needs the Lua state, so it must run before the environment is
// closed.
void unload(LuaEnvironment& env) { unload_matching(env); }

}  // namespace kelvaron::script_interface_psn
