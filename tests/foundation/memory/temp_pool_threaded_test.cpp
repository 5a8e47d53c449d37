// Temporary scopes in jobs while the thread that started them keeps pool
// memory that every job uses. The waiting thread runs chunks itself, so
// their scopes open and end inside its own, on its own pool.

#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/memory/temp_pool.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/job.h"
#include "tests/foundation/thread/job_setup.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelvaron::test {

namespace temp_pool_threaded_test {

constexpr unsigned CHUNKS = 48;

// Too large for the waiting scope's buffer: it lives on that thread's pool,
// as the render world's culling statistics do.
struct Shared {
	CriticalSection cs;
	unsigned visits[CHUNKS] = {};
	unsigned overwritten = 0;
	unsigned char bytes[6000];
};

// Each chunk's scopes take a block that fits the back page, one larger than a
// page, and an inner scope's; each is filled and checked before the lock.
void scopes_kernel(KernelWorkload workload)
{
	Shared* shared = workload.inline_constant<Shared*>(0);
	for (unsigned k = 0; k < workload.count(); ++k) {
		const unsigned chunk = workload.offset() + k;
		TempAllocatorFromPool ta(memory_globals::thread_pool());
		const size_t sizes[] = {100 + chunk * 7, 300000 + chunk * 1000};
		unsigned char* blocks[2];
		for (unsigned i = 0; i < 2; ++i) {
			blocks[i] = static_cast<unsigned char*>(ta.allocate(sizes[i], 16));
			memset(blocks[i], static_cast<int>(chunk + i), sizes[i]);
		}
		bool intact = true;
		{
			TempAllocatorFromPool inner(memory_globals::thread_pool());
			void* p = inner.allocate(2000, 8);
			memset(p, 0xEE, 2000);
		}
		for (unsigned i = 0; i < 2; ++i)
			intact = intact && blocks[i][0] == static_cast<unsigned char>(chunk + i) &&
			         blocks[i][sizes[i] - 1] == static_cast<unsigned char>(chunk + i);
		CriticalSectionHolder hold(shared->cs);
		++shared->visits[chunk];
		if (!intact)
			++shared->overwritten;
	}
}

}  // namespace temp_pool_threaded_test

using namespace temp_pool_threaded_test;

TEST(TempPoolThreaded, ScopesInJobsLeaveTheWaitingThreadsBlocksAlone)
{
	for (unsigned workers : {0u, 3u}) {
		Jobs jobs(workers);
		for (int round = 0; round < 3; ++round) {
			TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
			Shared* shared = ta.make_new<Shared>();
			memset(shared->bytes, 0x5A, sizeof(shared->bytes));
			Job job("temp_scopes");
			job.set_kernel(&scopes_kernel);
			job.set_inline_constant(0, shared);
			job.set_count(CHUNKS);
			jobs.jobs.wait(jobs.jobs.run_job(job, slice_settings(0, 1, 1)));
			for (unsigned i = 0; i < CHUNKS; ++i)
				ASSERT_EQ(1u, shared->visits[i]) << i << ", " << workers << " workers";
			EXPECT_EQ(0u, shared->overwritten) << workers << " workers";
			for (unsigned char b : shared->bytes)
				ASSERT_EQ(0x5A, b) << workers << " workers";
			ta.make_delete(shared);
		}
		EXPECT_TRUE(memory_globals::thread_pool().pages().empty());
	}
}

}  // namespace kelvaron::test
