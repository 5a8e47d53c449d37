/*
 * Answers questions about users' online identities from local accounts, with sign-ins taken from
 * the pads. check_callback and get_np_id first catch up with the pads' history, which creates and
 * updates the entries in _users; the account queries then search those entries by online id
 * without looking at the pads again. One mutex guards the users, callback, title, restriction and
 * request table. Functions ending in _locked expect it to be held, while the public calls that
 * need it take it themselves. Most calls first ask for an injected failure, which tests use to
 * force a result.
 */
#include "platform/np/np.h"

#include "platform/fault/injected_failure.h"
#include "platform/kernel/system_allocator.h"
#include "platform/np/request_table.h"
#include "platform/pad/back_end.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace platform::np {

namespace np_internal {


struct User {
	Account account;
	// Stays unknown for a user made by set_account until the pads show a sign-in or sign-out;
	// unknown users are neither reported nor given an id.
	int state = STATE_UNKNOWN;
	// The state the callback last heard for the user.
	int reported = STATE_UNKNOWN;
};

// Not recursive: a function holding it must not call another that takes it, which includes the
// request table's create_request, delete_request and open_requests.
std::mutex _lock;
fault::InjectedFailure _failures;
std::map<UserId, User, std::less<UserId>, SystemAllocator<std::pair<const UserId, User>>> _users;
// How many events of the pads' history have been taken in, and so the index of the next one to
// read.
unsigned _history_seen = 0;
StateCallback _callback = nullptr;
void* _callback_data = nullptr;
// Keeps references to the lock and failures above, and allows 32 requests open at once.
RequestTable _requests(_lock, _failures, 32, ERROR_REQUEST_MAX, ERROR_REQUEST_NOT_FOUND);
bool _has_title = false;
TitleId _title_id{};
TitleSecret _title_secret{};
RestrictionRecord _restriction{};

int injected(const char* call) { return _failures.take(call); }

// Never fails: an unseen user gets a default account and an unknown state. The reference stays
// good while other users are added, since map entries do not move, but not past reset().
User& user_locked(UserId id)
{
	auto it = _users.find(id);
	if (it != _users.end())
		return it->second;
	User& u = _users[id];
	u.account = default_account(id);
	return u;
}

// Takes in the pads' sign-ins and sign-outs made since the last look.
void follow_pads_locked()
{
	pad::BackEnd& pads = pad::back_end();
	pad::UserEvent events[16];
	unsigned n;
	// The virtual pad forgets its history when it is reset: start again then.
	if (_history_seen > 0 && pads.sign_history(_history_seen - 1, events, 1) == 0)
		_history_seen = 0;
	// Reads in batches until none are left: 20 new events come as 16, then 4, then 0. Later events
	// overwrite earlier ones, so a sign-out and sign-in between two looks leaves the state as it
	// was and is not reported.
	while ((n = pads.sign_history(_history_seen, events, 16)) > 0) {
		for (unsigned i = 0; i < n; ++i)
			user_locked(events[i].user_id).state =
			    events[i].type == pad::USER_EVENT_LOGIN ? STATE_SIGNED_IN : STATE_SIGNED_OUT;
		_history_seen += n;
	}
}

void take_initial_user_locked()
{
	UserId initial;
	pad::BackEnd& pads = pad::back_end();
	if (pads.initial_user(&initial) && pads.signed_in(initial)) {
		User& u = user_locked(initial);
		// Only fills in a user about whom the history said nothing, so follow_pads_locked must run
		// first.
		if (u.state == STATE_UNKNOWN)
			u.state = STATE_SIGNED_IN;
	}
}

void fill_online_id(const Account& a, OnlineId* out)
{
	// A 16-character id fills data with no room for a terminator; the zeroed term after it then
	// ends the string.
	memset(out, 0, sizeof(*out));
	strncpy(out->data, a.online_id, ONLINE_ID_MAX_LENGTH);
}

bool same_online_id(const OnlineId& id, const Account& a)
{
	// Stops after 16 characters, because data need not hold a terminator.
	return strncmp(id.data, a.online_id, ONLINE_ID_MAX_LENGTH) == 0;
}

// The user whose account has the online id; null when nobody has it.
User* find_online_id_locked(const OnlineId* id)
{
	// Goes in order of user id, so if two accounts share an online id the lowest user is found.
	// Signed-out users are found too.
	for (auto& entry : _users)
		if (same_online_id(*id, entry.second.account))
			return &entry.second;
	return nullptr;
}

bool known_request_locked(int request_id) { return _requests.has(request_id); }

}  // namespace np_internal

using namespace np_internal;

Account default_account(UserId user)
{
	Account a{};
	// User 7 becomes "player7". The largest id, 2147483647, gives exactly the 16 characters that
	// fit.
	snprintf(a.online_id, sizeof(a.online_id), "player%d", static_cast<int>(user));
	strcpy(a.language, "en");
	strcpy(a.country, "gb");
	a.age = 20;
	return a;
}

// Changes only the account, not the sign-in state, so it causes no callback by itself.
void set_account(UserId user, const Account& account)
{
	std::lock_guard<std::mutex> hold(_lock);
	Account& a = user_locked(user).account;
	a = account;
	// The caller's arrays may lack terminators; ending them here lets the later string copies and
	// comparisons rely on them.
	a.online_id[ONLINE_ID_MAX_LENGTH] = 0;
	a.language[sizeof(a.language) - 1] = 0;
	a.country[sizeof(a.country) - 1] = 0;
}

int set_np_title_id(const TitleId* title_id, const TitleSecret* title_secret)
{
	if (int r = injected("set_np_title_id"))
		return r;
	if (!title_id || !title_secret)
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	_title_id = *title_id;
	_title_secret = *title_secret;
	_has_title = true;
	return 0;
}

bool registered_title(TitleId* title_id, TitleSecret* title_secret)
{
	std::lock_guard<std::mutex> hold(_lock);
	// Either output may be null. With no title registered they receive zeros and the result is
	// false.
	if (title_id)
		*title_id = _title_id;
	if (title_secret)
		*title_secret = _title_secret;
	return _has_title;
}

int register_state_callback(StateCallback callback, void* user_data)
{
	if (int r = injected("register_state_callback"))
		return r;
	if (!callback)
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	// A second registration is refused and leaves the first in place; unregister before changing
	// listener.
	if (_callback)
		return ERROR_CALLBACK_ALREADY_REGISTERED;
	_callback = callback;
	_callback_data = user_data;
	// A new listener hears of everyone as they are now.
	for (auto& entry : _users)
		entry.second.reported = STATE_UNKNOWN;
	return 0;
}

int unregister_state_callback()
{
	if (int r = injected("unregister_state_callback"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	if (!_callback)
		return ERROR_CALLBACK_NOT_REGISTERED;
	_callback = nullptr;
	_callback_data = nullptr;
	return 0;
}

// Works in two steps: changes are gathered under the lock, then delivered without it. With no
// callback registered the pads are still followed, but nothing is marked as reported.
int check_callback()
{
	if (int r = injected("check_callback"))
		return r;
	struct Change {
		UserId user;
		int state;
		NpId id;
	};
	SystemVector<Change> changes;
	StateCallback callback;
	void* data;
	{
		std::lock_guard<std::mutex> hold(_lock);
		follow_pads_locked();
		take_initial_user_locked();
		// Copied because another thread may unregister while changes are being delivered; those
		// already gathered still go to this callback.
		callback = _callback;
		data = _callback_data;
		if (!callback)
			return 0;
		for (auto& entry : _users) {
			User& u = entry.second;
			if (u.state == STATE_UNKNOWN || u.state == u.reported)
				continue;
			// Marked before the lock is released, so two threads checking at once do not both
			// report the change.
			u.reported = u.state;
			Change c{entry.first, u.state, NpId{}};
			fill_online_id(u.account, &c.id.handle);
			changes.push_back(c);
		}
	}
	// Outside the lock: the callback may ask this library again.
	for (Change& c : changes)
		callback(c.user, c.state, &c.id, data);
	return 0;
}

int get_np_id(UserId user_id, NpId* np_id)
{
	if (int r = injected("get_np_id"))
		return r;
	if (!np_id)
		return ERROR_INVALID_ARGUMENT;
	// Catching up here means the answer does not depend on check_callback having run.
	std::lock_guard<std::mutex> hold(_lock);
	follow_pads_locked();
	take_initial_user_locked();
	auto it = _users.find(user_id);
	if (it == _users.end() || it->second.state == STATE_UNKNOWN)
		return ERROR_USER_NOT_FOUND;
	if (it->second.state != STATE_SIGNED_IN)
		return ERROR_SIGNED_OUT;
	memset(np_id, 0, sizeof(*np_id));
	fill_online_id(it->second.account, &np_id->handle);
	return 0;
}

int get_online_id(UserId user_id, OnlineId* online_id)
{
	if (int r = injected("get_online_id"))
		return r;
	if (!online_id)
		return ERROR_INVALID_ARGUMENT;
	NpId id;
	// Must be called without the lock, which get_np_id takes. A failure injected for "get_np_id"
	// also comes out here.
	if (int r = get_np_id(user_id, &id))
		return r;
	*online_id = id.handle;
	return 0;
}

// The table takes the injected failure and the lock itself, so neither is done here.
int create_request() { return _requests.create_request(); }

int delete_request(int request_id) { return _requests.delete_request(request_id); }

unsigned open_requests() { return _requests.open_requests(); }

bool knows_player(const OnlineId& online_id)
{
	std::lock_guard<std::mutex> hold(_lock);
	return find_online_id_locked(&online_id) != nullptr;
}

int check_np_availability(int request_id, const OnlineId* online_id, void*)
{
	if (int r = injected("check_np_availability"))
		return r;
	if (!online_id)
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	if (!known_request_locked(request_id))
		return ERROR_REQUEST_NOT_FOUND;
	// Uses the state from the last catch-up with the pads; a user first signed in since then is
	// not found until get_np_id or check_callback runs.
	User* u = find_online_id_locked(online_id);
	if (!u)
		return ERROR_USER_NOT_FOUND;
	if (u->state != STATE_SIGNED_IN)
		return ERROR_SIGNED_OUT;
	// The account's own answer is the result, so a nonzero value reaches the caller like any other
	// error.
	return u->account.availability;
}

int get_parental_control_info(int request_id, const OnlineId* online_id, int8_t* age, ParentalControlInfo* info)
{
	if (int r = injected("get_parental_control_info"))
		return r;
	if (!online_id || !age || !info)
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	if (!known_request_locked(request_id))
		return ERROR_REQUEST_NOT_FOUND;
	User* u = find_online_id_locked(online_id);
	if (!u)
		return ERROR_USER_NOT_FOUND;
	*age = u->account.age;
	info->chat_restriction = u->account.chat_restriction;
	info->ugc_restriction = u->account.ugc_restriction;
	// Derived, not stored: a chat or user content restriction alone is enough to set it.
	info->content_restriction = u->account.chat_restriction || u->account.ugc_restriction;
	return 0;
}

int get_account_language(int request_id, const NpId* np_id, LanguageCode* language)
{
	if (int r = injected("get_account_language"))
		return r;
	if (!np_id || !language)
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	if (!known_request_locked(request_id))
		return ERROR_REQUEST_NOT_FOUND;
	User* u = find_online_id_locked(&np_id->handle);
	if (!u)
		return ERROR_USER_NOT_FOUND;
	memset(language, 0, sizeof(*language));
	// Copies the whole array; bytes past the code's end are harmless padding.
	memcpy(language->code, u->account.language, sizeof(language->code));
	language->code[sizeof(language->code) - 1] = 0;
	return 0;
}

int get_account_country(const NpId* np_id, CountryCode* country)
{
	if (int r = injected("get_account_country"))
		return r;
	if (!np_id || !country)
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	User* u = find_online_id_locked(&np_id->handle);
	if (!u)
		return ERROR_USER_NOT_FOUND;
	memset(country, 0, sizeof(*country));
	// Only the two letters are copied; the memset has already zeroed the terminator.
	memcpy(country->data, u->account.country, 2);
	return 0;
}

int set_content_restriction(const ContentRestriction* restriction)
{
	if (int r = injected("set_content_restriction"))
		return r;
	// The caller must set size to that of the structure. A null list is accepted only with a count
	// of 0.
	if (!restriction || restriction->size != sizeof(ContentRestriction) || restriction->age_restriction_count < 0 ||
	    (restriction->age_restriction_count > 0 && !restriction->age_restriction))
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	_restriction = RestrictionRecord{};
	_restriction.default_age = restriction->default_age_restriction;
	// Keeps the count as given, while at most 32 entries are copied: 40 passed in gives a count of
	// 40 with 32 entries, so readers must stop at 32.
	_restriction.count = restriction->age_restriction_count;
	int kept = restriction->age_restriction_count < 32 ? restriction->age_restriction_count : 32;
	for (int i = 0; i < kept; ++i)
		_restriction.entries[i] = restriction->age_restriction[i];
	return 0;
}

RestrictionRecord last_content_restriction()
{
	std::lock_guard<std::mutex> hold(_lock);
	return _restriction;
}

void inject_failure(const char* call, int code) { _failures.set(call, code); }

void clear_injected_failures() { _failures.clear(); }

// The pads are not reset. With the history count back at 0, the next catch-up replays their events
// and makes the users again with default accounts.
void reset()
{
	std::lock_guard<std::mutex> hold(_lock);
	_users.clear();
	_history_seen = 0;
	_callback = nullptr;
	_callback_data = nullptr;
	// Does not take the lock, so it can be called while this function holds it.
	_requests.clear();
	_has_title = false;
	_title_id = TitleId{};
	_title_secret = TitleSecret{};
	_restriction = RestrictionRecord{};
	_failures.clear();
}

}  // namespace platform::np
