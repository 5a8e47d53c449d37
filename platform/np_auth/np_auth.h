#pragma once
// Stand-in for the console's NP authorisation library: authorisation codes
// that a title's server trades for a player's access. Here a code is made on
// the spot from the client id, the player and the scope, so the same question
// always gets the same answer.

#include "platform/np/np.h"

#include <cstddef>

namespace platform::np_auth {

struct AuthorizationCode {
	char code[128];
	char term;
	char padding[7];
};

struct GetAuthorizationCodeParameter {
	size_t size;
	const np::OnlineId* online_id;
	const np::ClientId* client_id;
	const char* scope;
};

constexpr int ERROR_INVALID_ARGUMENT = static_cast<int>(0x80550301u);
constexpr int ERROR_INVALID_SIZE = static_cast<int>(0x80550302u);
constexpr int ERROR_REQUEST_MAX = static_cast<int>(0x80550305u);
constexpr int ERROR_REQUEST_NOT_FOUND = static_cast<int>(0x80550306u);

// The issuer of the codes made here.
constexpr int ISSUER_ID = 1;

// A request id is positive.
int create_request();
int delete_request(int request_id);
// The player must be one the NP library knows and the client id must not be empty.
int get_authorization_code(int request_id, const GetAuthorizationCodeParameter* parameter, AuthorizationCode* code,
                           int* issuer_id);

// Test hooks.
unsigned open_requests();
// The next call whose name equals `call` ("create_request", "delete_request",
// "get_authorization_code") returns `code` instead of doing its work.
void inject_failure(const char* call, int code);
void clear_injected_failures();
void reset();

}  // namespace platform::np_auth
