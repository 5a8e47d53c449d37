#pragma once
// The rate limiter of the network layer: one token is one byte, the bucket
// fills at a fixed rate up to its size and a sender sends only what it can pay
// for. No lock: each bucket is used under its owner's lock.

namespace kelvaron {

class TokenBucket {
public:
	// A full bucket.
	TokenBucket(float tokens_per_second, float bucket_size)
	    : _tokens(bucket_size), _bucket_size(bucket_size), _tokens_per_second(tokens_per_second)
	{
	}

	// The whole tokens; the fraction is dropped.
	unsigned available() const { return static_cast<unsigned>(_tokens); }
	bool can_consume(unsigned n) const { return _tokens >= static_cast<float>(n); }
	// More than the bucket holds is an assertion: owners ask can_consume first.
	void consume(unsigned n);
	// More than the bucket's room is an assertion: owners put back only what
	// they took.
	void put_back(unsigned n);
	// Fills by the rate for dt seconds, never above the size.
	void update(float dt);
	// Later updates fill at the new rate; the tokens held stay.
	void set_output_rate(float tokens_per_second) { _tokens_per_second = tokens_per_second; }

	float tokens() const { return _tokens; }
	float bucket_size() const { return _bucket_size; }
	float tokens_per_second() const { return _tokens_per_second; }

private:
	float _tokens;
	float _bucket_size;
	float _tokens_per_second;
};

}  // namespace kelvaron
