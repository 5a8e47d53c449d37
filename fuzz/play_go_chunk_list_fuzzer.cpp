// Chunk lists from scripts ("0 2 4-6"), read by the play-go manager over an
// install in progress: queried, overlapped and prefetched. Malformed lists
// are reported (the reports return here) and never crash or hang; a range up
// to the last chunk id ends.

#include "fuzz/fuzz_support.h"
#include "platform/playgo/playgo.h"
#include "ps4/application/playgo/play_go.h"

#include <cstdint>
#include <string>

using namespace kelvaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_returning_once();
	if (size > 512)
		return 0;
	namespace pg = platform::playgo;
	pg::reset();
	pg::Chunk chunks[] = {
	    {1, pg::LOCUS_NOT_DOWNLOADED, 0, 1048576, 5},
	    {3, pg::LOCUS_LOCAL_SLOW, 524288, 1048576, 7},
	    {65535, pg::LOCUS_NOT_DOWNLOADED, 0, 4096, 9},
	};
	pg::script_package(chunks, 3);
	std::string text(reinterpret_cast<const char*>(data), size);
	play_go::setup_play_go(true);
	play_go::manager->get_chunk_info_overlap(text.c_str());
	play_go::manager->prefetch(text.c_str());
	play_go::manager->get_chunk_info(static_cast<uint16_t>(size));
	play_go::shutdown_play_go();
	return 0;
}
