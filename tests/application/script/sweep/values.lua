-- The values the sweep passes: hostile ones (numbers past 32 bits, denormals,
-- broken UTF-8, released and stale objects among them), which every function
-- must refuse with a Lua error or take without harm, and plausible ones,
-- among which the
-- sweep looks for an argument that gets a call past one position and on to
-- the next. Temporary math values last until the engine's next call into
-- Lua, so the pool is made anew for every function.

local values = {}

local BIG = string.rep("x", 1024 * 1024)

-- A table whose every metamethod raises or answers nonsense: a function that
-- reads a table it was handed must survive it.
local function hostile_table()
	local meta = {}
	local function raise() error("hostile metamethod") end
	for _, name in ipairs({"__index", "__newindex", "__len", "__eq", "__lt", "__le", "__concat", "__call", "__unm",
		"__add", "__sub", "__mul", "__div", "__mod", "__pow"}) do
		meta[name] = raise
	end
	meta.__tostring = function() return {} end
	meta.__metatable = "hostile"
	return setmetatable({1, 2, 3, x = 1, name = "x"}, meta)
end

local function add(pool, label, value, plausible)
	pool[#pool + 1] = {label = label, value = value, plausible = plausible}
end

-- Every value once, in a fixed order: the plausible ones (objects of the
-- module's own kind first, so that argument 1 of its functions is found at
-- once), then the hostile ones. `fixture` names the world's objects.
function values.pool(fixture, module)
	local pool = {}
	local own, others = {}, {}
	for _, object in ipairs(fixture.objects) do
		if object.kind == module then
			own[#own + 1] = object
		else
			others[#others + 1] = object
		end
	end
	for _, object in ipairs(own) do add(pool, object.label, object.value, true) end

	add(pool, "1", 1, true)
	add(pool, "0", 0, true)
	add(pool, "2", 2, true)
	add(pool, "0.5", 0.5, true)
	add(pool, "true", true, true)
	add(pool, "false", false, true)
	for _, name in ipairs(fixture.names) do add(pool, string.format("%q", name), name, true) end
	add(pool, "Vector3(1, 2, 3)", Vector3(1, 2, 3), true)
	add(pool, "Vector3(0, 0, 1)", Vector3(0, 0, 1), true)
	add(pool, "Quaternion.identity()", Quaternion.identity(), true)
	add(pool, "Matrix4x4.identity()", Matrix4x4.identity(), true)
	add(pool, "Vector3Box(1, 2, 3)", Vector3Box(Vector3(1, 2, 3)), true)
	add(pool, "{}", {}, true)
	add(pool, "{1, 2, 3}", {1, 2, 3}, true)
	for _, t in ipairs(fixture.tables) do add(pool, t.label, t.value, true) end
	add(pool, "function", function() end, true)
	for _, object in ipairs(others) do add(pool, object.label, object.value, true) end

	add(pool, "nil", nil, false)
	add(pool, "0/0", 0 / 0, false)
	add(pool, "math.huge", math.huge, false)
	add(pool, "-math.huge", -math.huge, false)
	add(pool, "-1", -1, false)
	add(pool, "1e30", 1e30, false)
	add(pool, "-1e30", -1e30, false)
	add(pool, "2^31", 2 ^ 31, false)
	add(pool, "2^32", 2 ^ 32, false)
	add(pool, "2^63", 2 ^ 63, false)
	add(pool, "-2^63", -2 ^ 63, false)
	-- Denormals: the smallest double, and one that is a denormal float once narrowed.
	add(pool, "4.9e-324", 4.9e-324, false)
	add(pool, "1e-40", 1e-40, false)
	add(pool, "4242 (an id never made)", 4242, false)
	add(pool, "'x'", "x", false)
	add(pool, "''", "", false)
	add(pool, "a 1 MB string", BIG, false)
	-- Broken UTF-8: bytes that start no character, a sequence cut short, an
	-- overlong form and a code point past U+10FFFF.
	add(pool, "'\\255\\254' (broken UTF-8)", "\255\254", false)
	add(pool, "'ab\\195' (a cut UTF-8 sequence)", "ab\195", false)
	add(pool, "'\\192\\128' (an overlong UTF-8 form)", "\192\128", false)
	add(pool, "'\\244\\144\\128\\128' (past U+10FFFF)", "\244\144\128\128", false)
	add(pool, "a table with a hostile metatable", hostile_table(), false)
	add(pool, "Vector3(0/0, 0, 0)", Vector3(0 / 0, 0, 0), false)
	add(pool, "Vector3(math.huge, 0, 0)", Vector3(math.huge, 0, 0), false)
	add(pool, "Vector3(1e30, 1e30, 1e30)", Vector3(1e30, 1e30, 1e30), false)
	add(pool, "Vector3(0, 0, 0)", Vector3(0, 0, 0), false)
	add(pool, "Vector3(1e-40, 1e-40, 1e-40)", Vector3(1e-40, 1e-40, 1e-40), false)
	add(pool, "Quaternion(0/0)", Quaternion.from_elements(0 / 0, 0, 0, 1), false)
	add(pool, "Quaternion(0, 0, 0, 0)", Quaternion.from_elements(0, 0, 0, 0), false)
	add(pool, "Matrix4x4(0/0)", Matrix4x4.from_translation(Vector3(0 / 0, 0, 0)), false)
	add(pool, "a stale Vector3", fixture.stale_vector3, false)
	for _, object in ipairs(fixture.released) do add(pool, object.label, object.value, false) end
	return pool
end

return values
