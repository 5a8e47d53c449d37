/*
 * Keeps a float count of tokens that elapsed time raises, spending lowers and a refund raises
 * again; only the timed refill clamps the count, while the other two assert their bound before
 * applying the change.
 */
#include "application/network/token_bucket.h"

#include "foundation/error/error.h"

namespace kelvaron {

void TokenBucket::consume(unsigned n)
{
	KV_ASSERT_TEXT(_tokens >= static_cast<float>(n), "_tokens >= num_tokens",
	               "Consuming %u tokens when the bucket has %f.", n, static_cast<double>(_tokens));
	_tokens -= static_cast<float>(n);
}

void TokenBucket::put_back(unsigned n)
{
	KV_ASSERT_TEXT(_tokens + static_cast<float>(n) <= _bucket_size, "_tokens + tokens <= _bucket_size",
	               "Putting back %u more than allowed.", n);
	_tokens += static_cast<float>(n);
}

void TokenBucket::update(float dt)
{
	_tokens += _tokens_per_second * dt;
	if (_tokens > _bucket_size)
		_tokens = _bucket_size;
}

}  // namespace kelvaron
