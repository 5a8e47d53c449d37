#include "foundation/os/quit_requests.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace kelvaron;

// The first request is held for the application; a second one ends the process
// as the signal ends a program that does not catch it.
TEST(QuitRequests, the_first_request_waits_and_a_second_ends_the_process)
{
	for (int request : {SIGINT, SIGTERM}) {
		SCOPED_TRACE(request);
		EXPECT_EXIT(
		    {
			    quit_requests::catch_requests();
			    if (quit_requests::pending())
				    _exit(3);
			    raise(request);
			    if (!quit_requests::pending())
				    _exit(4);
			    fprintf(stderr, "held\n");
			    raise(request);
			    _exit(5);
		    },
		    testing::KilledBySignal(request), "held");
	}
}

TEST(QuitRequests, released_requests_are_forgotten_and_not_caught)
{
	quit_requests::catch_requests();
	raise(SIGTERM);
	EXPECT_TRUE(quit_requests::pending());
	quit_requests::release();
	EXPECT_FALSE(quit_requests::pending());
	EXPECT_EXIT(raise(SIGINT), testing::KilledBySignal(SIGINT), "");
}
