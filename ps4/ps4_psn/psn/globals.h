#pragma once
// The title's online identity as the online services hand it to the platform.

#include "platform/np/np.h"

#include <cstdint>

namespace kelvaron::psn {

// The title's online identity, read from the "ps4" settings block; never part
// of the program itself.
struct Globals {
	platform::np::TitleId title_id;
	platform::np::ClientId client_id;
	platform::np::TitleSecret title_secret;
	uint32_t service_label;
	platform::np::CommunicationId communication_id;
	platform::np::CommunicationPassphrase communication_passphrase;
};
extern Globals globals;

}  // namespace kelvaron::psn
