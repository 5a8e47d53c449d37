// The console pad over the pad library: binding a signed-in user's pad,
// reading it into buttons and axes, driving its motors and light bar.

#include "engine/input/ps4_pad.h"

#include "foundation/error/error.h"
#include "platform/pad/pad.h"

namespace kelvaron {

namespace ps4_pad_internal {

// Set by init_ps4pad and asserted in the PS4Pad constructor, so the pad library has to be started
// before the first pad is made.
bool initialized = false;

// 1/255 as a 32-bit float: 255 times it is 1.
constexpr float BYTE_TO_UNIT = 0.003921568859368563f;

// Pairs a button's listed name with the mask that poll tests in the pad's button word.
struct ButtonSource {
	const char* name;
	uint32_t bit;
};

// Buttons 0 to 13 in index order; 14 and 15 are the analog triggers.
const ButtonSource digital_buttons[] = {
    {"l1", platform::pad::BUTTON_L1},       {"l3", platform::pad::BUTTON_L3},
    {"r1", platform::pad::BUTTON_R1},       {"r3", platform::pad::BUTTON_R3},
    {"triangle", platform::pad::BUTTON_TRIANGLE}, {"circle", platform::pad::BUTTON_CIRCLE},
    {"cross", platform::pad::BUTTON_CROSS}, {"square", platform::pad::BUTTON_SQUARE},
    {"up", platform::pad::BUTTON_UP},       {"right", platform::pad::BUTTON_RIGHT},
    {"down", platform::pad::BUTTON_DOWN},   {"left", platform::pad::BUTTON_LEFT},
    {"options", platform::pad::BUTTON_OPTIONS}, {"touch", platform::pad::BUTTON_TOUCH_PAD},
};
// Comes to 14 from the table above. The trigger indices are derived from it, so a new table row
// moves l2 and r2 up by one.
constexpr unsigned NUM_DIGITAL = sizeof(digital_buttons) / sizeof(digital_buttons[0]);

const char* const pad_names[] = {"PS4 Pad 0", "PS4 Pad 1", "PS4 Pad 2", "PS4 Pad 3",
                                 "PS4 Pad 4", "PS4 Pad 5", "PS4 Pad 6"};

// These values are the axis indices used by both the constructor and poll. They must stay below
// the count given to resize_axes, and TOUCH_2 must directly follow TOUCH_1 because poll reaches it
// by adding 1.
enum Axis {
	DPAD = 0,
	LEFT = 1,
	RIGHT = 2,
	ORIENTATION_FORWARD = 3,
	ORIENTATION_RIGHT = 4,
	ORIENTATION_UP = 5,
	ACCELERATION = 6,
	ANGULAR_VELOCITY = 7,
	TOUCH_1 = 8,
	TOUCH_2 = 9,
};

// A stick byte pair as an axis: 127 is the rest, y turned to grow upwards.
Vector3 stick(const platform::pad::AnalogStick& s)
{
	// An x byte of 255 gives 128/128 = 1, while 0 gives -127/128, just short of -1. For y the byte
	// is flipped first, so 0 gives 1 and 255 gives -127/128.
	float x = static_cast<float>(s.x);
	float y = static_cast<float>(255 - s.y);
	return vector3((x - 127.0f) / 128.0f, (y - 127.0f) / 128.0f, 0.0f);
}

Vector3 vector(const platform::pad::Vector3f& v) { return vector3(v.x, v.y, v.z); }

// The checked call: a non-zero status is an error of the pad library.
bool failed(int err)
{
	// Reports the error and still returns it, so that callers can take their own way out.
	KV_ASSERT_TEXT(err == 0, "!err", "");
	return err != 0;
}

}  // namespace ps4_pad_internal

void init_ps4pad()
{
	int res = platform::pad::init();
	KV_ASSERT_TEXT(res == 0, "!res", "Cannot initialize pad");
	ps4_pad_internal::initialized = res == 0;
}

void shutdown_ps4pad() {}

PS4Pad::PS4Pad(int index, Allocator& a) : InputController(a), _user_index(index), _handle(-1), _user_id(-1)
{
	using namespace ps4_pad_internal;
	KV_ASSERT_TEXT(initialized, "initialized", "");
	_type = type();
	_category = GAMEPAD;
	if (index >= 0 && index < NUM_SLOTS) {
		_name = pad_names[index];
	} else {
		KV_ASSERT_TEXT(false, "false", "Max 7 controllers supported");
		_name = "";
	}

	// Room for the 14 table buttons plus the two triggers, which poll writes at indices 14 and 15.
	resize_buttons(NUM_DIGITAL + 2);
	for (unsigned i = 0; i < NUM_DIGITAL; ++i)
		name_button(i, digital_buttons[i].name);
	name_button(NUM_DIGITAL, "l2");
	name_button(NUM_DIGITAL + 1, "r2");

	resize_axes(10);
	// Raw settings go to the axes that are not sticks. The sticks start with a circular zone of 0,
	// which connect_user replaces with the controller's own value.
	name_axis(DPAD, "dpad", dead_zone_setting_raw());
	name_axis(LEFT, "left", dead_zone_setting_circular(0.0f));
	name_axis(RIGHT, "right", dead_zone_setting_circular(0.0f));
	name_axis(ORIENTATION_FORWARD, "orientation_forward", dead_zone_setting_raw());
	name_axis(ORIENTATION_RIGHT, "orientation_right", dead_zone_setting_raw());
	name_axis(ORIENTATION_UP, "orientation_up", dead_zone_setting_raw());
	name_axis(ACCELERATION, "acceleration", dead_zone_setting_raw());
	name_axis(ANGULAR_VELOCITY, "angular_velocity", dead_zone_setting_raw());
	name_axis(TOUCH_1, "touch_1", dead_zone_setting_raw());
	name_axis(TOUCH_2, "touch_2", dead_zone_setting_raw());

	resize_rumble_motors(2);
	name_rumble_motor(0, "small");
	name_rumble_motor(1, "large");
}

PS4Pad::~PS4Pad()
{
	// A pad destroyed while bound still has an open library handle, and disconnect_user closes it.
	if (has_user())
		disconnect_user();
}

void PS4Pad::connect_user(int user_id)
{
	using namespace ps4_pad_internal;
	// Rebinding closes the old handle first, since the fields below hold just one.
	if (has_user())
		disconnect_user();
	// A slot outside the seven never binds.
	if (_user_index < 0 || _user_index >= NUM_SLOTS)
		return;
	int handle = platform::pad::open(user_id, 0, 0, nullptr);
	KV_ASSERT_TEXT(handle >= 0, "_handle >= 0", "");
	if (handle < 0)
		return;
	// Handle and user are stored only after a successful open, so a failed one leaves the slot
	// unbound and free for a later sign-in. If the information query below fails, the user stays
	// bound and the dead zones stay as they were.
	_handle = handle;
	_user_id = user_id;

	platform::pad::ControllerInformation info{};
	if (failed(platform::pad::get_controller_information(_handle, &info)))
		return;
	// A customized dead zone is kept. Otherwise the reported value is scaled by 1/128, the same
	// range stick uses, so a reported 16 becomes 0.125.
	if (!dead_zone(LEFT).customized)
		set_dead_zone(LEFT, dead_zone_setting_circular(info.stick_info.dead_zone_left * 0.0078125f));
	if (!dead_zone(RIGHT).customized)
		set_dead_zone(RIGHT, dead_zone_setting_circular(info.stick_info.dead_zone_right * 0.0078125f));
}

void PS4Pad::disconnect_user()
{
	KV_ASSERT_TEXT(has_user(), "has_user()", "");
	if (!has_user())
		return;
	// A failing close is reported, but the fields are reset regardless, so poll and rumble stop
	// using the handle.
	ps4_pad_internal::failed(platform::pad::close(_handle));
	_handle = -1;
	_user_id = -1;
}

void PS4Pad::poll()
{
	using namespace ps4_pad_internal;
	// An unbound slot is marked as disconnected and returns before any button or axis is set.
	if (!has_user()) {
		set_connected(false);
		return;
	}
	platform::pad::PadData data{};
	// A reading that failed is no reading: the pad counts as gone this frame.
	if (failed(platform::pad::read_state(_handle, &data))) {
		set_connected(false);
		return;
	}
	set_connected(data.connected);
	if (!data.connected)
		return;
	platform::pad::ControllerInformation info{};
	// This query may fail without ending the poll: buttons, sticks and motion are still set, and
	// only the touch axes fall back to no contact.
	bool have_info = !failed(platform::pad::get_controller_information(_handle, &info));

	for (unsigned i = 0; i < NUM_DIGITAL; ++i)
		set_button(i, (data.buttons & digital_buttons[i].bit) ? 1.0f : 0.0f);

	// Opposite directions are summed, so left and right held together cancel to 0. A diagonal such
	// as up and right gives (1, 1), which is not normalized.
	float dx = ((data.buttons & platform::pad::BUTTON_LEFT) ? -1.0f : 0.0f) +
	           ((data.buttons & platform::pad::BUTTON_RIGHT) ? 1.0f : 0.0f);
	float dy = ((data.buttons & platform::pad::BUTTON_DOWN) ? -1.0f : 0.0f) +
	           ((data.buttons & platform::pad::BUTTON_UP) ? 1.0f : 0.0f);
	set_axis_value(DPAD, vector3(dx, dy, 0.0f));
	set_axis_value(LEFT, stick(data.left_stick));
	set_axis_value(RIGHT, stick(data.right_stick));

	// Triggers are analog buttons: a byte of 0 gives 0, 51 gives about 0.2 and 255 gives 1.
	set_button(NUM_DIGITAL, data.analog_buttons.l2 * BYTE_TO_UNIT);
	set_button(NUM_DIGITAL + 1, data.analog_buttons.r2 * BYTE_TO_UNIT);

	const platform::pad::Quaternionf& q = data.orientation;
	// The quaternion becomes three axis vectors. Scaling by 2/n, with n the squared length, makes
	// the result right for a quaternion that is not of unit length. An all-zero one would divide
	// by zero, so it takes s = 1 and yields the identity axes.
	float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
	float s = n == 0.0f ? 1.0f : 2.0f / n;
	float xs = q.x * s, ys = q.y * s, zs = q.z * s;
	float wx = q.w * xs, wy = q.w * ys, wz = q.w * zs;
	float xx = q.x * xs, xy = q.x * ys, xz = q.x * zs;
	float yy = q.y * ys, yz = q.y * zs, zz = q.z * zs;
	// For the quaternion (0, 0, 0, 1) the products are all 0, which gives right (1, 0, 0), forward
	// (0, 1, 0) and up (0, 0, 1).
	set_axis_value(ORIENTATION_RIGHT, vector3(1.0f - yy - zz, xy + wz, xz - wy));
	set_axis_value(ORIENTATION_FORWARD, vector3(xy - wz, 1.0f - xx - zz, yz + wx));
	set_axis_value(ORIENTATION_UP, vector3(xz + wy, yz - wx, 1.0f - xx - yy));

	set_axis_value(ACCELERATION, vector(data.acceleration));
	set_axis_value(ANGULAR_VELOCITY, vector(data.angular_velocity));

	// Without the pad's touch pad resolution no contact can be placed.
	unsigned rx = have_info ? info.touch_pad_info.resolution.x : 0u;
	unsigned ry = have_info ? info.touch_pad_info.resolution.y : 0u;
	for (unsigned i = 0; i < 2; ++i) {
		// The reported touch count is bounded by the array size before indexing, and a zero
		// resolution is refused because it is the divisor below.
		if (i < data.touch_data.touch_num && i < platform::pad::MAX_TOUCH_NUM && rx && ry) {
			const platform::pad::TouchPoint& t = data.touch_data.touch[i];
			// The position is a fraction of the pad's resolution and z carries the contact's id: x
			// = 480 on a width of 1920 gives 0.25.
			set_axis_value(TOUCH_1 + i, vector3(static_cast<float>(t.x) / static_cast<float>(rx),
			                                    static_cast<float>(t.y) / static_cast<float>(ry),
			                                    static_cast<float>(t.id)));
		} else {
			// An id of -1 marks the absence of a contact, which a position of (0, 0) alone could
			// not tell from a touch in the corner.
			set_axis_value(TOUCH_1 + i, vector3(0.0f, 0.0f, -1.0f));
		}
	}
}

void PS4Pad::rumble()
{
	if (!has_user())
		return;
	platform::pad::VibrationParam param{};
	// Motor 1 is the large one and motor 0 the small one, as named in the constructor. Adding 0.5
	// rounds to the nearest byte: 0.5 gives 128 and 1.0 gives 255.
	param.large_motor = static_cast<uint8_t>(static_cast<int>(rumble_value(1) * 255.0f + 0.5f));
	param.small_motor = static_cast<uint8_t>(static_cast<int>(rumble_value(0) * 255.0f + 0.5f));
	ps4_pad_internal::failed(platform::pad::set_vibration(_handle, &param));
}

void PS4Pad::set_light_bar_color(unsigned color)
{
	if (!has_user())
		return;
	platform::pad::Color c{};
	// The color is packed as 0xRRGGBB and bits above the low 24 are ignored: 0xFF8000 gives r 255,
	// g 128 and b 0.
	c.r = static_cast<uint8_t>((color >> 16) & 0xFF);
	c.g = static_cast<uint8_t>((color >> 8) & 0xFF);
	c.b = static_cast<uint8_t>(color & 0xFF);
	ps4_pad_internal::failed(platform::pad::set_light_bar(_handle, &c));
}

}  // namespace kelvaron
