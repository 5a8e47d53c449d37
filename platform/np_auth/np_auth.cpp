/*
 * Issues authorisation codes by checking the caller's arguments, request id and player, then
 * hashing the client id, player and scope. The request table is built on the same lock and failure
 * store that the functions here use, so reset() clears both under that one lock. An id from
 * create_request must exist before a code is asked for, and it stays open after the answer until
 * delete_request or reset.
 */
#include "platform/np_auth/np_auth.h"

#include "platform/fault/injected_failure.h"
#include "platform/kernel/system_allocator.h"
#include "platform/np/request_table.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace platform::np_auth {

namespace np_auth_internal {


std::mutex _lock;
fault::InjectedFailure _failures;
np::RequestTable _requests(_lock, _failures, 16, ERROR_REQUEST_MAX, ERROR_REQUEST_NOT_FOUND);

int injected(const char* call) { return _failures.take(call); }

uint64_t fnv1a(uint64_t h, const char* s, size_t n)
{
	// Stops at n or at the first zero byte, whichever comes first, so an id that fills its whole
	// array without a terminator is still read within bounds.
	for (size_t i = 0; i < n && s[i]; ++i) {
		h ^= static_cast<unsigned char>(s[i]);
		h *= 1099511628211ull;
	}
	return h;
}

}  // namespace np_auth_internal

using namespace np_auth_internal;

int create_request() { return _requests.create_request(); }

int delete_request(int request_id) { return _requests.delete_request(request_id); }

unsigned open_requests() { return _requests.open_requests(); }

int get_authorization_code(int request_id, const GetAuthorizationCodeParameter* parameter, AuthorizationCode* code,
                           int* issuer_id)
{
	if (int r = injected("get_authorization_code"))
		return r;
	if (!parameter || !code || !issuer_id)
		return ERROR_INVALID_ARGUMENT;
	if (parameter->size != sizeof(GetAuthorizationCodeParameter))
		return ERROR_INVALID_SIZE;
	if (!parameter->online_id || !parameter->client_id || !parameter->scope || !parameter->client_id->id[0])
		return ERROR_INVALID_ARGUMENT;
	{
		std::lock_guard<std::mutex> hold(_lock);
		if (!_requests.has(request_id))
			return ERROR_REQUEST_NOT_FOUND;
	}
	// Only players the NP library knows get a code.
	if (!np::knows_player(*parameter->online_id))
		return ERROR_INVALID_ARGUMENT;
	uint64_t h = 14695981039346656037ull;
	h = fnv1a(h, parameter->client_id->id, sizeof(parameter->client_id->id));
	// The separator keeps neighbouring fields apart: without it client "ab" with player "c" would
	// feed the same bytes as client "a" with player "bc".
	h = fnv1a(h, "|", 1);
	h = fnv1a(h, parameter->online_id->data, sizeof(parameter->online_id->data));
	h = fnv1a(h, "|", 1);
	h = fnv1a(h, parameter->scope, strlen(parameter->scope));
	// Reached only after every check, so a refused call leaves the caller's outputs untouched; it
	// also zeroes term and padding.
	memset(code, 0, sizeof(*code));
	snprintf(code->code, sizeof(code->code), "local-%016llx", static_cast<unsigned long long>(h));
	*issuer_id = ISSUER_ID;
	return 0;
}

void inject_failure(const char* call, int code) { _failures.set(call, code); }

void clear_injected_failures() { _failures.clear(); }

void reset()
{
	std::lock_guard<std::mutex> hold(_lock);
	_requests.clear();
	_failures.clear();
}

}  // namespace platform::np_auth
