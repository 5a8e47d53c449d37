// A user's unlocked trophies as the trophy stand-in keeps them on disk, a file
// the player's machine holds and anyone can change: any bytes read as an
// unlock state (a file of another size as nothing unlocked), unlocking then
// sets exactly the trophy's bit, and unlocking it again says it is unlocked
// already. The input is the file; its last bytes choose the trophies.

#include "fuzz/fuzz_support.h"
#include "platform/np_trophy/np_trophy.h"
#include "tools/datagen/bytes.h"

#include <cstddef>
#include <initializer_list>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tr = platform::np_trophy;

namespace {

constexpr tr::UserId USER = 3;
constexpr uint32_t LABEL = 11;

std::string root;

std::string state_path() { return root + "/" + std::to_string(USER) + "/" + std::to_string(LABEL); }

bool unlocked(const tr::FlagArray& flags, tr::TrophyId id)
{
	return (flags.flag_bits[id / 32] >> (id % 32)) & 1u;
}

// A context of the user's trophies and a handle registered with it.
void open_user(tr::Context& context, tr::Handle& handle)
{
	if (tr::create_context(&context, USER, LABEL, 0) != 0 || tr::create_handle(&handle) != 0 ||
	    tr::register_context(context, handle, 0) != 0)
		abort();
}

// The file the stand-in keeps after unlocking `ids` over the state `start`.
std::vector<uint8_t> unlocked_by_the_stand_in(std::initializer_list<tr::TrophyId> ids,
                                              const std::vector<uint8_t>& start = {})
{
	if (!datagen::write_file(state_path(), start))
		abort();
	tr::Context context = tr::INVALID_CONTEXT;
	tr::Handle handle = tr::INVALID_HANDLE;
	open_user(context, handle);
	for (tr::TrophyId id : ids) {
		tr::TrophyId platinum = 0;
		tr::unlock_trophy(context, handle, id, &platinum);
	}
	tr::destroy_handle(handle);
	tr::destroy_context(context);
	return kelvaron::fuzz::read_whole_file(state_path());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	root = kelvaron::fuzz::scratch_directory("trophy_state");
	tr::set_root(root.c_str());
	// States the stand-in wrote itself as trophies were unlocked, each
	// followed by the bytes that choose the next unlocks, and files of
	// other sizes.
	std::vector<uint8_t> some = unlocked_by_the_stand_in({0, 5, 31, 32});
	std::vector<uint8_t> all = unlocked_by_the_stand_in({});
	for (tr::TrophyId id = 0; id < tr::TrophyId(tr::NUM_MAX); ++id)
		all = unlocked_by_the_stand_in({id}, all);
	std::vector<uint8_t> one_short(some.begin(), some.end() - 1);
	std::vector<uint8_t> with_choices = some;
	with_choices.insert(with_choices.end(), {9, 36, 131});
	kelvaron::fuzz::write_seeds(*argc, *argv,
	                            {std::vector<uint8_t>(sizeof(tr::FlagArray), 0), some, all, one_short, with_choices,
	                             {1, 2, 3}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (!datagen::write_file(state_path(), std::vector<uint8_t>(data, data + size)))
		abort();
	tr::Context context = tr::INVALID_CONTEXT;
	tr::Handle handle = tr::INVALID_HANDLE;
	open_user(context, handle);
	tr::FlagArray before{};
	uint32_t count = 0;
	if (tr::get_trophy_unlock_state(context, handle, &before, &count) != 0 || count != tr::NUM_MAX)
		abort();
	// A file of the state's size is read as it is, anything else as nothing unlocked.
	tr::FlagArray expected{};
	if (size == sizeof(expected))
		memcpy(&expected, data, size);
	if (memcmp(&before, &expected, sizeof(expected)) != 0)
		abort();
	for (size_t k = 0; k < 3 && k < size; ++k) {
		const tr::TrophyId id = tr::TrophyId(data[size - 1 - k] % (tr::NUM_MAX + 8)) - 4;
		tr::TrophyId platinum = 0;
		const int r = tr::unlock_trophy(context, handle, id, &platinum);
		if (id < 0 || id >= tr::TrophyId(tr::NUM_MAX)) {
			if (r != tr::ERROR_INVALID_TROPHY_ID)
				abort();
			continue;
		}
		if (r != (unlocked(expected, id) ? tr::ERROR_TROPHY_ALREADY_UNLOCKED : 0))
			abort();
		expected.flag_bits[id / 32] |= 1u << (id % 32);
		tr::FlagArray after{};
		if (tr::get_trophy_unlock_state(context, handle, &after, &count) != 0 ||
		    memcmp(&after, &expected, sizeof(after)) != 0)
			abort();
	}
	tr::destroy_handle(handle);
	tr::destroy_context(context);
	if (tr::open_contexts() != 0 || tr::open_handles() != 0)
		abort();
	return 0;
}
