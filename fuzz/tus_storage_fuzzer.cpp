// Title user storage as its stand-in keeps it on disk, one file of slots per
// player or virtual user that the player's machine holds and anyone can
// change: any bytes give variables and data blocks that fit the caller's
// arrays and buffers, with info no longer than its limit, or the request
// fails; what is written over such a file reads back as written. With its
// first byte odd the input edits a file the stand-in wrote itself; the same
// bytes choose the owner and the requests.

#include "fuzz/fuzz_support.h"
#include "platform/np/np.h"
#include "platform/np_tus/np_tus.h"
#include "tools/datagen/bytes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tus = platform::np_tus;

namespace {

constexpr uint32_t LABEL = 9;
constexpr tus::SlotId SLOTS[] = {1, 2, 3, 7, 64, -1};

std::string root;

platform::np::NpId player()
{
	platform::np::NpId id{};
	snprintf(id.handle.data, sizeof(id.handle.data), "player");
	return id;
}

tus::VirtualUserId virtual_user()
{
	tus::VirtualUserId id{};
	memcpy(id.data, "virtual-user-one", sizeof(id.data));
	return id;
}

// The file the stand-in keeps the player's (or the virtual user's) slots in.
std::string owner_path(bool is_virtual)
{
	char name[64];
	int n = snprintf(name, sizeof(name), "/%u/%c-", LABEL, is_virtual ? 'v' : 'r');
	const platform::np::NpId p = player();
	const tus::VirtualUserId v = virtual_user();
	const char* key = is_virtual ? v.data : p.handle.data;
	for (unsigned i = 0; i < 16; ++i)
		n += snprintf(name + n, sizeof(name) - n, "%02x", static_cast<unsigned char>(key[i]));
	return root + name;
}

// One request on a context of the player, by the player or the virtual user.
struct Session {
	explicit Session(bool is_virtual) : is_virtual(is_virtual)
	{
		const platform::np::NpId self = player();
		ctx = tus::create_np_title_ctx(LABEL, &self);
		request = tus::create_request(ctx);
	}
	~Session()
	{
		tus::delete_request(request);
		tus::delete_np_title_ctx(ctx);
	}
	int set(const tus::SlotId* slots, const int64_t* values, int count)
	{
		const platform::np::NpId p = player();
		const tus::VirtualUserId v = virtual_user();
		return is_virtual ? tus::set_multi_slot_variable_vuser(request, &v, slots, values, count, nullptr)
		                  : tus::set_multi_slot_variable(request, &p, slots, values, count, nullptr);
	}
	int get(const tus::SlotId* slots, tus::Variable* out, int count)
	{
		const platform::np::NpId p = player();
		const tus::VirtualUserId v = virtual_user();
		const size_t size = sizeof(tus::Variable) * size_t(count);
		return is_virtual ? tus::get_multi_slot_variable_vuser(request, &v, slots, out, size, count, nullptr)
		                  : tus::get_multi_slot_variable(request, &p, slots, out, size, count, nullptr);
	}
	int set_data(tus::SlotId slot, const std::vector<uint8_t>& data, const tus::DataInfo& info)
	{
		const platform::np::NpId p = player();
		const tus::VirtualUserId v = virtual_user();
		return is_virtual ? tus::set_data_vuser(request, &v, slot, data.size(), data.size(), data.data(), &info,
		                                        sizeof(info), nullptr, nullptr, nullptr)
		                  : tus::set_data(request, &p, slot, data.size(), data.size(), data.data(), &info, sizeof(info),
		                                  nullptr, nullptr, nullptr);
	}
	int get_data(tus::SlotId slot, tus::DataStatus& status, void* buffer, size_t size)
	{
		const platform::np::NpId p = player();
		const tus::VirtualUserId v = virtual_user();
		return is_virtual ? tus::get_data_vuser(request, &v, slot, &status, sizeof(status), buffer, size, nullptr)
		                  : tus::get_data(request, &p, slot, &status, sizeof(status), buffer, size, nullptr);
	}
	int statuses(const tus::SlotId* slots, tus::DataStatus* out, int count)
	{
		const platform::np::NpId p = player();
		const tus::VirtualUserId v = virtual_user();
		const size_t size = sizeof(tus::DataStatus) * size_t(count);
		return is_virtual ? tus::get_multi_slot_data_status_vuser(request, &v, slots, out, size, count, nullptr)
		                  : tus::get_multi_slot_data_status(request, &p, slots, out, size, count, nullptr);
	}
	int remove(bool data, const tus::SlotId* slots, int count)
	{
		const platform::np::NpId p = player();
		const tus::VirtualUserId v = virtual_user();
		if (data)
			return is_virtual ? tus::delete_multi_slot_data_vuser(request, &v, slots, count, nullptr)
			                  : tus::delete_multi_slot_data(request, &p, slots, count, nullptr);
		return is_virtual ? tus::delete_multi_slot_variable_vuser(request, &v, slots, count, nullptr)
		                  : tus::delete_multi_slot_variable(request, &p, slots, count, nullptr);
	}

	bool is_virtual;
	int ctx;
	int request;
};

tus::DataInfo info_of(size_t size, uint8_t fill)
{
	tus::DataInfo info{};
	info.info_size = size;
	memset(info.data, fill, size);
	return info;
}

// Variables in three slots and data blocks with info in two, as the stand-in writes them.
const std::vector<uint8_t>& written_file()
{
	static const std::vector<uint8_t> file = [] {
		remove(owner_path(false).c_str());
		Session s(false);
		const int64_t values[] = {5, -1, int64_t(1) << 40};
		s.set(SLOTS, values, 3);
		s.set_data(2, std::vector<uint8_t>(300, 0xab), info_of(tus::DATA_INFO_MAX_SIZE, 1));
		s.set_data(7, std::vector<uint8_t>(1, 0), info_of(0, 0));
		return kelvaron::fuzz::read_whole_file(owner_path(false));
	}();
	return file;
}

void check_status(const tus::DataStatus& status, const void* buffer)
{
	if (status.info.info_size > tus::DATA_INFO_MAX_SIZE || (status.data && status.data != buffer) ||
	    (!status.has_data && status.data_size != 0))
		abort();
}

void read_variables(Session& s, kelvaron::fuzz::ByteChoices& in)
{
	const int count = 1 + int(in.next(6));
	tus::Variable out[6];
	const int got = s.get(SLOTS, out, count);
	if (got > count)
		abort();
	for (int i = 0; i < got; ++i)
		if (!out[i].has_data && out[i].variable != 0)
			abort();
}

void read_data(Session& s, kelvaron::fuzz::ByteChoices& in)
{
	const tus::SlotId slot = SLOTS[in.next(6)];
	tus::DataStatus status{};
	if (s.get_data(slot, status, nullptr, 0) < 0)
		return;
	check_status(status, nullptr);
	if (!status.has_data)
		return;
	// A block exactly the size asked for, so that a copy past it is seen.
	const size_t size = in.next(2) ? status.data_size : in.next(64);
	void* buffer = malloc(size ? size : 1);
	const int got = s.get_data(slot, status, buffer, size);
	if (got > int(size))
		abort();
	if (got >= 0)
		check_status(status, buffer);
	free(buffer);
}

void read_statuses(Session& s, kelvaron::fuzz::ByteChoices& in)
{
	const int count = 1 + int(in.next(6));
	tus::DataStatus out[6];
	const int got = s.statuses(SLOTS, out, count);
	if (got > count)
		abort();
	for (int i = 0; i < got; ++i)
		check_status(out[i], nullptr);
}

// What is written over the file reads back as written.
void write_and_read_back(Session& s, kelvaron::fuzz::ByteChoices& in)
{
	const tus::SlotId slot = SLOTS[in.next(6)];
	if (in.next(2)) {
		const int64_t value = int64_t(in.next()) - 1000;
		tus::Variable v{};
		if (s.set(&slot, &value, 1) == 0 && (s.get(&slot, &v, 1) != 1 || !v.has_data || v.variable != value))
			abort();
		return;
	}
	const std::vector<uint8_t> data(in.next(512), uint8_t(in.next(256)));
	const tus::DataInfo info = info_of(in.next(tus::DATA_INFO_MAX_SIZE + 1), 7);
	if (s.set_data(slot, data, info) != 0)
		return;
	std::vector<uint8_t> back(data.size() + 1);
	tus::DataStatus status{};
	if (s.get_data(slot, status, back.data(), back.size()) != int(data.size()) || !status.has_data ||
	    status.data_size != data.size() || status.info.info_size != info.info_size ||
	    (!data.empty() && memcmp(back.data(), data.data(), data.size()) != 0))
		abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	root = kelvaron::fuzz::scratch_directory("tus_storage");
	tus::set_root(root.c_str());
	// The last: a block of no bytes once read into a buffer from a null source.
	kelvaron::fuzz::write_seeds(*argc, *argv, {{1}, {0}, {0x65, 0xb7, 0xf7, 0x59, 0x31}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::vector<uint8_t> bytes = kelvaron::fuzz::edited_or_raw(data, size, written_file());
	kelvaron::fuzz::ByteChoices in(data, size);
	const bool is_virtual = in.next(4) == 0;
	if (!datagen::write_file(owner_path(is_virtual), bytes))
		abort();
	{
		Session s(is_virtual);
		for (unsigned op = 0, ops = 1 + in.next(4); op < ops; ++op) {
			switch (in.next(5)) {
			case 0: read_variables(s, in); break;
			case 1: read_data(s, in); break;
			case 2: read_statuses(s, in); break;
			case 3: s.remove(in.next(2), SLOTS, 1 + int(in.next(6))); break;
			default: write_and_read_back(s, in); break;
			}
		}
	}
	remove(owner_path(is_virtual).c_str());
	if (tus::open_contexts() != 0 || tus::open_requests() != 0)
		abort();
	return 0;
}
