#pragma once
// Stand-in for the console's NP manager: the title's online identity, each
// user's sign-in state (delivered as callbacks from check_callback), identities,
// and the account questions the online services ask (availability, parental
// control, account language and country, content restriction).
//
// Here the users and their sign-ins are the pads' (platform/pad/back_end.h): a
// user signed in at the console is signed in to the online service. Each user
// has a local account, made when the user first signs in, which tests may
// change. Calls may come from any thread; callbacks run on the thread that
// calls check_callback.

#include <cstddef>
#include <cstdint>

namespace platform::np {

using UserId = int32_t;

constexpr unsigned ONLINE_ID_MAX_LENGTH = 16;

struct TitleId {
	char id[12];
	char term;
	char padding[3];
};

struct TitleSecret {
	uint8_t data[128];
};

struct ClientId {
	char id[128];
	char term;
	char padding[7];
};

struct CommunicationId {
	char data[9];
	char term;
	uint8_t num;
	char dummy;
};

struct CommunicationPassphrase {
	uint8_t data[128];
};

struct OnlineId {
	char data[ONLINE_ID_MAX_LENGTH];
	char term;
	char dummy[3];
};

// A player's identity: the online id, then option and reserved bytes.
struct NpId {
	OnlineId handle;
	uint8_t opt[8];
	uint8_t reserved[8];
};

struct CountryCode {
	char data[2];
	char term;
	char padding[1];
};

struct LanguageCode {
	char code[6];
	char padding[10];
};

struct ParentalControlInfo {
	bool content_restriction;
	bool chat_restriction;
	bool ugc_restriction;
};

struct AgeRestriction {
	CountryCode country_code;
	int8_t age;
	char padding[3];
};

struct ContentRestriction {
	size_t size;
	int8_t default_age_restriction;
	char padding[3];
	int32_t age_restriction_count;
	const AgeRestriction* age_restriction;
};

// Sign-in states.
constexpr int STATE_UNKNOWN = 0;
constexpr int STATE_SIGNED_OUT = 1;
constexpr int STATE_SIGNED_IN = 2;

// Status codes: 0 is success, failures are negative.
constexpr int ERROR_ALREADY_INITIALIZED = static_cast<int>(0x80550001u);
constexpr int ERROR_NOT_INITIALIZED = static_cast<int>(0x80550002u);
constexpr int ERROR_INVALID_ARGUMENT = static_cast<int>(0x80550003u);
constexpr int ERROR_SIGNED_OUT = static_cast<int>(0x80550006u);
constexpr int ERROR_USER_NOT_FOUND = static_cast<int>(0x80550007u);
constexpr int ERROR_CALLBACK_ALREADY_REGISTERED = static_cast<int>(0x80550008u);
constexpr int ERROR_CALLBACK_NOT_REGISTERED = static_cast<int>(0x80550009u);
constexpr int ERROR_NOT_SIGNED_UP = static_cast<int>(0x8055000Au);
constexpr int ERROR_AGE_RESTRICTION = static_cast<int>(0x8055000Bu);
constexpr int ERROR_INVALID_SIZE = static_cast<int>(0x80550011u);
constexpr int ERROR_REQUEST_MAX = static_cast<int>(0x80550013u);
constexpr int ERROR_REQUEST_NOT_FOUND = static_cast<int>(0x80550014u);

using StateCallback = void (*)(UserId user_id, int state, NpId* np_id, void* user_data);

int set_np_title_id(const TitleId* title_id, const TitleSecret* title_secret);
// One callback at a time; it hears of every user whose state changes, and
// once of every user signed in when it is registered.
int register_state_callback(StateCallback callback, void* user_data);
int unregister_state_callback();
// Runs the registered callback for every change since the last check.
int check_callback();

int get_np_id(UserId user_id, NpId* np_id);
int get_online_id(UserId user_id, OnlineId* online_id);

// Requests of the account questions; a request id is positive.
int create_request();
int delete_request(int request_id);
// 0 when the player may use the online service, else the reason.
int check_np_availability(int request_id, const OnlineId* online_id, void* reserved);
int get_parental_control_info(int request_id, const OnlineId* online_id, int8_t* age, ParentalControlInfo* info);
int get_account_language(int request_id, const NpId* np_id, LanguageCode* language);
int get_account_country(const NpId* np_id, CountryCode* country);
int set_content_restriction(const ContentRestriction* restriction);

// Between the stand-ins: whether a user's account has the online id.
bool knows_player(const OnlineId& online_id);

// Test hooks.
struct Account {
	char online_id[ONLINE_ID_MAX_LENGTH + 1];
	char language[6];
	char country[3];
	int8_t age;
	bool chat_restriction;
	bool ugc_restriction;
	// What an availability check of the player answers (0: available).
	int availability;
};
// The account a user gets when first seen: online id "player<user>", English,
// "gb", age 20, no restrictions, available.
Account default_account(UserId user);
// Replaces the user's account (the user need not have signed in yet).
void set_account(UserId user, const Account& account);
// The title identity and content restriction last set; the restriction's
// entries are copied.
bool registered_title(TitleId* title_id, TitleSecret* title_secret);
struct RestrictionRecord {
	int8_t default_age;
	int32_t count;
	AgeRestriction entries[32];
};
RestrictionRecord last_content_restriction();
// The number of requests not deleted.
unsigned open_requests();
// The next call whose name equals `call` ("set_np_title_id",
// "register_state_callback", "unregister_state_callback", "check_callback",
// "get_np_id", "get_online_id", "create_request", "check_np_availability",
// "get_parental_control_info", "get_account_language", "get_account_country",
// "set_content_restriction", ...) returns `code` instead of doing its work.
void inject_failure(const char* call, int code);
void clear_injected_failures();
// Forgets the callback, accounts, requests and the pads' sign-ins seen.
void reset();

}  // namespace platform::np
