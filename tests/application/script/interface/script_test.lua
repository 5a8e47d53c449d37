-- Script and the global tostring: the module's edge cases.

local kept

local function header(size, kind, version)
	local function word(u)
		return string.char(u % 256, math.floor(u / 256) % 256, math.floor(u / 65536) % 256, math.floor(u / 16777216) % 256)
	end
	return word(size) .. word(kind) .. word(version) .. word(0)
end
-- A record of one boolean (tag 4, value 1) with a header announcing `size` bytes.
local function bool_record(size, kind, version)
	return header(size, kind or 0, version or 1) .. "\4\0\0\0\1\0\0\0"
end

return {
	-- Counts of temporaries.
	{name = "temp_count", run = function()
		Vector3.zero()
		Vector3.zero()
		Matrix4x4.zero()
		return Script.temp_count()
	 end,
	 expect = {2, 0, 1}},
	{name = "restored counts hand entries back", run = function()
		local v, q, m = Script.temp_count()
		local first = Vector3(1, 2, 3)
		Vector3(4, 5, 6)
		Quaternion.identity()
		Script.set_temp_count(v, q, m)
		local again = Vector3(7, 8, 9)
		return first == again, Script.temp_count()
	 end,
	 expect = {true, 1, 0, 0}},
	{name = "a value whose entry was handed back is stale", run = function()
		local v, q, m = Script.temp_count()
		local before = Vector3(1, 1, 1)
		local v2 = Script.temp_count()
		local dropped = Vector3(1, 2, 3)
		local rotation = Quaternion.identity()
		Script.set_temp_count(v2, q, m)
		return Script.type_name(dropped), tostring(dropped), Script.type_name(rotation), before, pcall(Vector3.x, dropped)
	 end,
	 expect = {"Stale Vector3", "[Stale Vector3]", "Stale Quaternion", V(1, 1, 1), false,
	           "bad argument #1 to '?' (Vector3 expected, got Stale Vector3)"}},
	{name = "counts beyond the live limit are refused and change nothing", run = function()
		Vector3.zero()
		local ok, message = pcall(Script.set_temp_count, 0, 0, 50001)
		local negative = pcall(Script.set_temp_count, -1, 0, 0)
		return ok, message, negative, Script.temp_count()
	 end,
	 expect = {false, "Temporary count 50001 out of range [0, 50000]", false, 1, 0, 0}},
	{name = "a refused temporary is not counted", run = function()
		for i = 1, 49999 do Vector3.zero() end
		pcall(Vector3.zero)
		pcall(Vector3.zero)
		return Script.temp_count()
	 end,
	 expect = {49999, 0, 0}},
	{name = "a count of the limit leaves no room", run = function()
		Script.set_temp_count(50000, 0, 0)
		return Vector3.zero()
	 end,
	 error = "Too many temp Vector3"},
	{name = "counts are integers", run = function() Script.set_temp_count(1, "two", 3) end, error = "number expected"},

	-- Type names.
	{name = "type names", run = function()
		local t = Script.type_name
		return t(1), t(nil), t("s"), t({}), t(print), t(Vector3.zero()), t(Quaternion.identity()), t(Matrix4x4.zero()),
		       t(Vector3Box()), t(QuaternionBox()), t(Matrix4x4Box()), t(test_null()), t(test_unit()), t(test_entity()),
		       t(test_package(false)), t(coroutine.create(print))
	 end,
	 expect = {"number", "nil", "string", "table", "function", "Vector3", "Quaternion", "Matrix4x4", "Vector3Box",
	           "QuaternionBox", "Matrix4x4Box", "nullptr", "Unit", "Entity", "TestPackage", "thread"}},
	{name = "stale type names", frames = {
		function() kept = {Vector3.zero(), Quaternion.identity(), Matrix4x4.zero()} end,
		function() return Script.type_name(kept[1]), Script.type_name(kept[2]), Script.type_name(kept[3]) end},
	 expect = {"Stale Vector3", "Stale Quaternion", "Stale Matrix4x4"}},

	-- The call stack.
	{name = "callstack names the levels and their locals", run = function()
		local marker_local = 5
		local text = Script.callstack()
		-- A level counts only as the one argument.
		return string.find(text, "marker_local", 1, true) ~= nil, Script.callstack(1) ~= Script.callstack(0),
		       Script.callstack("x", 2) == Script.callstack(0), Script.callstack(1, 2) == Script.callstack(0)
	 end,
	 expect = {true, true, true, true}},

	-- Collector pacing.
	{name = "configure_garbage_collection", run = function()
		Script.configure_garbage_collection(Script.ACCEPTABLE_GARBAGE, 0.25, Script.MAXIMUM_GARBAGE, 0.75,
		                                    Script.FORCE_FULL_COLLECT_GARBAGE_LEVEL, 2, Script.MINIMUM_COLLECT_TIME_MS, 1,
		                                    Script.MAXIMUM_COLLECT_TIME_MS, 20, Script.ACCEPTABLE_GARBAGE)
		return gc_settings()
	 end,
	 expect = {0.25, 0.75, 2, 1, 20}},
	{name = "an unknown flag changes nothing, not even the flags before it", run = function()
		local ok, message = pcall(Script.configure_garbage_collection, 0, 0.5, 5, 1)
		return ok, message, gc_settings()
	 end,
	 expect = {false, "Unknown flag 5", 0.25, 0.75, 2, 1, 20}},
	{name = "a share or time that is no finite number or negative changes nothing", run = function()
		local nan_ok = pcall(Script.configure_garbage_collection, 0, 0.5, 1, 0 / 0)
		local negative_ok = pcall(Script.configure_garbage_collection, 4, -1)
		return nan_ok, negative_ok, gc_settings()
	 end,
	 expect = {false, false, 0.25, 0.75, 2, 1, 20}},
	{name = "the flag numbers", run = function()
		return Script.ACCEPTABLE_GARBAGE, Script.MAXIMUM_GARBAGE, Script.FORCE_FULL_COLLECT_GARBAGE_LEVEL,
		       Script.MINIMUM_COLLECT_TIME_MS, Script.MAXIMUM_COLLECT_TIME_MS
	 end,
	 expect = {0, 1, 2, 3, 4}},

	-- Loading scripts.
	{name = "load compiles without running", run = function()
		local fn = Script.load("scripts/good")
		return type(fn), ran_good, fn(), ran_good
	 end,
	 expect = values("function", nil, 42, true)},
	{name = "load returns a compile error", run = function()
		local fn, message = Script.load("scripts/broken")
		return fn, string.find(message, "scripts/broken.lua:1:", 1, true) == 1
	 end,
	 expect = values(nil, true)},
	{name = "load refuses bytecode that needs the FFI", run = function() return Script.load("scripts/ffi") end,
	 expect = values(nil, "@scripts/ffi.lua: Bytecode that needs the FFI is refused")},
	{name = "load takes the base game's bytecode", run = function() return Script.load("scripts/bytecode")() end,
	 expect = {7}},
	{name = "load of a missing resource", run = function() return Script.load("scripts/missing") end,
	 error = "Resource not found: scripts/missing.lua"},
	{name = "load of a name that leaves the data", run = function() return Script.load("../scripts/outside") end,
	 error = "Resource not found: ../scripts/outside.lua"},

	-- Serialized values.
	{name = "serialize and deserialize", run = function()
		local data = Script.serialize({1, "two", flag = true, nested = {x = 0.5}, v = Vector3(1, 2, 3),
		                               box = Vector3Box(4, 5, 6), m = Matrix4x4Box()})
		local back = Script.deserialize(data)
		return type(data), Script.can_deserialize(data), back[1], back[2], back.flag, back.nested.x, back.v,
		       Vector3Box.unbox(back.box), Matrix4x4Box.unbox(back.m)
	 end,
	 expect = {"string", true, 1, "two", true, 0.5, V(1, 2, 3), V(4, 5, 6),
	           M{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}},
	{name = "serialize takes the last argument", run = function() return Script.deserialize(Script.serialize(1, "last")) end,
	 expect = {"last"}},
	{name = "serialize wants a value", run = function() return Script.serialize() end, error = "value expected"},
	{name = "serialize refuses functions", run = function() return Script.serialize(print) end,
	 error = "Unsupported type serialized"},
	{name = "a record and its header", run = function()
		return Script.deserialize(bool_record(8)), Script.deserialize(bool_record(8) .. "trailing"),
		       Script.can_deserialize(bool_record(8)), Script.can_deserialize(string.rep("\0", 16)),
		       Script.can_deserialize(bool_record(8, 1)), Script.can_deserialize(bool_record(8, 0, 2)),
		       Script.can_deserialize(bool_record(9)), Script.can_deserialize(bool_record(4294967295)), Script.can_deserialize("")
	 end,
	 expect = {true, true, true, false, false, false, false, false, false}},
	{name = "sixteen bytes", run = function() return Script.deserialize(string.rep("\0", 16)) end,
	 error = "Bad serialized data"},
	{name = "a bad type", run = function() return Script.deserialize(bool_record(8, 1)) end,
	 error = "Bad type for serialized data"},
	{name = "a bad version", run = function() return Script.deserialize(bool_record(8, 0, 2)) end,
	 error = "Bad version for serialized data"},
	{name = "a size beyond the record", run = function() return Script.deserialize(bool_record(9)) end,
	 error = "Bad serialized data"},
	{name = "a size that wraps", run = function() return Script.deserialize(bool_record(4294967290)) end,
	 error = "Bad serialized data"},
	{name = "deserialize wants a string", run = function() return Script.deserialize({}) end, error = "string expected"},

	-- tostring.
	{name = "numbers", run = function() return tostring(1 / 3), tostring(3), tostring(0.1), tostring(-0.5), tostring(1e300) end,
	 expect = {"0.33333333333333331", "3", "0.10000000000000001", "-0.5", "1.0000000000000001e+300"}},
	{name = "plain values", run = function() return tostring("text"), tostring(true), tostring(false), tostring(nil) end,
	 expect = {"text", "true", "false", "nil"}},
	{name = "__tostring", run = function()
		local good = setmetatable({}, {__tostring = function() return "made" end})
		local number = setmetatable({}, {__tostring = function() return 5 end})
		local failing = setmetatable({}, {__tostring = function() error("boom", 0) end})
		local not_a_function = setmetatable({}, {__tostring = "no"})
		return tostring(good), tostring(number), tostring(failing), string.match(tostring(not_a_function), "^table: ") ~= nil
	 end,
	 expect = {"made", "Lua __tostring meta method did not return a string", "Lua __tostring meta method error: boom", true}},
	{name = "an error in __tostring does not reach the error callback", run = function()
		local failing = setmetatable({}, {__tostring = function() error("silent") end})
		return string.find(tostring(failing), "silent", 1, true) ~= nil, errors_seen()
	 end,
	 expect = {true, 0}},
	{name = "tables", run = function()
		local t = {}
		return tostring(t) == string.format("table: %p", t) or string.match(tostring(t), "^table: 0x%x+$") ~= nil
	 end,
	 expect = {true}},
	{name = "math values", run = function()
		return tostring(Vector3(1, 2.5, -3)), tostring(Quaternion.from_elements(0, 0, 0, 1)),
		       tostring(Matrix4x4.identity())
	 end,
	 expect = {"Vector3(1, 2.5, -3)", "Quaternion(0, 0, 0, 1)",
	           "Matrix4x4(\n    1, 0, 0, 0,\n    0, 1, 0, 0,\n    0, 0, 1, 0,\n    0, 0, 0, 1\n)"}},
	{name = "boxes", run = function() return tostring(Vector3Box(1, 2, 3)), tostring(QuaternionBox()) end,
	 expect = {"Vector3Box(1, 2, 3)", "QuaternionBox(0, 0, 0, 1)"}},
	{name = "a stale temporary", frames = {function() kept = Vector3(1, 2, 3) end, function() return tostring(kept) end},
	 expect = {"[Stale Vector3]"}},
	{name = "engine handles", run = function()
		return tostring(test_unit()), tostring(test_entity()), tostring(print), tostring(test_null()),
		       tostring(test_package(false)), tostring(test_package(true)), string.sub(tostring(coroutine.create(print)), 1, 8)
	 end,
	 expect = {"[Unit (deleted)]", "[Entity 7:2 (deleted)]", "[function]", "[nullptr (deleted)]", "[TestPackage]",
	           "[TestPackage (deleted)]", "[thread]"}},
	{name = "tostring wants a value", run = function() return tostring() end, error = "value expected"},
	{name = "print uses it", run = function() print(Vector3(1, 2, 3), 0.1) return last_print() end,
	 expect = {"Vector3(1, 2, 3)\t0.10000000000000001"}},
}
