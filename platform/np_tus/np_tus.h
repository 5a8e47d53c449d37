#pragma once
// Stand-in for the console's title user storage library: numbered slots per
// player (or per virtual user) that hold a signed 64-bit variable and a data
// block with a small info block, read and written through requests of a
// title context.
//
// Here each owner's slots are one file under a root the program chooses (by
// default the user's data directory): <root>/<service label>/<owner>, the
// owner's name written in hexadecimal so that no id can name another path.
// Requests do their work when they are called; calls may come from any thread.

#include "platform/np/np.h"

#include <cstddef>
#include <cstdint>

namespace platform::np_tus {

using SlotId = int32_t;
using Tick = uint64_t;

constexpr unsigned DATA_INFO_MAX_SIZE = 384;
// The most slots one request names.
constexpr int MAX_SLOT_NUM_PER_TRANS = 64;
// The largest data block one slot holds.
constexpr size_t DATA_MAX_SIZE = 1u << 20;
// What one owner's storage holds at most: slots in use, and bytes of data
// over all of them. A request that would store more is refused
// (ERROR_TOO_MANY_SLOTID, SERVER_ERROR_TOO_LARGE_DATA) and changes nothing.
constexpr unsigned STORAGE_SLOTS_MAX = 4096;
constexpr size_t STORAGE_DATA_MAX = 64u << 20;

constexpr int ERROR_OUT_OF_MEMORY = static_cast<int>(0x80550703u);
constexpr int ERROR_INVALID_ARGUMENT = static_cast<int>(0x80550704u);
constexpr int ERROR_TOO_MANY_OBJECTS = static_cast<int>(0x80550706u);
constexpr int ERROR_BAD_RESPONSE = static_cast<int>(0x80550708u);
constexpr int ERROR_INSUFFICIENT_ARGUMENT = static_cast<int>(0x8055070Cu);
constexpr int ERROR_INVALID_ID = static_cast<int>(0x8055070Eu);
constexpr int ERROR_TOO_MANY_SLOTID = static_cast<int>(0x80550718u);
constexpr int SERVER_ERROR_TOO_LARGE_DATA = static_cast<int>(0x8055081Au);
// A player who never stored anything.
constexpr int SERVER_ERROR_USER_NOT_ASSIGNED = static_cast<int>(0x8055082Bu);
constexpr int SERVER_ERROR_USER_STORAGE_DATA_NOT_FOUND = static_cast<int>(0x8055084Au);

// 16 characters and a terminator.
struct VirtualUserId {
	char data[16];
	char term;
	char dummy[3];
};

struct Variable {
	np::NpId owner_id;
	int32_t has_data;
	Tick last_changed_date;
	np::NpId last_changed_author_id;
	uint8_t pad[4];
	int64_t variable;
	int64_t old_variable;
	uint8_t reserved[16];
};

struct DataInfo {
	size_t info_size;
	uint8_t data[DATA_INFO_MAX_SIZE];
};

struct DataStatus {
	np::NpId owner_id;
	int32_t has_data;
	Tick last_changed_date;
	np::NpId last_changed_author_id;
	uint8_t pad[4];
	void* data;
	size_t data_size;
	DataInfo info;
};

static_assert(sizeof(VirtualUserId) == 20 && sizeof(Variable) == 120 && sizeof(DataInfo) == 392 &&
                  sizeof(DataStatus) == 496,
              "the console's record sizes");

// A context id (1 and up) or an error.
int create_np_title_ctx(uint32_t service_label, const np::NpId* self);
int delete_np_title_ctx(int32_t ctx);
// A request id (1 and up) or an error.
int create_request(int32_t ctx);
int delete_request(int32_t request);

// The calls below answer 0 (the reads: how many slots they filled) or an
// error; every slot array holds `count` ids, between 1 and MAX_SLOT_NUM_PER_TRANS.
int set_multi_slot_variable(int32_t request, const np::NpId* target, const SlotId* slots, const int64_t* values,
                            int count, void* option);
int set_multi_slot_variable_vuser(int32_t request, const VirtualUserId* target, const SlotId* slots,
                                  const int64_t* values, int count, void* option);
// `size`: the bytes of `variables`, which hold `count` records.
int get_multi_slot_variable(int32_t request, const np::NpId* target, const SlotId* slots, Variable* variables,
                            size_t size, int count, void* option);
int get_multi_slot_variable_vuser(int32_t request, const VirtualUserId* target, const SlotId* slots,
                                  Variable* variables, size_t size, int count, void* option);
int delete_multi_slot_variable(int32_t request, const np::NpId* target, const SlotId* slots, int count,
                               void* option);
int delete_multi_slot_variable_vuser(int32_t request, const VirtualUserId* target, const SlotId* slots, int count,
                                     void* option);
// The whole block is sent at once: send_size equals total_size.
int set_data(int32_t request, const np::NpId* target, SlotId slot, size_t total_size, size_t send_size,
             const void* data, const DataInfo* info, size_t info_struct_size, const np::NpId* author,
             Tick* last_changed, void* option);
int set_data_vuser(int32_t request, const VirtualUserId* target, SlotId slot, size_t total_size, size_t send_size,
                   const void* data, const DataInfo* info, size_t info_struct_size, const np::NpId* author,
                   Tick* last_changed, void* option);
// Fills the status; with a buffer also copies up to `size` bytes of the block
// and answers how many it copied.
int get_data(int32_t request, const np::NpId* target, SlotId slot, DataStatus* status, size_t status_size,
             void* data, size_t size, void* option);
int get_data_vuser(int32_t request, const VirtualUserId* target, SlotId slot, DataStatus* status,
                   size_t status_size, void* data, size_t size, void* option);
int delete_multi_slot_data(int32_t request, const np::NpId* target, const SlotId* slots, int count, void* option);
int delete_multi_slot_data_vuser(int32_t request, const VirtualUserId* target, const SlotId* slots, int count,
                                 void* option);
int get_multi_slot_data_status(int32_t request, const np::NpId* target, const SlotId* slots, DataStatus* statuses,
                               size_t size, int count, void* option);
int get_multi_slot_data_status_vuser(int32_t request, const VirtualUserId* target, const SlotId* slots,
                                     DataStatus* statuses, size_t size, int count, void* option);

// Where the slots are kept; an empty or null root goes back to the default:
// $XDG_DATA_HOME/tarnvel2/tus, else ~/.local/share/tarnvel2/tus.
void set_root(const char* root);

// Test hooks.
unsigned open_contexts();
unsigned open_requests();
// The next call whose name equals `call` ("create_np_title_ctx",
// "create_request", "set_multi_slot_variable", "get_multi_slot_variable",
// "delete_multi_slot_variable", "set_data", "get_data",
// "delete_multi_slot_data", "get_multi_slot_data_status"; the virtual-user
// forms share their names) returns `code`.
void inject_failure(const char* call, int code);
// Smaller bounds of one owner's storage, for the reads and the writes alike
// (0 for the usual one); reset() restores both.
void set_storage_bounds(unsigned slots, size_t data_bytes);
// Forgets contexts, requests, injected failures and other bounds; the slots
// on disk stay.
void reset();

}  // namespace platform::np_tus
