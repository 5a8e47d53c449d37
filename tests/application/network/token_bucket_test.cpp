#include "application/network/token_bucket.h"

#include <gtest/gtest.h>

namespace kelvaron {

TEST(TokenBucket, fills_at_its_rate_up_to_its_size)
{
	TokenBucket b(5000.0f, 5000.0f);
	EXPECT_EQ(5000u, b.available());
	b.consume(5000);
	EXPECT_EQ(0u, b.available());
	b.update(0.5f);
	EXPECT_EQ(2500u, b.available());
	b.update(1000.0f);
	EXPECT_EQ(5000.0f, b.tokens());

	// Tokens are floats; available drops the fraction and can_consume compares
	// with the fraction.
	TokenBucket f(1.0f, 20.0f);
	f.consume(10);
	f.update(0.75f);
	EXPECT_FLOAT_EQ(10.75f, f.tokens());
	EXPECT_EQ(10u, f.available());
	EXPECT_TRUE(f.can_consume(10));
	EXPECT_FALSE(f.can_consume(11));
	f.put_back(9);
	EXPECT_FLOAT_EQ(19.75f, f.tokens());
}

TEST(TokenBucket, a_new_rate_keeps_the_tokens_held)
{
	TokenBucket b(100.0f, 1000.0f);
	b.consume(500);
	b.set_output_rate(1000.0f);
	EXPECT_EQ(500u, b.available());
	b.update(0.25f);
	EXPECT_EQ(750u, b.available());
	EXPECT_EQ(1000.0f, b.tokens_per_second());
}

TEST(TokenBucketDeathTest, charging_or_refunding_past_the_bucket_is_an_assertion)
{
	// No other thread runs: forking is safe and far quicker than a fresh start.
	GTEST_FLAG_SET(death_test_style, "fast");
	TokenBucket b(5.0f, 5.0f);
	EXPECT_EXIT(b.consume(10), testing::ExitedWithCode(1),
	            "Assertion failed: _tokens >= num_tokens\n\nConsuming 10 tokens when the bucket has 5.000000\\.");
	EXPECT_EXIT(b.put_back(1), testing::ExitedWithCode(1),
	            "Assertion failed: _tokens \\+ tokens <= _bucket_size\n\nPutting back 1 more than allowed\\.");
}

}  // namespace kelvaron
