-- Quaternion and QuaternionBox: the modules' edge cases, and the order of each
-- computation checked against the single-precision steps written out here.

local NEG0 = bits(0x80000000)
local QUATERNION = "Quaternion expected"

-- Single-precision steps, for expected values.
local function qdot(a, b) return f(f(f(f(a[1] * b[1]) + f(a[2] * b[2])) + f(a[3] * b[3])) + f(a[4] * b[4])) end
local function qnormalize(q)
	local l = f(math.sqrt(qdot(q, q)))
	if l == 0 then return {0, 0, 0, 1} end
	local r = f(1 / l)
	return {f(q[1] * r), f(q[2] * r), f(q[3] * r), f(q[4] * r)}
end
local function qmul(a, b)
	local ax, ay, az, aw = a[1], a[2], a[3], a[4]
	local bx, by, bz, bw = b[1], b[2], b[3], b[4]
	return {f(f(f(f(aw * bx) + f(ax * bw)) + f(ay * bz)) - f(az * by)),
	        f(f(f(f(aw * by) + f(ay * bw)) + f(az * bx)) - f(ax * bz)),
	        f(f(f(f(aw * bz) + f(az * bw)) + f(ax * by)) - f(ay * bx)),
	        f(f(f(f(aw * bw) - f(ax * bx)) - f(ay * by)) - f(az * bz))}
end
local function blend(a, b, t) -- a + (b - a) t
	local q = {}
	for i = 1, 4 do q[i] = f(a[i] + f(f(b[i] - a[i]) * t)) end
	return q
end
local function Qt(q) return Q(q[1], q[2], q[3], q[4]) end
local function from(q) return Quaternion.from_elements(q[1], q[2], q[3], q[4]) end

local a = {f(0.1), f(0.7), f(-0.3), f(0.6)}
local b = {f(-0.5), f(0.2), f(0.4), f(0.7)}

local kept

return {
	-- Construction.
	{name = "constructor and axis_angle", ulps = 1,
	 run = function()
		local axis = Vector3(0, 0, 1)
		return Quaternion(axis, math.pi / 2), Quaternion.axis_angle(axis, math.pi / 2)
	 end,
	 expect = (function()
		local h = f(f(math.pi / 2) * 0.5)
		local q = Q(0, 0, f(math.sin(h)), f(math.cos(h)))
		return {q, q}
	 end)()},
	{name = "the axis is taken as it is", ulps = 1,
	 run = function() return Quaternion.norm(Quaternion(Vector3(0, 0, 2), math.pi / 2)) end,
	 expect = (function()
		local h = f(f(math.pi / 2) * 0.5)
		local z, w = f(2 * f(math.sin(h))), f(math.cos(h))
		return {f(math.sqrt(f(f(z * z) + f(w * w))))}
	 end)()},
	{name = "elements", run = function()
		local q = Quaternion.from_elements(1, 2, 3, 4)
		return q, Quaternion.to_elements(q)
	 end,
	 expect = {Q(1, 2, 3, 4), 1, 2, 3, 4}},
	{name = "identity", run = function() return Quaternion.identity() end, expect = {Q(0, 0, 0, 1)}},
	{name = "from the identity matrix: the trace branch", run = function()
		return Quaternion.from_matrix4x4(Matrix4x4.identity())
	 end,
	 expect = {Q(0, 0, 0, -1)}},
	{name = "from a scaled matrix", run = function()
		return Quaternion.from_matrix4x4(Matrix4x4(2, 0, 0, 0, 3, 0, 0, 0, 4, 1, 2, 3))
	 end,
	 expect = {Q(0, 0, 0, -1)}},
	{name = "from a collapsed matrix", run = function()
		return Quaternion.from_matrix4x4(Matrix4x4(1, 0, 0, 0, 0.000001, 0, 0, 0, 1, 0, 0, 0))
	 end,
	 expect = {Q(0, 0, 0, 1)}},

	-- look.
	{name = "look forward is the identity rotation of the trace branch",
	 run = function()
		local q = Quaternion.look(Vector3(0, 1, 0))
		return q, Quaternion.equal(q, Quaternion.identity()), Quaternion.angle(q)
	 end,
	 ulps = 1, expect = {Q(0, 0, 0, -1), false, f(2 * f(math.pi))}},
	{name = "look at nothing, or with no up", run = function()
		return Quaternion.look(Vector3(0, 0, 0)), Quaternion.look(Vector3(1, 0, 0), Vector3(0, 0, 0))
	 end,
	 expect = {Q(0, 0, 0, 1), Q(0, 0, 0, 1)}},
	{name = "look along the default up degenerates without error",
	 run = function() return Quaternion.look(Vector3(0, 0, 1)) end, expect = {Q(-0.5, 0, 0, -0.5)}},
	{name = "look with an up", run = function() return Quaternion.look(Vector3(1, 0, 0), Vector3(0, 0, 1)) end,
	 expect = (function()
		-- Rows right (0, -1, 0), forward (1, 0, 0), up (0, 0, 1): the trace is 2.
		local s = f(2 * f(math.sqrt(2)))
		return {Q(f(0 / s), f(0 / s), f(2 / s), f(-s / 4))}
	 end)()},
	{name = "look with an explicit nil up", run = function() return Quaternion.look(Vector3(0, 1, 0), nil) end,
	 error = "expected, got nil"},

	-- Products and blends, in single-precision order.
	{name = "multiply", run = function() return Quaternion.multiply(from(a), from(b)) end, expect = {Qt(qmul(a, b))}},
	{name = "multiply applies b first",
	 run = function()
		local x90 = Quaternion.from_elements(1, 0, 0, 1)
		local z90 = Quaternion.from_elements(0, 0, 1, 1)
		return Quaternion.rotate(Quaternion.multiply(x90, z90), Vector3(1, 0, 0))
	 end,
	 -- z first takes x to y (scaled by the norm 2, twice), then x takes y to z.
	 expect = {V(0, 0, 4)}},
	{name = "dot and norm", run = function() return Quaternion.dot(from(a), from(b)), Quaternion.norm(from(a)) end,
	 expect = {qdot(a, b), f(math.sqrt(qdot(a, a)))}},
	{name = "normalize multiplies by the reciprocal",
	 run = function() return Quaternion.normalize(from(a)), Quaternion.normalize(Quaternion.from_elements(0, 0, 0, 0)),
		                         Quaternion.normalize(Quaternion.from_elements(0, 0, 0, 2))
	 end,
	 expect = {Qt(qnormalize(a)), Q(0, 0, 0, 1), Q(0, 0, 0, 1)}},
	{name = "inverse multiplies by -1/n",
	 run = function()
		return Quaternion.inverse(Quaternion.from_elements(5, 0, 7, 0)), Quaternion.inverse(Quaternion.from_elements(0, 0, 0, 0))
	 end,
	 expect = (function()
		local n = f(25 + 49)
		local s = f(-1 / n)
		return {Q(f(5 * s), NEG0, f(7 * s), f(0 * -s)), Q(NEG0, NEG0, NEG0, 0)}
	 end)()},
	{name = "the inverse of a unit quaternion is its conjugate",
	 run = function()
		local q = Quaternion.from_elements(0.5, -0.5, 0.5, 0.5)
		return Quaternion.equal(Quaternion.inverse(q), Quaternion.conjugate(q)), Quaternion.conjugate(q)
	 end,
	 expect = {true, Q(-0.5, 0.5, -0.5, 0.5)}},
	{name = "lerp the near way", run = function() return Quaternion.lerp(from(a), from(b), 0.3) end,
	 expect = {Qt(qnormalize(blend(a, b, f(0.3))))}},
	{name = "lerp the other way: from -a",
	 run = function()
		local nb = {-b[1], -b[2], -b[3], -b[4]}
		return Quaternion.lerp(from(a), from(nb), 0.3), Quaternion.lerp(from(a), from(nb), 0)
	 end,
	 expect = (function()
		local t = f(0.3)
		local q, z = {}, {}
		for i = 1, 4 do
			q[i] = f(f(f(a[i] - b[i]) * t) - a[i])
			z[i] = f(f(f(a[i] - b[i]) * 0) - a[i])
		end
		return {Qt(qnormalize(q)), Qt(qnormalize(z))}
	 end)()},
	{name = "lerp of a with -a is -a",
	 run = function() return Quaternion.lerp(Quaternion.from_elements(0.5, 0.5, 0.5, 0.5),
		                                         Quaternion.from_elements(-0.5, -0.5, -0.5, -0.5), 0.5) end,
	 expect = {Q(-0.5, -0.5, -0.5, -0.5)}},
	{name = "lerp with a NaN dot blends from a to b",
	 run = function() return Quaternion.lerp(Quaternion.from_elements(0 / 0, 0, 0, 1), from(b), 0) end,
	 expect = {Q(NAN, NAN, NAN, NAN)}},
	{name = "slerp of close rotations is the normalised straight blend",
	 run = function()
		local q = Quaternion.from_elements(0, 0, 0, 2)
		return Quaternion.slerp(q, q, 0.3), Quaternion.slerp(from(a), from(a), 0.7)
	 end,
	 expect = {Q(0, 0, 0, 1), Qt(qnormalize(a))}},
	{name = "slerp at a dot of 0.5 meets in the middle", ulps = 1,
	 run = function()
		return Quaternion.slerp(Quaternion.identity(), Quaternion.from_elements(0, 0, math.sqrt(3) / 2, 0.5), 0.5)
	 end,
	 expect = (function()
		local theta = f(math.acos(0.5))
		local s, h = f(math.sin(theta)), f(math.sin(f(theta * 0.5)))
		return {Q(f(0 / s), f(0 / s), f(f(f(math.sqrt(3) / 2) * h) / s), f(f(h + f(0.5 * h)) / s))}
	 end)()},
	{name = "slerp the other way flips b", ulps = 1,
	 run = function()
		local nb = {-b[1], -b[2], -b[3], -b[4]}
		return Quaternion.slerp(from(a), from(nb), 0.25)
	 end,
	 expect = (function()
		local c = qdot(a, b)
		local theta = f(math.acos(c))
		local s = f(math.sin(theta))
		local sb = f(math.sin(f(theta * 0.25)))
		local sa = f(math.sin(f(theta * f(1 - 0.25))))
		local q = {}
		for i = 1, 4 do q[i] = f(f(f(a[i] * sa) + f(b[i] * sb)) / s) end
		return {Qt(q)}
	 end)()},

	-- Conversions.
	{name = "rotation matrix of zero is the identity",
	 run = function() return Quaternion.matrix4x4(Quaternion.from_elements(0, 0, 0, 0)) end,
	 expect = {M{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}},
	{name = "rotation matrix of a non-unit quaternion", run = function()
		return Quaternion.matrix4x4(Quaternion.from_elements(0, 0, 2, 2))
	 end,
	 expect = {M{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}},
	{name = "axes of the identity", run = function()
		local q = Quaternion.identity()
		return Quaternion.forward(q), Quaternion.up(q), Quaternion.right(q)
	 end,
	 expect = {V(0, 1, 0), V(0, 0, 1), V(1, 0, 0)}},
	{name = "decompose the identity", run = function() return Quaternion.decompose(Quaternion.identity()) end,
	 expect = {V(1, 0, 0), 0}},
	{name = "decompose a rotation", ulps = 1,
	 run = function() return Quaternion.decompose(Quaternion.from_elements(0, 0, 3, 4)) end,
	 expect = {V(0, 0, 1), f(f(math.atan2(3, 4)) * 2)}},
	{name = "angle", ulps = 1, run = function() return Quaternion.angle(Quaternion.from_elements(0, 0.6, 0, 0.8)) end,
	 expect = {f(2 * f(math.atan2(f(0.6), f(0.8))))}},
	{name = "rotate by a quaternion of norm 2 scales by 4",
	 run = function() return Quaternion.rotate(Quaternion.from_elements(0, 0, 0, 2), Vector3(1, 2, 3)) end,
	 expect = {V(4, 8, 12)}},
	{name = "rotate", run = function() return Quaternion.rotate(from(a), Vector3(0.3, -1, 2)) end,
	 expect = (function()
		local r = qmul(qmul(a, {f(0.3), -1, 2, 0}), {-a[1], -a[2], -a[3], a[4]})
		return {V(r[1], r[2], r[3])}
	 end)()},

	-- Validity, text, setters.
	{name = "is_valid", run = function()
		local function valid(x, y, z, w) return Quaternion.is_valid(Quaternion.from_elements(x, y, z, w)) end
		return valid(0, 0, 0, 1), valid(0, 0, 0, bits(0x7F7FFFFF)), valid(0, 0, -1 / 0, 1), valid(0 / 0, 0, 0, 1)
	 end,
	 expect = {true, false, false, false}},
	{name = "to_string", run = function()
		return Quaternion.to_string(Quaternion.identity()), Quaternion.to_string(Quaternion.from_elements(0.1, 1e20, -3, 0.5))
	 end,
	 expect = {"(0, 0, 0, 1)", "(0.1, 1e+20, -3, 0.5)"}},
	{name = "set_xyzw writes in place", run = function()
		local q = Quaternion.identity()
		local same = q
		Quaternion.set_xyzw(q, 1, 2, 3, 4)
		return same
	 end,
	 expect = {Q(1, 2, 3, 4)}},
	{name = "set_xyzw writes each component before reading the next",
	 run = function()
		local q = Quaternion.identity()
		local ok = pcall(Quaternion.set_xyzw, q, 5, 6, nil, 8)
		return ok, q
	 end,
	 expect = {false, Q(5, 6, 0, 1)}},

	-- Arguments.
	{name = "operators and keys belong to vectors", run = function() return Quaternion.identity().x end,
	 error = "Vector3 expected"},
	{name = "a stale quaternion", frames = {function() kept = Quaternion.identity() end,
	                                        function() return Quaternion.norm(kept) end},
	 error = QUATERNION},
	{name = "a vector", run = function() return Quaternion.norm(Vector3(1, 2, 3)) end, error = QUATERNION},
	{name = "a box", run = function() return Quaternion.norm(QuaternionBox()) end, error = "expected, got userdata"},
	{name = "a unit", run = function() return Quaternion.norm(test_unit()) end, error = QUATERNION},
	{name = "the axis must be a vector", run = function() return Quaternion(Quaternion.identity(), 1) end,
	 error = "Vector3 expected"},
	{name = "49,999 and one quaternions",
	 run = function()
		for i = 1, 49999 do Quaternion.identity() end
		local ok, message = pcall(Quaternion.identity)
		return ok, message, Vector3(1, 2, 3)
	 end,
	 expect = {false, "Too many temp Quaternion", V(1, 2, 3)}},

	-- Boxes.
	{name = "box forms",
	 run = function()
		return QuaternionBox.unbox(QuaternionBox()), QuaternionBox.unbox(QuaternionBox(1, 2, 3)),
		       QuaternionBox.unbox(QuaternionBox(1, 2, 3, 4)), QuaternionBox.unbox(QuaternionBox(from(a)))
	 end,
	 expect = {Q(0, 0, 0, 1), Q(0, 0, 0, 1), Q(1, 2, 3, 4), Qt(a)}},
	{name = "store", run = function()
		local box, other = QuaternionBox(1, 2, 3, 4), QuaternionBox(1, 2, 3, 4)
		QuaternionBox.store(box)
		QuaternionBox.store(other, Quaternion.from_elements(5, 6, 7, 8))
		return QuaternionBox.unbox(box), QuaternionBox.unbox(other)
	 end,
	 expect = {Q(0, 0, 0, 1), Q(5, 6, 7, 8)}},
	{name = "store reports the value before the box",
	 run = function() QuaternionBox.store(nil, Vector3(1, 2, 3)) end, error = QUATERNION},
	{name = "store wants a box", run = function() QuaternionBox.store(Vector3Box(), 1, 2, 3, 4) end,
	 error = "QuaternionBox expected"},
	{name = "boxes are not indexed", run = function() return QuaternionBox(1, 2, 3, 4):unbox() end,
	 error = "attempt to index"},
	{name = "the box copies", run = function()
		local q = Quaternion.from_elements(1, 2, 3, 4)
		local box = QuaternionBox(q)
		Quaternion.set_xyzw(q, 0, 0, 0, 1)
		Quaternion.set_xyzw(QuaternionBox.unbox(box), 9, 9, 9, 9)
		return QuaternionBox.unbox(box)
	 end,
	 expect = {Q(1, 2, 3, 4)}},
	{name = "text of a box", run = function() return tostring(QuaternionBox(1, 2, 3, 4)) end,
	 expect = {"QuaternionBox(1, 2, 3, 4)"}},
}
