#pragma once
// Stand-in for the console's system service status and events: whether the
// program runs in the background or under the system's overlay, the events
// the system sends it (resumed, a session invitation accepted, launched again
// with arguments), the splash screen and the display's safe area. Tests queue
// the events and set the status.

#include <cstdint>

namespace platform::system_service {

constexpr int32_t EVENT_ON_RESUME = 0x10000000;
constexpr int32_t EVENT_SESSION_INVITATION = 0x10000002;
constexpr int32_t EVENT_LAUNCH_APP = 0x10000007;

constexpr int ERROR_NO_EVENT = static_cast<int>(0x80A10004u);

struct Status {
	int32_t event_num;
	bool is_system_ui_overlaid;
	bool is_in_background_execution;
	bool is_cpu_mode_7_cpu_normal;
	bool is_game_live_streaming_on_air;
	bool is_out_of_vr_play_area;
	uint8_t reserved[125];
};

struct SessionInvitationParam {
	char session_id[45];
	char invitation_id[37];
	uint32_t flag;  // bit 0: invitation_id is set
};

struct LaunchAppParam {
	uint32_t size;  // bytes of arg, which need not end in a zero
	uint8_t arg[8188];
};

struct Event {
	int32_t event_type;
	union {
		char param[8192];
		SessionInvitationParam session_invitation;
		LaunchAppParam launch_app;
	} data;
};

struct DisplaySafeAreaInfo {
	float ratio;
	uint8_t reserved[128];
};

int get_status(Status* status);
// 0 and the oldest event, or ERROR_NO_EVENT.
int receive_event(Event* event);
int hide_splash_screen();
int get_display_safe_area_info(DisplaySafeAreaInfo* info);

// Test hooks.
void push_event(const Event& event);
void set_background(bool in_background, bool ui_overlaid);
void set_safe_area_ratio(float ratio);
bool splash_screen_hidden();
// Events, status and splash screen back to none, the foreground and shown
// (called by reset()).
void reset_events();

}  // namespace platform::system_service
