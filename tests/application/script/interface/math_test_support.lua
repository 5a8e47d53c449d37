-- The runner shared by the Lua tests of the math and Script modules.
--
-- A test file returns a list of cases. A case has a `name` and either `run`, a
-- function, or `frames`, a list of functions each run in its own top-level call
-- (so the temporaries of one frame are stale in the next). The values the last
-- function returns are checked against `expect`, a list of expected values, or
-- its error message against `error`, a text it must contain.
--
-- Expected values: a number is compared with the result as a 32-bit float, bit
-- for bit (`ulps` on the case allows that many units in the last place, for
-- results of sinf, cosf, acosf and atan2f); V(x, y, z), Q(x, y, z, w) and
-- M{16 numbers} want a live temporary of that kind with those components;
-- bits(u) is the float of that bit pattern, NAN any NaN; booleans, strings and
-- nil compare with ==.

local cases
local failures = {}

local Expected = {}

function V(x, y, z) return setmetatable({kind = "Vector3", x, y, z}, Expected) end
function Q(x, y, z, w) return setmetatable({kind = "Quaternion", x, y, z, w}, Expected) end
function M(elements) return setmetatable({kind = "Matrix4x4", unpack(elements)}, Expected) end
function bits(u) return f32_from_bits(u) end
NAN = setmetatable({kind = "NaN"}, Expected)

-- The float of each operation, as single-precision arithmetic gives it: exact
-- for +, -, *, / and sqrt, since a double holds every such result of two floats
-- closely enough to round it once more correctly.
function f(x) return f32(x) end

local function describe(v)
	if getmetatable(v) == Expected then
		if v.kind == "NaN" then return "NaN" end
		local parts = {}
		for i = 1, #v do parts[i] = string.format("%.9g", v[i]) end
		return v.kind .. "(" .. table.concat(parts, ", ") .. ")"
	end
	if type(v) == "number" then return string.format("%.9g [%08x]", v, f32_bits(v)) end
	local t = Script.type_name(v)
	if t == "Vector3" or t == "Quaternion" or t == "Matrix4x4" then
		local parts = {}
		local elements = {_G[t].to_elements(v)}
		for i = 1, #elements do parts[i] = string.format("%.9g", elements[i]) end
		return t .. "(" .. table.concat(parts, ", ") .. ")"
	end
	return tostring(v) .. " (" .. t .. ")"
end

local function same_float(actual, expected, ulps)
	if type(actual) ~= "number" then return false end
	if getmetatable(expected) == Expected and expected.kind == "NaN" then return actual ~= actual end
	local a, e = f32_bits(actual), f32_bits(expected)
	if a == e then return true end
	-- Neighbouring floats of one sign have neighbouring bit patterns.
	local sign = 0x80000000
	if (a >= sign) ~= (e >= sign) then return false end
	return math.abs(a - e) <= (ulps or 0)
end

-- The components of a Matrix4x4 temporary, all sixteen.
local function matrix_elements(m)
	local out = {}
	for r = 1, 4 do
		for c = 1, 4 do out[#out + 1] = Matrix4x4.element(m, r, c) end
	end
	return out
end

local function same(actual, expected, ulps)
	if getmetatable(expected) == Expected and expected.kind ~= "NaN" then
		if Script.type_name(actual) ~= expected.kind then return false end
		local elements
		if expected.kind == "Matrix4x4" then
			elements = matrix_elements(actual)
		else
			elements = {_G[expected.kind].to_elements(actual)}
		end
		if #elements ~= #expected then return false end
		for i = 1, #expected do
			if not same_float(elements[i], expected[i], ulps) then return false end
		end
		return true
	end
	if type(expected) == "number" or getmetatable(expected) == Expected then
		return same_float(actual, expected, ulps)
	end
	return actual == expected
end

local function fail(c, text) failures[#failures + 1] = c.name .. ": " .. text end

local function check(c, ok, ...)
	if not ok then
		local message = tostring((...))
		if not c.error then
			fail(c, "raised " .. message)
		elseif not string.find(message, c.error, 1, true) then
			fail(c, "raised " .. message .. ", expected an error with " .. c.error)
		end
		return
	end
	if c.error then
		fail(c, "raised nothing, expected an error with " .. c.error)
		return
	end
	local n = select("#", ...)
	local actual = {...}
	local expect = c.expect or {}
	local count = expect.n or #expect
	if n ~= count then
		fail(c, string.format("%d results, expected %d", n, count))
		return
	end
	for i = 1, count do
		if not same(actual[i], expect[i], c.ulps) then
			fail(c, string.format("result %d is %s, expected %s", i, describe(actual[i]), describe(expect[i])))
		end
	end
end

function load_cases(list)
	cases = list
	return #cases
end

function frame_count(i) return cases[i].frames and #cases[i].frames or 1 end

function run_frame(i, frame)
	local c = cases[i]
	local fn = c.frames and c.frames[frame] or c.run
	if frame < frame_count(i) then
		local ok, message = pcall(fn)
		if not ok then fail(c, "frame " .. frame .. " raised " .. tostring(message)) end
		return
	end
	check(c, pcall(fn))
end

function failure_report() return table.concat(failures, "\n") end

-- A list of expected values that may hold nil.
function values(...) return {n = select("#", ...), ...} end
