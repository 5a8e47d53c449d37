-- Vector3 and the operators of light userdata: the module's edge cases.

local NEG0 = bits(0x80000000)
local FLT_MAX = bits(0x7F7FFFFF)

local function v123() return Vector3(1, 2, 3) end

-- The errors of the argument checks.
local VECTOR3 = "Vector3 expected"
local NUMBER = "number expected"
local NOT_LIGHT = "expected, got number"

local kept

return {
	-- Operators.
	{name = "add", run = function() return Vector3(1, 2, 3) + Vector3(4, 5, 6) end, expect = {V(5, 7, 9)}},
	{name = "number times vector", run = function() return 2 * v123() end, expect = {V(2, 4, 6)}},
	{name = "vector times number", run = function() return v123() * 2 end, expect = {V(2, 4, 6)}},
	{name = "vector over number", run = function() return Vector3(2, 4, 6) / 2 end, expect = {V(1, 2, 3)}},
	{name = "subtract", run = function() return Vector3(1, 2, 3) - Vector3(4, 6, 8) end, expect = {V(-3, -4, -5)}},
	{name = "unary minus flips each sign", run = function() return -Vector3(1, 0, -3) end, expect = {V(-1, NEG0, 3)}},
	{name = "vector times vector", run = function() return v123() * v123() end, error = NUMBER},
	{name = "number over vector", run = function() return 2 / v123() end, error = NOT_LIGHT},
	{name = "number plus vector", run = function() return 1 + v123() end, error = NOT_LIGHT},
	{name = "number minus vector", run = function() return 1 - v123() end, error = NOT_LIGHT},
	{name = "quaternion times quaternion", run = function() return Quaternion.identity() * Quaternion.identity() end,
	 error = VECTOR3},
	{name = "matrix plus matrix", run = function() return Matrix4x4.identity() + Matrix4x4.identity() end,
	 error = VECTOR3},
	{name = "unit plus vector", run = function() return test_unit() + v123() end, error = VECTOR3},
	{name = "entity component", run = function() return test_entity().x end, error = VECTOR3},
	{name = "null times number", run = function() return test_null() * 2 end, error = VECTOR3},

	-- Keys.
	{name = "keys that read x",
	 run = function() local v = v123() return v.x, v["x"], v.xylophone, v[1], v[1.9] end,
	 expect = {1, 1, 1, 1, 1}},
	{name = "keys that read y and z", run = function() local v = v123() return v.y, v[2], v.z, v[3] end,
	 expect = {2, 2, 3, 3}},
	{name = "keys that read nothing",
	 run = function() local v = v123() return v[4], v[0], v.w, v[true], v[""], v[-1] end,
	 expect = values(nil, nil, nil, nil, nil, nil)},
	{name = "an unknown key is not written and not read",
	 run = function() local v = v123() v.w = 5 v[4] = {} v[true] = "no" v.length = nil return v end,
	 expect = {V(1, 2, 3)}},
	{name = "keys that write",
	 run = function() local v = v123() v[2] = 7 v.zebra = 8 v.x = 0.5 return v end, expect = {V(0.5, 7, 8)}},
	{name = "a selected key wants a number", run = function() local v = v123() v.x = "a" end, error = NUMBER},

	-- Identity and contents.
	{name = "setters reach every variable of the temporary",
	 run = function() local a = v123() local b = a Vector3.set_x(b, 9) return Vector3.x(a) end, expect = {9}},
	{name = "== compares temporaries, equal compares contents",
	 run = function() local a, b = v123(), v123() return a == b, Vector3.equal(a, b), a == a end,
	 expect = {false, true, true}},
	{name = "equal: NaN never, -0 equals 0",
	 run = function()
		return Vector3.equal(Vector3(0 / 0, 1, 1), Vector3(0 / 0, 1, 1)), Vector3.equal(Vector3(-0, 0, 0), Vector3.zero())
	 end,
	 expect = {false, true}},

	-- Lifetime and the live limit.
	{name = "a temporary kept to the next frame is stale",
	 frames = {function() kept = {v = v123()} end, function() return Vector3.x(kept.v) end}, error = VECTOR3},
	{name = "the stale temporary names its type",
	 frames = {function() kept = v123() end, function() return Script.type_name(kept), tostring(kept) end},
	 expect = {"Stale Vector3", "[Stale Vector3]"}},
	{name = "49,999 temporaries, and the next is one too many",
	 run = function()
		for i = 1, 49999 do Vector3(i, 0, 0) end
		local ok, message = pcall(Vector3, 1, 2, 3)
		local again = pcall(Vector3.zero)
		return ok, string.find(message, "Too many temp Vector3", 1, true) ~= nil, again,
		       Quaternion.identity(), Matrix4x4.identity()
	 end,
	 expect = {false, true, false, Q(0, 0, 0, 1), M{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}},
	{name = "a refused temporary overwrites no live one",
	 run = function()
		local first = Vector3(7, 8, 9)
		for i = 2, 49999 do Vector3(i, 0, 0) end
		for i = 1, 60000 do pcall(Vector3, -1, -1, -1) end
		return first
	 end,
	 expect = {V(7, 8, 9)}},
	{name = "after the limit the next frame starts afresh",
	 frames = {function() for i = 1, 49999 do Vector3.zero() end pcall(Vector3.zero) end,
	           function() return Vector3(1, 1, 1) end},
	 expect = {V(1, 1, 1)}},

	-- Arithmetic, in the single-precision order given.
	{name = "divide divides each component",
	 run = function() return Vector3.divide(Vector3(5, 7, 10), 3) end, expect = {V(f(5 / 3), f(7 / 3), f(10 / 3))}},
	{name = "multiply", run = function() return Vector3.multiply(Vector3(1, 2, 3), 0.1) end,
	 expect = {V(f(f(0.1)), f(2 * f(0.1)), f(3 * f(0.1)))}},
	{name = "elementwise", run = function()
		return Vector3.multiply_elements(Vector3(1, 2, 3), Vector3(4, 5, 6)),
		       Vector3.divide_elements(Vector3(1, 2, 3), Vector3(3, 7, 0))
	 end,
	 expect = {V(4, 10, 18), V(f(1 / 3), f(2 / 7), 1 / 0)}},
	{name = "dot sums x, y, z in order",
	 run = function() return Vector3.dot(Vector3(1e8, 1, -1e8), Vector3(1, 1, 1)) end,
	 expect = {f(f(1e8 + 1) - f(1e8))}},
	{name = "cross", run = function() return Vector3.cross(Vector3(1, 2, 3), Vector3(4, 5, 6)) end,
	 expect = {V(-3, 6, -3)}},
	{name = "length", run = function() return Vector3.length(Vector3(0.1, 0.2, 0.3)) end,
	 expect = {f(math.sqrt(f(f(f(f(0.1) * f(0.1)) + f(f(0.2) * f(0.2))) + f(f(0.3) * f(0.3)))))}},
	{name = "distance and its square",
	 run = function()
		local a, b = Vector3(0.1, 0.2, 0.3), Vector3(0.7, -0.5, 2)
		return Vector3.distance(a, b), Vector3.distance_squared(a, b)
	 end,
	 expect = (function()
		local dx, dy, dz = f(f(0.1) - f(0.7)), f(f(0.2) + f(0.5)), f(f(0.3) - 2)
		local sq = f(f(f(dx * dx) + f(dy * dy)) + f(dz * dz))
		return {f(math.sqrt(sq)), sq}
	 end)()},
	{name = "normalize below 0.0001 is zero",
	 run = function() return Vector3.normalize(Vector3(0, 0, 0)), Vector3.normalize(Vector3(0.00005, 0, 0)) end,
	 expect = {V(0, 0, 0), V(0, 0, 0)}},
	{name = "normalize above 0.0001", run = function() return Vector3.normalize(Vector3(0.0002, 0, 0)) end,
	 expect = {V(1, 0, 0)}},
	{name = "normalize divides", run = function() return Vector3.normalize(Vector3(1, 1, 1)) end,
	 expect = (function() local l = f(math.sqrt(3)) return {V(f(1 / l), f(1 / l), f(1 / l))} end)()},
	{name = "normalize of a NaN length divides", run = function() return Vector3.normalize(Vector3(0 / 0, 1, 1)) end,
	 expect = {V(NAN, NAN, NAN)}},
	{name = "lerp is a times (1 - t) plus b times t",
	 run = function() return Vector3.lerp(Vector3(1, 3, 0.1), Vector3(7, 2, 7), 0.1) end,
	 expect = (function()
		local t = f(0.1)
		local u = f(1 - t)
		local function l(a, b) return f(f(f(a) * u) + f(f(b) * t)) end
		return {V(l(1, 7), l(3, 2), l(0.1, 7))}
	 end)()},
	{name = "lerp extrapolates and ends exactly on b",
	 run = function()
		local a, b = Vector3(1, 2, 3), Vector3(0.3, 0.7, 11)
		return Vector3.lerp(a, b, 2), Vector3.lerp(a, b, 1)
	 end,
	 expect = {V(f(-1 + f(0.3) * 2), f(-2 + f(0.7) * 2), 19), V(f(0.3), f(0.7), 11)}},
	{name = "min and max", run = function()
		local a, b = Vector3(1, 5, 0), Vector3(2, 3, 0)
		return Vector3.min(a, b), Vector3.max(a, b)
	 end,
	 expect = {V(1, 3, 0), V(2, 5, 0)}},
	{name = "min and max take b's component on NaN and on equality",
	 run = function()
		local nan = 0 / 0
		return Vector3.min(Vector3(nan, 1, 0), Vector3(2, nan, NEG0)), Vector3.max(Vector3(nan, 1, 0), Vector3(2, nan, NEG0))
	 end,
	 expect = {V(2, NAN, NEG0), V(2, NAN, NEG0)}},

	-- Constructors and components.
	{name = "named vectors", run = function()
		return Vector3.zero(), Vector3.right(), Vector3.forward(), Vector3.up(), Vector3.left(), Vector3.backward(),
		       Vector3.down(), Vector3.x_axis(), Vector3.y_axis(), Vector3.z_axis()
	 end,
	 expect = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(0, 0, 1), V(-1, 0, 0), V(0, -1, 0), V(0, 0, -1), V(1, 0, 0),
	           V(0, 1, 0), V(0, 0, 1)}},
	{name = "base", run = function()
		return Vector3.base(1), Vector3.base(2), Vector3.base(3), Vector3.base(0), Vector3.base(4), Vector3.base(-2147483648)
	 end,
	 expect = {V(1, 0, 0), V(0, 1, 0), V(0, 0, 1), V(0, 0, 0), V(0, 0, 0), V(0, 0, 0)}},
	{name = "components", run = function()
		local v = v123()
		return Vector3.x(v), Vector3.y(v), Vector3.z(v), Vector3.element(v, 1), Vector3.element(v, 3), Vector3.to_elements(v)
	 end,
	 expect = {1, 2, 3, 1, 3, 1, 2, 3}},
	{name = "constructor reads numbers", run = function() return Vector3("1", 2, 3) end, expect = {V(1, 2, 3)}},
	{name = "constructor wants numbers", run = function() return Vector3(1, nil, 3) end, error = NUMBER},
	{name = "element beyond the three components", run = function() return Vector3.element(v123(), 4) end,
	 error = "Vector3 index 4 out of range [1, 3]"},
	{name = "element before the first component", run = function() return Vector3.element(v123(), 0) end,
	 error = "Vector3 index 0 out of range [1, 3]"},
	{name = "element far beyond", run = function() return Vector3.element(v123(), 4294967297) end,
	 error = "Vector3 index 4294967297 out of range [1, 3]"},
	{name = "element at no number", run = function() return Vector3.element(v123(), 0 / 0) end,
	 error = "Vector3 index nan out of range [1, 3]"},
	{name = "set_element beyond the components changes nothing",
	 run = function()
		local v = v123()
		local ok = pcall(Vector3.set_element, v, 4, 9)
		local ok0 = pcall(Vector3.set_element, v, 0, 9)
		return ok, ok0, v
	 end,
	 expect = {false, false, V(1, 2, 3)}},
	{name = "setters", run = function()
		local v = v123()
		Vector3.set_element(v, 2, 20)
		Vector3.set_z(v, 30)
		Vector3.set_y(v, Vector3.y(v) + 1)
		local w = v123()
		Vector3.set_xyz(w, 4, 5, 6)
		return v, w
	 end,
	 expect = {V(1, 21, 30), V(4, 5, 6)}},
	{name = "set_element reads the number first",
	 run = function() Vector3.set_element(Quaternion.identity(), 1, "x") end, error = "bad argument #3"},
	{name = "set_x reads the number first", run = function() Vector3.set_x(nil, nil) end, error = "bad argument #2"},
	{name = "set_xyz writes x before it reads y",
	 run = function()
		local v = v123()
		local ok = pcall(Vector3.set_xyz, v, 9, "y", 9)
		return ok, v
	 end,
	 expect = {false, V(9, 2, 3)}},

	-- Frames.
	{name = "make_axes of y", run = function() return Vector3.make_axes(Vector3(0, 1, 0)) end,
	 expect = {V(-1, 0, 0), V(0, NEG0, 1)}},
	{name = "make_axes of z takes the second seed", run = function() return Vector3.make_axes(Vector3(0, 0, 1)) end,
	 expect = {V(0, 1, NEG0), V(-1, 0, 0)}},
	{name = "make_axes of a half z takes the second seed", run = function() return Vector3.make_axes(Vector3(0, 0, 0.5)) end,
	 expect = {V(0, 1, NEG0), V(-0.5, 0, 0)}},
	{name = "make_axes of zero", run = function() return Vector3.make_axes(Vector3(0, 0, 0)) end,
	 expect = {V(0, 0, 0), V(0, 0, 0)}},

	-- Validity and text.
	{name = "is_valid", run = function()
		return Vector3.is_valid(v123()), Vector3.is_valid(Vector3(1, FLT_MAX, 0)), Vector3.is_valid(Vector3(0, 0, -FLT_MAX)),
		       Vector3.is_valid(Vector3.divide(v123(), 0)), Vector3.is_valid(Vector3(0 / 0, 0, 0)),
		       Vector3.is_valid(Vector3(bits(0x7F7FFFFE), 0, 0))
	 end,
	 expect = {true, false, false, false, false, true}},
	{name = "to_string", run = function() return Vector3.to_string(Vector3(0.1, 1e20, -3)), Vector3.to_string(v123()) end,
	 expect = {"(0.1, 1e+20, -3)", "(1, 2, 3)"}},

	-- Arguments that are no live Vector3.
	{name = "a number", run = function() return Vector3.length(1) end, error = NOT_LIGHT},
	{name = "nil", run = function() return Vector3.length(nil) end, error = "expected, got nil"},
	{name = "a box", run = function() return Vector3.length(Vector3Box(1, 2, 3)) end, error = "expected, got userdata"},
	{name = "a quaternion", run = function() return Vector3.length(Quaternion.identity()) end, error = VECTOR3},
	{name = "a null light userdata", run = function() return Vector3.length(test_null()) end, error = VECTOR3},
	{name = "a unit", run = function() return Vector3.length(test_unit()) end, error = VECTOR3},
	{name = "an entity", run = function() return Vector3.length(test_entity()) end, error = VECTOR3},
}
