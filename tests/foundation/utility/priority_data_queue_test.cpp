// The priority data queue: order among equal priorities, dropping to make room,
// the byte layout and the empty-queue assertions.

#include "foundation/memory/memory_globals.h"
#include "foundation/utility/priority_data_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron {
namespace {

Allocator& a() { return memory_globals::default_allocator(); }

// Copies the bytes out before popping, because peek hands back a pointer into the queue's own
// buffer. The queue must not be empty, since peek asserts on that.
std::string pop_string(PriorityDataQueue& q)
{
	const char* data;
	unsigned size;
	q.peek(data, size, nullptr, nullptr);
	std::string s(data, size);
	q.pop();
	return s;
}

void push_string(PriorityDataQueue& q, const std::string& s, float priority)
{
	q.push(s.data(), static_cast<unsigned>(s.size()), priority, nullptr);
}

TEST(PriorityDataQueue, EqualPrioritiesFollowTheStrategy)
{
	// 256 is the budget in bytes, 20 the limit on queued blobs.
	PriorityDataQueue older(a(), 256, 20, PriorityDataQueue::DROP_OLDER);
	PriorityDataQueue newer(a(), 256, 20, PriorityDataQueue::DROP_NEWER);
	for (const char* s : {"first", "second", "third"}) {
		push_string(older, s, 1.0f);
		push_string(newer, s, 1.0f);
	}
	// With DROP_OLDER the oldest of equal blobs is the first to be dropped and so the last to be
	// popped. DROP_NEWER turns this round: equals pop in the order they were pushed.
	EXPECT_EQ(pop_string(older), "third");
	EXPECT_EQ(pop_string(older), "second");
	EXPECT_EQ(pop_string(older), "first");
	EXPECT_TRUE(older.empty());
	EXPECT_EQ(pop_string(newer), "first");
	EXPECT_EQ(pop_string(newer), "second");
	EXPECT_EQ(pop_string(newer), "third");
}

TEST(PriorityDataQueue, HighestPriorityFirstAndBytesIntact)
{
	PriorityDataQueue q(a(), 256, 20, PriorityDataQueue::DROP_OLDER);
	push_string(q, "mid", 0.5f);
	push_string(q, "low", 0.1f);
	push_string(q, "top", 0.9f);
	push_string(q, "middle-again", 0.5f);
	const char* data;
	unsigned size;
	// Starts non-null, so the check below shows that peek writes null for a blob pushed without
	// user data.
	void* user = reinterpret_cast<void*>(1);
	float priority = 0;
	q.peek(data, size, &user, &priority);
	EXPECT_EQ(std::string(data, size), "top");
	EXPECT_EQ(user, nullptr);
	EXPECT_EQ(priority, 0.9f);
	q.pop();
	EXPECT_EQ(pop_string(q), "middle-again");
	EXPECT_EQ(pop_string(q), "mid");
	EXPECT_EQ(pop_string(q), "low");
}

TEST(PriorityDataQueue, FullQueueDropsTheLowestButNeverAHigherPriority)
{
	PriorityDataQueue q(a(), 256, 20, PriorityDataQueue::DROP_OLDER);
	for (int i = 0; i < 20; ++i) {
		std::string blob(10, static_cast<char>('a' + i));
		push_string(q, blob, 1.0f);
	}
	// 20 blobs of 10 bytes take 200 of the 256 bytes, so the blob limit refuses here, not the byte
	// budget.
	EXPECT_FALSE(q.can_push(1));
	push_string(q, std::string(10, 'z'), 0.5f);
	// The low-priority blob was rejected without dropping anything.
	push_string(q, std::string(10, 'Z'), 1.0f);
	std::vector<std::string> out;
	while (!q.empty())
		out.push_back(pop_string(q));
	ASSERT_EQ(out.size(), 20u);
	// An equal priority is enough to displace a queued blob: 'Z' at 1.0 replaces 'a' and, as the
	// newest, pops first.
	EXPECT_EQ(out.front(), std::string(10, 'Z'));
	// Exactly one blob went, the oldest.
	EXPECT_EQ(out.back(), std::string(10, 'b'));
}

TEST(PriorityDataQueue, BlobLargerThanTheBudgetIsNeverQueued)
{
	PriorityDataQueue q(a(), 16, 4, PriorityDataQueue::DROP_NEWER);
	push_string(q, std::string(17, 'x'), 100.0f);
	EXPECT_TRUE(q.empty());
	push_string(q, std::string(16, 'x'), 1.0f);
	EXPECT_FALSE(q.empty());
	// The 16-byte blob used up the bytes but only one of the four slots, so an empty blob still
	// fits.
	EXPECT_TRUE(q.can_push(0));
	EXPECT_FALSE(q.can_push(1));
}

struct Dropped {
	void* user_data;
	std::string bytes;
};

// ud is the pointer given to drop_to_fit, item_ud the one stored with the blob. The bytes are
// copied during the call because dropping rearranges the buffer they lie in.
void record_drop(void* ud, void* item_ud, const char* data, unsigned size)
{
	static_cast<std::vector<Dropped>*>(ud)->push_back({item_ud, std::string(data, size)});
}

TEST(PriorityDataQueue, DropToFitReportsEachDroppedBlobInAscendingPriority)
{
	PriorityDataQueue q(a(), 12, 8, PriorityDataQueue::DROP_NEWER);
	int tags[3];
	void* u0 = &tags[0];
	void* u1 = &tags[1];
	void* u2 = &tags[2];
	q.push("cccc", 4, 3.0f, &u2);
	q.push("aaaa", 4, 1.0f, &u0);
	q.push("bbbb", 4, 2.0f, &u1);
	std::vector<Dropped> dropped;
	// Needs 6 bytes: the two lowest blobs must go; not allowed above priority 1.5.
	EXPECT_FALSE(q.drop_to_fit(6, 1.5f, record_drop, &dropped));
	// A refusal drops nothing at all: "aaaa" is under the limit but frees only 4 of the 6 bytes,
	// and "bbbb" at 2.0 is above 1.5. The limit is inclusive, so 2.0 lets both go.
	EXPECT_TRUE(dropped.empty());
	EXPECT_TRUE(q.drop_to_fit(6, 2.0f, record_drop, &dropped));
	ASSERT_EQ(dropped.size(), 2u);
	EXPECT_EQ(dropped[0].user_data, u0);
	EXPECT_EQ(dropped[0].bytes, "aaaa");
	EXPECT_EQ(dropped[1].user_data, u1);
	EXPECT_EQ(dropped[1].bytes, "bbbb");
	void* user = nullptr;
	const char* data;
	unsigned size;
	q.peek(data, size, &user, nullptr);
	EXPECT_EQ(std::string(data, size), "cccc");
	EXPECT_EQ(user, u2);
	// The remaining blob moved to the start of the buffer.
	q.push("dd", 2, 5.0f, nullptr);
	q.peek(data, size, nullptr, nullptr);
	EXPECT_EQ(std::string(data, size), "dd");
	q.pop();
	const char* first;
	q.peek(first, size, nullptr, nullptr);
	// Only the address in data is used after the pop: "dd" began right behind the 4 bytes of
	// "cccc".
	EXPECT_EQ(first + 4, data);
}

TEST(PriorityDataQueue, MiddleInsertKeepsOffsetsContiguous)
{
	PriorityDataQueue q(a(), 64, 8, PriorityDataQueue::DROP_OLDER);
	push_string(q, "A", 1.0f);
	push_string(q, "CCC", 3.0f);
	// Lands between the two queued blobs, so "CCC" has to move up by 2 bytes.
	push_string(q, "BB", 2.0f);
	const char* top;
	unsigned size;
	q.peek(top, size, nullptr, nullptr);
	// Blobs lie back to back in ascending priority: A, BB, CCC.
	EXPECT_EQ(std::string(top - 3, 6), "ABBCCC");
	EXPECT_EQ(pop_string(q), "CCC");
	EXPECT_EQ(pop_string(q), "BB");
	EXPECT_EQ(pop_string(q), "A");
}

TEST(PriorityDataQueue, EmptyQueueAsserts)
{
	PriorityDataQueue q(a(), 16, 4, PriorityDataQueue::DROP_OLDER);
	const char* data;
	unsigned size;
	// The statement runs in a child process, so q here stays usable for the second check. The text
	// is a regular expression, hence the escaped parentheses.
	EXPECT_EXIT(q.peek(data, size, nullptr, nullptr), testing::ExitedWithCode(1),
	            "Assertion failed: !empty\\(\\)\n\nCannot peek in empty priority data queue");
	EXPECT_EXIT(q.pop(), testing::ExitedWithCode(1),
	            "Assertion failed: !empty\\(\\)\n\nCannot pop from empty priority data queue");
}

}  // namespace
}  // namespace kelvaron
