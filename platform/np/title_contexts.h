#pragma once
// The title contexts and requests of the stand-ins for the title servers
// (ranking, title user storage): an id names a slot from 1, the lowest free
// slot goes first, and a request belongs to one context and closes with it.
// The table shares its library's lock and injected failures: the calls named
// after the library's take them, the ones ending in _locked want the lock held.

#include "platform/fault/injected_failure.h"
#include "platform/np/np.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <mutex>

namespace platform::np {

struct TitleContext {
	bool used = false;
	uint32_t service_label = 0;
	NpId self{};
};

// Request: a plain structure with `bool used` and `int32_t ctx`; a new request
// starts with its other members value-initialised.
template <class Request, unsigned ContextMax, unsigned RequestMax>
class TitleContexts {
public:
	TitleContexts(std::mutex& lock, fault::InjectedFailure& failures, int invalid_argument, int full_error,
	              int not_found_error)
	    : _lock(lock), _failures(failures), _invalid_argument(invalid_argument), _full_error(full_error),
	      _not_found_error(not_found_error)
	{
	}

	// The new context's id, or the full error.
	int create_np_title_ctx(uint32_t service_label, const NpId* self)
	{
		if (int r = _failures.take("create_np_title_ctx"))
			return r;
		if (!self)
			return _invalid_argument;
		std::lock_guard<std::mutex> hold(_lock);
		for (unsigned i = 0; i < ContextMax; ++i) {
			if (!_contexts[i].used) {
				_contexts[i] = TitleContext{true, service_label, *self};
				return static_cast<int>(i + 1);
			}
		}
		return _full_error;
	}

	// 0, or the not-found error; the context's requests close with it.
	int delete_np_title_ctx(int32_t ctx)
	{
		std::lock_guard<std::mutex> hold(_lock);
		if (!find_context(ctx))
			return _not_found_error;
		_contexts[ctx - 1] = TitleContext{};
		for (Request& q : _requests)
			if (q.used && q.ctx == ctx)
				q = Request{};
		return 0;
	}

	// The new request's id, or the not-found error for a context not open, or
	// the full error.
	int create_request(int32_t ctx)
	{
		if (int r = _failures.take("create_request"))
			return r;
		std::lock_guard<std::mutex> hold(_lock);
		if (!find_context(ctx))
			return _not_found_error;
		for (unsigned i = 0; i < RequestMax; ++i) {
			if (!_requests[i].used) {
				_requests[i] = Request{};
				_requests[i].used = true;
				_requests[i].ctx = ctx;
				return static_cast<int>(i + 1);
			}
		}
		return _full_error;
	}

	// 0, or the not-found error.
	int delete_request_locked(int32_t request)
	{
		Request* q = find_request_locked(request);
		if (!q)
			return _not_found_error;
		*q = Request{};
		return 0;
	}

	// Null for an id not open.
	Request* find_request_locked(int32_t request)
	{
		if (request < 1 || request > static_cast<int32_t>(RequestMax) || !_requests[request - 1].used)
			return nullptr;
		return &_requests[request - 1];
	}

	const TitleContext& context_of(const Request& q) const { return _contexts[q.ctx - 1]; }

	unsigned open_contexts()
	{
		std::lock_guard<std::mutex> hold(_lock);
		return static_cast<unsigned>(
		    std::count_if(std::begin(_contexts), std::end(_contexts), [](const TitleContext& c) { return c.used; }));
	}

	unsigned open_requests()
	{
		std::lock_guard<std::mutex> hold(_lock);
		return static_cast<unsigned>(
		    std::count_if(std::begin(_requests), std::end(_requests), [](const Request& q) { return q.used; }));
	}

	void clear_locked()
	{
		for (TitleContext& c : _contexts)
			c = TitleContext{};
		for (Request& q : _requests)
			q = Request{};
	}

private:
	const TitleContext* find_context(int32_t ctx) const
	{
		if (ctx < 1 || ctx > static_cast<int32_t>(ContextMax) || !_contexts[ctx - 1].used)
			return nullptr;
		return &_contexts[ctx - 1];
	}

	std::mutex& _lock;
	fault::InjectedFailure& _failures;
	int _invalid_argument;
	int _full_error;
	int _not_found_error;
	TitleContext _contexts[ContextMax];
	Request _requests[RequestMax];
};

}  // namespace platform::np
