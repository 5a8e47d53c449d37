-- The Input module: the controller tables, the functions of each kind of
-- controller, and every index checked. Pad1 is bound to user 1 of the virtual
-- pad; the input manager updates with a step of 0.05 before every frame.

local CROSS = 0x4000

return {
	-- Tables.
	{name = "the tables of the console's controllers", run = function()
		local names = {"TouchPanel1", "TouchPanel", "Mouse", "Keyboard", "Tablet"}
		for i = 1, 7 do names[#names + 1] = "Pad" .. i end
		for _, n in ipairs(names) do
			if type(_G[n]) ~= "table" then return "missing " .. n end
		end
		return SimulatedTouchPanel, SimulatedTouchPanel1, TouchPanel1.name(), TouchPanel.name()
	 end,
	 expect = values(nil, nil, "dummy_touch_panel", "dummy_touch_panel")},
	{name = "only pads have the pad functions", run = function()
		return type(Pad7.set_light_bar_color), type(Pad1.user_id), Keyboard.user_id, Tablet.set_light_bar_color,
			Mouse.keystrokes
	 end,
	 expect = values("function", "function", nil, nil, nil)},
	{name = "categories", run = function()
		return Pad1.category(), Tablet.category(), Keyboard.category(), Mouse.category(), TouchPanel.category
	 end,
	 expect = values("gamepad", "gamepad", "keyboard", "mouse", nil)},
	{name = "types and names", run = function()
		return Pad3.type(), Pad3.name(), Keyboard.type(), Tablet.type(), TouchPanel.type()
	 end,
	 expect = {"ps4_pad", "PS4 Pad 2", "dummy_keyboard", "dummy_pad", "generic_touch_panel"}},
	{name = "dead zone constants in general tables only", run = function()
		return Pad1.CIRCULAR, Pad1.INDEPENDENT, Pad1.RAW, Mouse.RAW, TouchPanel.RAW
	 end,
	 expect = values(0, 1, 2, 2, nil)},

	-- Buttons.
	{name = "nothing pressed gives no index", run = function() return Pad1.any_pressed() end, expect = values()},
	{name = "a press is seen in one frame only", frames = {
		function() vp_state(1, CROSS, 127, 128, 0) end,
		function()
			pressed_then = {Pad1.pressed(6), Pad1.any_pressed(), Pad1.button(6)}
			vp_state(1, 0, 127, 128, 0)
		end,
		function()
			local held = Pad1.pressed(6)
			return pressed_then[1], pressed_then[2], pressed_then[3], held, Pad1.released(6), Pad1.any_released()
		end},
	 expect = {true, 6, 1, false, true, 6}},
	{name = "thresholds are clamped", run = function()
		local seen = {}
		for _, t in ipairs({2, -1, 0.25}) do
			Pad2.set_down_threshold(t)
			seen[#seen + 1] = Pad2.down_threshold()
		end
		return unpack(seen)
	 end,
	 expect = {1, 0, 0.25}},
	{name = "a threshold that is no finite number", run = function() Pad2.set_down_threshold(0 / 0) end,
	 error = "finite number expected, got nan"},
	{name = "button names and indices", run = function()
		return Pad1.num_buttons(), Pad1.button_name(6), Pad1.button_index("r2"), Pad1.button_index("nope"),
			Pad1.button_locale_name(0), Mouse.button_index("wheel_down"), Keyboard.button_index("touroku")
	 end,
	 expect = values(16, "cross", 15, nil, "", 9, 161)},
	{name = "a button index past the end", run = function() return Pad1.button_name(16) end,
	 error = "button index out of range"},
	{name = "a negative button index", run = function() return Pad1.button_locale_name(-1) end,
	 error = "button index out of range"},
	{name = "pressed past the end", run = function() return Pad1.pressed(16) end,
	 error = "button index out of range"},
	{name = "button values past the end", run = function() return Mouse.button(10) end,
	 error = "button index out of range"},
	{name = "the touch panel has no buttons", run = function() return TouchPanel.released(0) end,
	 error = "button index out of range"},

	-- Axes.
	{name = "axis names and indices", run = function()
		return Pad1.num_axes(), Pad1.axis_name(9), Pad1.axis_index("touch_2"), Pad1.axis_index("touch_3")
	 end,
	 expect = values(10, "touch_2", 9, nil)},
	{name = "an axis index past the end", run = function() return Pad1.axis_name(10) end,
	 error = "axis index out of range"},
	{name = "axis values past the end", run = function() return Pad1.axis(-1) end,
	 error = "axis index out of range"},
	{name = "the touch panel has no axes", run = function() return TouchPanel.axis(0) end,
	 error = "axis index out of range"},
	{name = "an axis through its own, a raw or a given dead zone", frames = {
		function() vp_state(1, 0, 153, 128, 0) end,
		function()
			-- x = (153 - 127) / 128 = 0.203125; the stored zone is the platform's 13/128.
			local own = Pad1.axis(1)
			local raw = Pad1.axis(1, Pad1.RAW)
			local wide = Pad1.axis(1, Pad1.CIRCULAR, 0.2)
			local mode, size = Pad1.dead_zone(1)
			return Vector3.x(own), Vector3.x(raw), Vector3.x(wide), mode, size
		end},
	 expect = {f(f(0.203125 - f(13 / 128)) / f(1 - f(13 / 128))), 0.203125,
	           f(f(0.203125 - f(0.2)) / f(1 - f(0.2))), 0, 0.1015625}},
	{name = "a dead zone of no mode", run = function() Pad1.set_dead_zone(1, 3, 0.3) end,
	 error = "integer from 0 to 2 expected, got 3"},
	{name = "a dead zone of no size", run = function() Pad1.set_dead_zone(1, Pad1.CIRCULAR, 0 / 0) end,
	 error = "non-negative finite number expected, got nan"},
	{name = "an axis through a negative dead zone", run = function() return Pad1.axis(1, Pad1.CIRCULAR, -0.2) end,
	 error = "non-negative finite number expected, got -0.2"},
	{name = "a dead zone game code sets survives a new binding", frames = {
		function()
			Pad1.set_dead_zone(1, Pad1.INDEPENDENT, 0.3)
			vp_dead_zones(1, 26, 26)
			vp_logout(1)
		end,
		function() vp_login(1) end,
		function()
			local m1, s1 = Pad1.dead_zone(1)
			local m2, s2 = Pad1.dead_zone(2)
			return Pad1.user_id(), m1, s1, m2, s2
		end},
	 expect = {1, 1, 0.3, 0, 0.203125}},

	-- Rumble.
	{name = "motor names and indices", run = function()
		return Pad1.num_rumble_motors(), Pad1.rumble_motor_name(1), Pad1.rumble_motor_index("small"),
			Pad1.rumble_motor_index("medium"), Tablet.num_rumble_motors()
	 end,
	 expect = values(2, "large", 0, nil, 0)},
	{name = "a motor index past the end", run = function() return Pad1.rumble_motor_name(2) end,
	 error = "rumble_motor index out of range"},
	{name = "a rumble on a motor that is not there", run = function() Tablet.set_rumble(0, 1) end,
	 error = "rumble_motor index out of range"},
	{name = "an effect on a motor that is not there", run = function() Pad1.rumble_effect(2, {}) end,
	 error = "rumble_motor index out of range"},
	{name = "effect parameters must be a table", run = function() Pad1.rumble_effect(0, 5) end,
	 error = "table expected"},
	{name = "a period sets the frequency", frames = {
		function()
			first = Pad1.rumble_effect(1, {sustain = 5})
			second = Pad1.rumble_effect(0, {period = 0.5, attack = 0.1, sustain = 1, release = 0.2})
		end,
		function()
			-- Age 0.05: half the attack, times 0.5 + sin(2pi (0.05 * 2 - 0.25)) / 2.
			local large, small = vp_vibration(1)
			local playing = {Pad1.is_rumble_effect_playing(0, second), Pad1.is_rumble_effect_playing(1, second)}
			Pad1.stop_all_rumble_effects(0)
			Pad1.stop_rumble_effect(1, first)
			Pad1.stop_rumble_effect(1, 12345)
			return second - first, small, large, playing[1], playing[2], Pad1.is_rumble_effect_playing(1, first)
		end},
	 expect = {1, 12, 255, true, false, false}},
	{name = "fields that are not numbers keep their defaults", run = function()
		local id = Pad1.rumble_effect(0, {attack = 0.1, sustain = "long", attack_level = "loud"})
		Pad1.stop_all_rumble_effects(0)
		return type(id)
	 end,
	 expect = {"number"}},
	{name = "a period of 0 is no frequency", run = function() Pad1.rumble_effect(0, {period = 0}) end,
	 error = "Rumble effect field 'period' is 0"},
	{name = "an effect field that is no finite number", run = function() Pad1.rumble_effect(0, {decay = 1 / 0}) end,
	 error = "Field 'decay': finite number expected, got inf"},
	{name = "a rumble that is no finite number", run = function() Pad1.set_rumble(1, 0 / 0) end,
	 error = "finite number expected, got nan"},
	{name = "half a motor is byte 128; pause and the switch silence it", frames = {
		function() Pad1.set_rumble(1, 0.5) end,
		function()
			local large = vp_vibration(1)
			Pad1.set_rumble_paused(true)
			local paused = vp_vibration(1)
			seen_then = {large, paused, Pad1.is_rumble_paused()}
			Pad1.set_rumble_paused(false)
			Pad1.set_rumble_enabled(false)
		end,
		function()
			local off = vp_vibration(1)
			Pad1.set_rumble_enabled(true)
			Pad1.set_rumble(1, 0)
			return seen_then[1], seen_then[2], seen_then[3], off, Pad1.is_rumble_paused()
		end},
	 expect = {128, 0, true, 0, false}},
	{name = "rumble flags must be booleans", run = function() Pad1.set_rumble_enabled(1) end,
	 error = "boolean expected"},

	-- The light bar and users.
	{name = "light bar colours", run = function()
		local seen = {}
		for _, c in ipairs({{255, 0x12, 0x34, 0x56}, {0, 256 + 0x12, -1, 0x1FF}, {0, 0, 1e20, -1e20},
		                    {0, 18.9, 52.2, -0.5}}) do
			Pad1.set_light_bar_color(Quaternion.from_elements(c[1], c[2], c[3], c[4]))
			seen[#seen + 1] = string.format("%02x%02x%02x", vp_light_bar(1))
		end
		return unpack(seen)
	 end,
	 expect = {"123456", "12ffff", "000000", "123400"}},
	{name = "a light bar colour that is no finite number", run = function()
		Pad1.set_light_bar_color(Quaternion.from_elements(0, 0 / 0, 0, 0))
	 end,
	 error = "finite Quaternion expected, got (0, nan, 0, 0)"},
	{name = "a light bar without a user", run = function()
		Pad2.set_light_bar_color(Quaternion.from_elements(0, 1, 2, 3))
		return Pad2.user_id()
	 end,
	 expect = values()},
	{name = "the light bar wants a quaternion", run = function() Pad1.set_light_bar_color(Vector3(1, 2, 3)) end,
	 error = "Quaternion expected"},
	{name = "connection edges", frames = {
		function() vp_login(2) end,
		function() connected_then = {Pad2.connected(), Pad2.active(), Pad2.user_id()} vp_logout(2) end,
		function()
			return connected_then[1], connected_then[2], connected_then[3], Pad2.disconnected(), Pad2.active()
		end},
	 expect = {true, true, 2, true, false}},

	-- The keyboard.
	{name = "no keystrokes on the console", run = function()
		local k = Keyboard.keystrokes()
		return type(k), #k
	 end,
	 expect = {"table", 0}},
	{name = "keyboard constants", run = function()
		local t = {}
		for _, n in ipairs({"LEFT", "RIGHT", "UP", "DOWN", "INSERT", "HOME", "END", "BACKSPACE", "TAB", "PAGE_UP",
		                    "PAGE_DOWN", "ENTER", "F1", "F12", "DELETE", "ESCAPE"}) do
			t[#t + 1] = Keyboard[n]
		end
		return unpack(t)
	 end,
	 expect = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 25, 26, 27}},

	-- The touch panel.
	{name = "no contacts on the console", run = function()
		return TouchPanel.num_contacts(), select("#", TouchPanel.contacts()), TouchPanel.has_contact(0),
			TouchPanel.has_contact(63), TouchPanel.active()
	 end,
	 expect = {0, 0, false, false, false}},
	{name = "a contact that is not there", run = function() return TouchPanel.location(0) end,
	 error = "unknown contact id 0"},
	{name = "a contact that is not there, by flag", run = function() return TouchPanel1.is_primary(5) end,
	 error = "unknown contact id 5"},
	{name = "a contact slot past the panel", run = function() return TouchPanel.has_contact(64) end,
	 error = "Contact slot 64 is not a slot of the panel: they are 0 to 63"},
	{name = "a negative contact slot", run = function() return TouchPanel.edge(-1) end,
	 error = "Contact slot -1 is not a slot of the panel: they are 0 to 63"},
	{name = "panel resolutions", run = function()
		return TouchPanel.resolution(), TouchPanel.accelerator_resolution()
	 end,
	 expect = {V(1, 1, 0), V(1, 1, 1)}},
	{name = "the touch table has no general extras", run = function()
		return TouchPanel.set_dead_zone, TouchPanel.rumble_effect, TouchPanel.button_locale_name,
			TouchPanel.down_threshold
	 end,
	 expect = values(nil, nil, nil, nil)},
}
