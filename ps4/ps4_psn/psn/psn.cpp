/*
 * Brings the title's online services up from the program's settings, polls them from update() and
 * takes them down again. setup() reads the settings first, because later steps use them, then
 * makes the sign-in table, the invited-player list and the managers, stopping at the first
 * platform step that fails. update() delivers the platform's callbacks, which write ctl_state and
 * np_states, then polls the invitation dialog and the managers that exist. shutdown() releases
 * what was made, after which setup() may run again. An invitation goes from invite_to_session()
 * through update() to invite_status and the invited list.
 */
#include "ps4/ps4_psn/psn/psn.h"

#include "application/application.h"
#include "foundation/config/const_config.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "platform/invitation_dialog/invitation_dialog.h"
#include "platform/netctl/netctl.h"
#include "platform/np_matching2/np_matching2.h"
#include "platform/np_score/np_score.h"
#include "platform/np_trophy/np_trophy.h"
#include "platform/np_tus/np_tus.h"
#include "platform/np_webapi/np_webapi.h"
#include "platform/system/system.h"
#include "ps4/ps4_psn/psn/check_error.h"
#include "ps4/ps4_psn/psn/globals.h"
#include "ps4/ps4_psn/psn/http_api.h"
#include "ps4/ps4_psn/psn/np_check_manager.h"
#include "ps4/ps4_psn/psn/score_manager.h"
#include "ps4/ps4_psn/psn/trophy_manager.h"
#include "ps4/ps4_psn/psn/tus_manager.h"
#include "ps4/ps4_psn/psn/voip/psn_voip.h"
#include "ps4/ps4_psn/psn/web_api.h"
#include "ps4/ps4_psn/psn/web_browser_dialog_manager.h"

#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace psn {

Globals globals{};
NpStates* np_states = nullptr;
CtlState::Enum ctl_state = CtlState::UNKNOWN;
// -1 while no callback is registered; shutdown unregisters only an id of 0 or more.
int net_ctl_callback_id = -1;
InviteStatus::Enum invite_status = InviteStatus::ABORTED;

namespace psn_internal {

namespace dialog = platform::invitation_dialog;

constexpr uint16_t INVITATION_DIALOG_MODULE = 0xA2;

// Set from the first step of set-up to the end of shut-down: a program whose
// set-up never ran has nothing to unregister.
bool _set_up = false;
// True from a successful open until the dialog is seen finished or the services shut down; while
// false, update makes no dialog call.
bool _invitation_dialog = false;
// Made late in setup and freed in shutdown. Null means that no invitation can be sent and that
// num_invited answers 0.
dialog::OnlineIdList* _sent_online_id_list = nullptr;

// Value of one hexadecimal digit in either case. Any other character counts as 0; the caller
// checks the length of its text, not the digits.
unsigned dehex(char c)
{
	if (c >= '0' && c <= '9')
		return static_cast<unsigned>(c - '0');
	if (c >= 'A' && c <= 'F')
		return static_cast<unsigned>(c - 'A' + 10);
	if (c >= 'a' && c <= 'f')
		return static_cast<unsigned>(c - 'a' + 10);
	return 0;
}

// A string setting of exactly `size` characters, copied with its terminator.
// One of another length is reported and leaves the field zero.
void get_fixed_string(char* field, ConstConfigItem ps4, const char* key, int size)
{
	ConstConfigItem v = ps4[key];
	if (!v.is_string())
		return;
	const char* str = v.to_string();
	int length = static_cast<int>(strlen(str));
	KV_ASSERT_TEXT(length == size, "strlen32(str) == size", "Field %s must have size %d, has %d", key, size, length);
	// Copies size + 1 bytes, so the field must have room for the terminator: a 12-character
	// title_id needs 13 bytes.
	if (length == size)
		memcpy(field, str, static_cast<size_t>(size) + 1);
}

// Bytes from an array of `size` integers, else from 2 × size hexadecimal
// digits, else zero. A value of the wrong size is reported and leaves the
// field zero.
void get_fixed_length_buffer(uint8_t* field, ConstConfigItem ps4, const char* array_key, const char* hex_key,
                             int size)
{
	ConstConfigItem v = ps4[array_key];
	// An array under array_key settles the matter: with the wrong size it leaves the field as it
	// was, and the hexadecimal setting is not tried.
	if (v.is_array()) {
		int n = v.size();
		KV_ASSERT_TEXT(n == size, "v.size() == size", "Field %s must have size %d, has %d", array_key, size, n);
		if (n == size)
			for (int i = 0; i < size; ++i)
				field[i] = static_cast<uint8_t>(v[i] || 0);
		return;
	}
	ConstConfigItem hex = ps4[hex_key];
	if (!hex.is_string())
		return;
	const char* ptr = hex.to_string();
	int length = static_cast<int>(strlen(ptr));
	KV_ASSERT_TEXT(length == size * 2, "strlen32(ptr) == size*2", "Field %s must have size %d, has %d", hex_key,
	               size * 2, length);
	if (length != size * 2)
		return;
	// Two digits make a byte, the high half first: "a7" gives 10 << 4 | 7 = 167.
	for (int i = 0; i < size; ++i)
		field[i] = static_cast<uint8_t>(dehex(ptr[2 * i]) << 4 | dehex(ptr[2 * i + 1]));
}

void read_globals(ConstConfigItem& settings)
{
	ConstConfigItem ps4 = settings["ps4"];
	// Zeroing first makes a setting that is missing now read as zero, not as a value from an
	// earlier set-up. The service label therefore defaults to 0.
	memset(&globals, 0, sizeof(globals));
	get_fixed_string(globals.title_id.id, ps4, "title_id", 12);
	get_fixed_length_buffer(globals.title_secret.data, ps4, "title_secret", "title_secret_hex", 128);
	ConstConfigItem label = ps4["service_label"];
	if (label.is_integer())
		globals.service_label = static_cast<uint32_t>(label.to_integer());
	get_fixed_string(globals.communication_id.data, ps4, "communication_id", 9);
	get_fixed_length_buffer(globals.communication_passphrase.data, ps4, "communication_passphrase",
	                        "communication_passphrase_hex", 128);
	ConstConfigItem client = ps4["client_id"];
	if (client.is_string())
		strncpy(globals.client_id.id, client.to_string(), sizeof(globals.client_id.id));
}

// Where the local back end keeps trophies, score boards and title user
// storage; without a setting, under the user's data directory.
void read_local_directories(ConstConfigItem& settings)
{
	ConstConfigItem trophies = settings["trophy_directory"];
	if (trophies.is_string())
		platform::np_trophy::set_root(trophies.to_string());
	ConstConfigItem scores = settings["score_directory"];
	if (scores.is_string())
		platform::np_score::set_root(scores.to_string());
	ConstConfigItem storage = settings["title_user_storage_directory"];
	if (storage.is_string())
		platform::np_tus::set_root(storage.to_string());
}

// Where web API requests go; there is none built in, and without the setting
// no request goes out.
void read_web_api_address(ConstConfigItem& settings)
{
	ConstConfigItem address = settings["web_api_base_address"];
	// Null is passed on instead of skipping the call, so that an address from an earlier set-up
	// does not stay in force.
	platform::np_webapi::set_base_address(address.is_string() ? address.to_string() : nullptr);
}

// Where the matching server listens, as "address:port"; without the setting
// the server is looked for on 127.0.0.1 at its own default port.
void read_matching_server_address(ConstConfigItem& settings)
{
	ConstConfigItem v = settings["matching_server"];
	if (!v.is_string())
		return;
	const char* text = v.to_string();
	unsigned a = 0, b = 0, c = 0, d = 0, port = 0;
	char end = 0;
	if (sscanf(text, "%u.%u.%u.%u:%u%c", &a, &b, &c, &d, &port, &end) != 5 || a > 255 || b > 255 || c > 255 ||
	    d > 255 || port == 0 || port > 65535) {
		logging::error("PSN", "matching_server must be \"address:port\", not \"%s\"", text);
		return;
	}
	platform::np_matching2::set_server_address((a << 24) | (b << 16) | (c << 8) | d, static_cast<uint16_t>(port));
}

// Asks the platform for the present state, whatever event a callback carried. setup also calls it
// once, so that ctl_state has a value before the first callback.
void update_ctl_state()
{
	int state = -1;
	int r = platform::netctl::get_state(&state);
	if (!check_error("sceNetCtlGetState", r)) {
		ctl_state = CtlState::UNKNOWN;
		return;
	}
	// Takes only 0 to 3. Any other number, the initial -1 included, leaves ctl_state as it was,
	// whereas a failed call above sets UNKNOWN.
	if (state >= CtlState::DISCONNECTED && state <= CtlState::IPOBTAINED)
		ctl_state = static_cast<CtlState::Enum>(state);
}

void net_ctl_callback(int, void*) { update_ctl_state(); }

// Changes the user's entry or adds one, so that a user appears once however often the state
// changes. It needs np_states: setup makes the table before registering this callback, and
// shutdown unregisters the callback before freeing the table.
void np_state_callback(platform::np::UserId user_id, int state, platform::np::NpId*, void*)
{
	for (unsigned i = 0; i < np_states->size(); ++i) {
		if ((*np_states)[i].first == user_id) {
			(*np_states)[i].second = state;
			return;
		}
	}
	np_states->push_back(Pair<int, int>(user_id, state));
}

// Comes last in shutdown, after the step that unregisters the callbacks. The pointers are set to
// null because setup asserts an empty np_states and the invitation functions test the list.
void free_sign_in_state()
{
	Allocator& a = memory_globals::default_allocator();
	a.make_delete(np_states);
	np_states = nullptr;
	a.deallocate(_sent_online_id_list);
	_sent_online_id_list = nullptr;
	_invitation_dialog = false;
}

// Reached only when the earlier platform steps of setup succeeded. The HTTP API must come before
// the web API, which is given its context id; shutdown takes those two down in the opposite order.
void setup_managers(ThreadManager& thread_manager, Application& application)
{
	setup_trophy(memory_globals::default_allocator(), thread_manager);
	setup_score(memory_globals::default_allocator());
	setup_tus(memory_globals::default_allocator(), thread_manager);
	setup_http_api(memory_globals::default_allocator(), thread_manager);
	setup_web_api(memory_globals::default_allocator(), thread_manager, application.resource_manager(),
	              get_http_context_id());
	setup_np_check(memory_globals::default_allocator(), thread_manager);
	setup_voip(memory_globals::default_allocator(), application);
	setup_web_browser(memory_globals::default_allocator());
}

void update_invitation_dialog()
{
	if (!_invitation_dialog)
		return;
	if (dialog::update_status() != dialog::STATUS_FINISHED)
		return;
	dialog::Result result;
	memset(&result, 0, sizeof(result));
	// Gives the result record the shared list, which is where num_invited and get_invited look for
	// the players.
	result.sent_online_ids = _sent_online_id_list;
	// A result that cannot be read is no invitation sent, although the zeroed
	// record would read as one.
	bool read = check_error("sceInvitationDialogGetResult", dialog::get_result(&result));
	invite_status = read && result.result == dialog::RESULT_OK ? InviteStatus::SENT : InviteStatus::ABORTED;
	_invitation_dialog = false;
	// The result has to be read before the dialog is ended. The flag is already down, so a failed
	// termination is logged once and not tried again at each update.
	check_error("sceInvitationDialogTerminate", dialog::terminate());
}

}  // namespace psn_internal

using namespace psn_internal;

// Runs its steps in order of dependence and returns at the first platform failure, leaving what
// was already made for shutdown to release.
void setup(ThreadManager& thread_manager, ConstConfigItem& settings, Application& application)
{
	_set_up = true;
	read_globals(settings);
	read_local_directories(settings);
	read_web_api_address(settings);
	read_matching_server_address(settings);
	if (!check_error("sceNpSetNpTitleId", platform::np::set_np_title_id(&globals.title_id, &globals.title_secret)))
		return;

	ctl_state = CtlState::UNKNOWN;
	if (!check_error("sceNetCtlRegisterCallback",
	                 platform::netctl::register_callback(net_ctl_callback, nullptr, &net_ctl_callback_id)))
		return;
	update_ctl_state();

	KV_ASSERT(np_states == nullptr, "");
	Allocator& a = memory_globals::default_allocator();
	np_states = a.make_new<NpStates>(a);
	if (!check_error("sceNpRegisterStateCallback", platform::np::register_state_callback(np_state_callback, nullptr)))
		return;
	if (!check_error("sceSysmoduleLoadModule", platform::system::load_module(INVITATION_DIALOG_MODULE)))
		return;

	_sent_online_id_list = static_cast<dialog::OnlineIdList*>(a.allocate(sizeof(dialog::OnlineIdList), 4));
	memset(_sent_online_id_list, 0, sizeof(*_sent_online_id_list));

	setup_managers(thread_manager, application);
}

// Callbacks come first, so that the dialog and the managers work with fresh state. A failed check
// returns at once and skips everything after it until the next call.
void update()
{
	if (!check_error("sceNpCheckCallback", platform::np::check_callback()))
		return;
	if (!check_error("sceNetCtlCheckCallback", platform::netctl::check_callback()))
		return;
	// The matching client's callbacks.
	if (!check_error("sceNpMatching2CheckCallback", platform::np_matching2::check_callback()))
		return;
	update_invitation_dialog();
	// The managers are null when setup stopped early, hence the test before each update.
	if (trophy_manager)
		trophy_manager->update();
	if (tus_manager)
		tus_manager->update();
	if (np_check_manager)
		np_check_manager->update();
	if (http_api)
		http_api->update();
	if (web_api)
		web_api->update();
	if (web_browser_manager)
		web_browser_manager->update();
}

// A second call, or one without a setup, does nothing, as the flag drops on the first pass. Each
// manager is tested because a set-up that failed early made none.
void shutdown()
{
	if (!_set_up)
		return;
	_set_up = false;
	if (web_browser_manager)
		shutdown_web_browser(memory_globals::default_allocator());
	if (voip)
		shutdown_voip(memory_globals::default_allocator());
	if (score_manager)
		shutdown_score(memory_globals::default_allocator());
	if (trophy_manager)
		shutdown_trophy(memory_globals::default_allocator());
	if (tus_manager)
		shutdown_tus(memory_globals::default_allocator());
	if (web_api)
		shutdown_web_api(memory_globals::default_allocator());
	if (http_api)
		shutdown_http_api(memory_globals::default_allocator());
	if (np_check_manager)
		shutdown_np_check(memory_globals::default_allocator());
	// A failed unregistration is logged and the rest still runs, so that the
	// next set-up (after a console reboot) starts from nothing.
	check_error("sceNpUnregisterStateCallback", platform::np::unregister_state_callback());
	if (net_ctl_callback_id >= 0)
		check_error("sceNetCtlUnregisterCallback", platform::netctl::unregister_callback(net_ctl_callback_id));
	net_ctl_callback_id = -1;
	free_sign_in_state();
}

// Opens the dialog and returns; the outcome comes later through update, which moves invite_status
// from RUNNING to SENT or ABORTED.
void invite_to_session(const char* session_id, const char* message, int max_invitees)
{
	if (!_sent_online_id_list)
		return;
	if (!check_error("sceInvitationDialogInit", dialog::initialize()))
		return;

	dialog::SessionId session;
	memset(&session, 0, sizeof(session));
	if (session_id)
		strncpy(session.data, session_id, sizeof(session.data));

	dialog::DataParam data;
	memset(&data, 0, sizeof(data));
	data.user_message = message;
	data.session_id = &session;
	data.address_param.address_type = dialog::ADDRESS_TYPE_USERSELECT;
	// The field is unsigned: -1 would turn into 4294967295, so a limit below 1 becomes 0.
	data.address_param.max_recipients = max_invitees > 0 ? static_cast<uint32_t>(max_invitees) : 0;

	platform::system::UserId user = 0;
	if (!check_error("sceUserServiceGetInitialUser", platform::system::user_service_get_initial_user(&user)))
		return;

	dialog::Param param;
	dialog::param_initialize(&param);
	param.mode = dialog::MODE_SEND;
	param.data_param = &data;
	param.user_id = user;

	// Forgets the players of the previous invitation, so that num_invited does not count them
	// while this dialog is open.
	memset(_sent_online_id_list, 0, sizeof(*_sent_online_id_list));
	if (!check_error("sceInvitationDialogOpen", dialog::open(&param)))
		return;
	invite_status = InviteStatus::RUNNING;
	_invitation_dialog = true;
}

unsigned num_invited() { return _sent_online_id_list ? _sent_online_id_list->count : 0; }

const char* get_invited(unsigned i)
{
	unsigned count = num_invited();
	KV_ASSERT_TEXT(i >= 1 && i <= count && i <= dialog::ADDRESS_USER_LIST_MAX_SIZE,
	               "i <= _sent_online_id_list->count && i <= SCE_INVITATION_DIALOG_ADDRESS_USER_LIST_MAX_SIZE", "");
	// Repeats the assertion's test, so that a bad position gives null where execution goes on
	// after it.
	if (i < 1 || i > count || i > dialog::ADDRESS_USER_LIST_MAX_SIZE)
		return nullptr;
	// Position 1 is element 0: with two players invited, 1 and 2 are answered, and 0 or 3 gives
	// null.
	return _sent_online_id_list->online_ids[i - 1].data;
}

}  // namespace psn

}  // namespace kelvaron
