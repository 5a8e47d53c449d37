-- Matrix4x4 and Matrix4x4Box: the modules' edge cases, and the order of each
-- computation checked against the single-precision steps written out here.

local NEG0 = bits(0x80000000)
local FLT_MAX = bits(0x7F7FFFFF)
local MATRIX = "Matrix4x4 expected"
local IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}

-- Single-precision steps, for expected values. Matrices are lists of 16.
local function length3(x, y, z) return f(math.sqrt(f(f(f(x * x) + f(y * y)) + f(z * z)))) end

-- The rotation of a pose: each axis divided by its length, then the trace
-- branch or the largest-diagonal branch, dividing by s.
local function rotation(m)
	local e = {}
	for r = 0, 2 do
		local l = length3(m[4 * r + 1], m[4 * r + 2], m[4 * r + 3])
		if l > -1e-5 and l < 1e-5 then return {0, 0, 0, 1} end
		for c = 0, 2 do e[r * 3 + c] = f(m[4 * r + c + 1] / l) end
	end
	local function at(r, c) return e[r * 3 + c] end
	local t = f(f(f(at(0, 0) + at(1, 1)) + at(2, 2)) + m[16])
	if t >= 1 then
		local s = f(2 * f(math.sqrt(t)))
		return {f(f(at(2, 1) - at(1, 2)) / s), f(f(at(0, 2) - at(2, 0)) / s), f(f(at(1, 0) - at(0, 1)) / s), f(-s / 4)}
	end
	local i = at(0, 0) <= at(1, 1) and 1 or 0
	if at(2, 2) > at(i, i) then i = 2 end
	local j = ({1, 2, 0})[i + 1]
	local k = ({1, 2, 0})[j + 1]
	local s = f(2 * f(math.sqrt(f(f(f(at(i, i) - at(j, j)) - at(k, k)) + 1))))
	local q = {}
	q[i + 1] = f(s / 4)
	q[j + 1] = f(f(at(j, i) + at(i, j)) / s)
	q[k + 1] = f(f(at(k, i) + at(i, k)) / s)
	q[4] = f(f(at(j, k) - at(k, j)) / s)
	return q
end

local function rotation_matrix(q, t)
	local x, y, z, w = q[1], q[2], q[3], q[4]
	local n = f(f(f(f(x * x) + f(y * y)) + f(z * z)) + f(w * w))
	local s = n ~= 0 and f(2 / n) or 1
	local xs, ys, zs = f(x * s), f(y * s), f(z * s)
	local wx, wy, wz = f(w * xs), f(w * ys), f(w * zs)
	local xx, xy, xz = f(x * xs), f(x * ys), f(x * zs)
	local yy, yz, zz = f(y * ys), f(y * zs), f(z * zs)
	t = t or {0, 0, 0}
	return {f(f(1 - yy) - zz), f(xy + wz), f(xz - wy), 0,
	        f(xy - wz), f(f(1 - xx) - zz), f(yz + wx), 0,
	        f(xz + wy), f(yz - wx), f(f(1 - xx) - yy), 0,
	        t[1], t[2], t[3], 1}
end

local function qnormalize(q)
	local l = f(math.sqrt(f(f(f(f(q[1] * q[1]) + f(q[2] * q[2])) + f(q[3] * q[3])) + f(q[4] * q[4]))))
	if l == 0 then return {0, 0, 0, 1} end
	local r = f(1 / l)
	return {f(q[1] * r), f(q[2] * r), f(q[3] * r), f(q[4] * r)}
end

local function pose_lerp(a, b, t)
	t = f(t)
	local u = f(1 - t)
	local p = {}
	for i = 1, 3 do p[i] = f(f(u * a[12 + i]) + f(t * b[12 + i])) end
	local qa, qb = rotation(a), rotation(b)
	local d = f(f(f(f(qa[1] * qb[1]) + f(qa[2] * qb[2])) + f(qa[3] * qb[3])) + f(qa[4] * qb[4]))
	local q = {}
	for i = 1, 4 do
		if d < 0 then q[i] = f(f(t * f(qa[i] + qb[i])) - qa[i]) else q[i] = f(qa[i] + f(t * f(qb[i] - qa[i]))) end
	end
	return rotation_matrix(qnormalize(q), p)
end

local function product(a, b)
	local r = {}
	for i = 0, 3 do
		for j = 0, 3 do
			local sum = f(a[4 * i + 1] * b[j + 1])
			for k = 1, 3 do sum = f(sum + f(a[4 * i + k + 1] * b[4 * k + j + 1])) end
			r[4 * i + j + 1] = sum
		end
	end
	return r
end

local function matrix(m) return Matrix4x4(m[1], m[2], m[3], m[5], m[6], m[7], m[9], m[10], m[11], m[13], m[14], m[15]) end

-- A scaled, rotated, translated pose and another rotation.
local POSE = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}
local A = {f(0.36), f(0.48), f(-0.8), 0, f(-0.8), f(0.6), 0, 0, f(0.48), f(0.64), f(0.6), 0, f(0.5), -1, 2, 1}
local B = rotation_matrix({f(0.1), f(-0.7), f(0.3), f(0.64)}, {4, 5, 6})

local S50, C50 = f(math.sin(math.rad(50))), f(math.cos(math.rad(50)))

local kept

return {
	-- Construction.
	{name = "constructor and from_elements",
	 run = function()
		return Matrix4x4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12), Matrix4x4.from_elements(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)
	 end,
	 expect = {M{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1}, M{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1}}},
	{name = "to_elements", run = function() return Matrix4x4.to_elements(Matrix4x4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)) end,
	 expect = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
	{name = "zero and identity", run = function() return Matrix4x4.zero(), Matrix4x4.identity() end,
	 expect = {M{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, M(IDENTITY)}},
	{name = "from_translation", run = function() return Matrix4x4.from_translation(Vector3(1, 2, 3)) end,
	 expect = {M{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}}},
	{name = "from_quaternion of zero is the identity",
	 run = function() return Matrix4x4.from_quaternion(Quaternion.from_elements(0, 0, 0, 0)) end, expect = {M(IDENTITY)}},
	{name = "from_quaternion of a non-unit quaternion is its rotation",
	 run = function()
		return Matrix4x4.from_quaternion(Quaternion.from_elements(0, 0, 2, 2)),
		       Matrix4x4.from_quaternion_position(Quaternion.from_elements(0, 0, 1, 1), Vector3(1, 2, 3))
	 end,
	 expect = {M{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, M{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}}},
	{name = "from_quaternion", run = function()
		return Matrix4x4.from_quaternion(Quaternion.from_elements(0.1, -0.7, 0.3, 0.64))
	 end,
	 expect = {M(rotation_matrix({f(0.1), f(-0.7), f(0.3), f(0.64)}))}},
	{name = "from_axes", run = function()
		return Matrix4x4.from_axes(Vector3(1, 2, 3), Vector3(4, 5, 6), Vector3(7, 8, 9), Vector3(10, 11, 12))
	 end,
	 expect = {M{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1}}},

	-- Products.
	{name = "multiply applies a first, over all sixteen elements",
	 run = function()
		local a = Matrix4x4.copy(matrix(A))
		Matrix4x4.set_element(a, 1, 4, 0.25)
		Matrix4x4.set_element(a, 4, 4, 2)
		return Matrix4x4.multiply(a, matrix(B))
	 end,
	 expect = (function()
		local a = {unpack(A)}
		a[4], a[16] = 0.25, 2
		return {M(product(a, B))}
	 end)()},
	{name = "inverse", run = function()
		return Matrix4x4.inverse(Matrix4x4(2, 0, 0, 0, 4, 0, 0, 0, 0.5, 1, 2, 3))
	 end,
	 expect = {M{0.5, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 2, 0, -0.5, -0.5, -6, 1}}},
	{name = "inverse of a pose times the pose", run = function()
		local m = matrix(POSE)
		return Matrix4x4.multiply(m, Matrix4x4.inverse(m))
	 end,
	 expect = {M(IDENTITY)}},
	{name = "transform", run = function()
		local m = matrix(A)
		return Matrix4x4.transform(m, Vector3(0.3, -0.7, 2)), Matrix4x4.transform_without_translation(m, Vector3(0.3, -0.7, 2))
	 end,
	 expect = (function()
		local p = {f(0.3), f(-0.7), 2}
		local with, without = {}, {}
		for c = 1, 3 do
			local s = f(f(f(p[1] * A[c]) + f(p[2] * A[4 + c])) + f(p[3] * A[8 + c]))
			without[c] = s
			with[c] = f(s + A[12 + c])
		end
		return {V(with[1], with[2], with[3]), V(without[1], without[2], without[3])}
	 end)()},

	-- Elements and axes.
	{name = "element", run = function()
		local m = Matrix4x4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)
		return Matrix4x4.element(m, 1, 1), Matrix4x4.element(m, 2, 3), Matrix4x4.element(m, 4, 1), Matrix4x4.element(m, 4, 4),
		       Matrix4x4.element(m, 1, 4)
	 end,
	 expect = {1, 6, 10, 1, 0}},
	{name = "set_element", run = function()
		local m = Matrix4x4.identity()
		Matrix4x4.set_element(m, 4, 4, 7)
		Matrix4x4.set_element(m, 1, 2, 8)
		return m
	 end,
	 expect = {M{1, 8, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 7}}},
	{name = "set_element outside the matrix writes nothing",
	 run = function()
		local m = Matrix4x4.identity()
		local next_one = Matrix4x4.zero()
		local results = {}
		for _, rc in ipairs({{5, 5}, {0, 1}, {1, 0}, {1, 5}, {-1, 2}}) do
			results[#results + 1] = pcall(Matrix4x4.set_element, m, rc[1], rc[2], 99)
		end
		return m, next_one, Matrix4x4.is_valid(next_one), unpack(results)
	 end,
	 expect = {M(IDENTITY), M{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, false, false, false, false, false}},
	{name = "set_element's row", run = function() Matrix4x4.set_element(Matrix4x4.identity(), 5, 5, 1) end,
	 error = "Matrix4x4 row index 5 out of range [1, 4]"},
	{name = "element's column", run = function() return Matrix4x4.element(Matrix4x4.identity(), 1, 0) end,
	 error = "Matrix4x4 column index 0 out of range [1, 4]"},
	{name = "element's row at no number", run = function() return Matrix4x4.element(Matrix4x4.identity(), 0 / 0, 1) end,
	 error = "Matrix4x4 row index nan out of range [1, 4]"},
	{name = "axis", run = function()
		local m = Matrix4x4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)
		return Matrix4x4.axis(m, 1), Matrix4x4.axis(m, 2), Matrix4x4.axis(m, 3), Matrix4x4.axis(m, 4), Matrix4x4.translation(m)
	 end,
	 expect = {V(1, 2, 3), V(4, 5, 6), V(7, 8, 9), V(10, 11, 12), V(10, 11, 12)}},
	{name = "axis beyond the fourth", run = function() return Matrix4x4.axis(Matrix4x4.identity(), 5) end,
	 error = "Matrix4x4 axis index 5 out of range [1, 4]"},
	{name = "set_axis before the first", run = function() Matrix4x4.set_axis(Matrix4x4.identity(), 0, Vector3(1, 1, 1)) end,
	 error = "Matrix4x4 axis index 0 out of range [1, 4]"},
	{name = "named rows", run = function()
		local m = Matrix4x4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)
		return Matrix4x4.x(m), Matrix4x4.y(m), Matrix4x4.z(m), Matrix4x4.right(m), Matrix4x4.forward(m), Matrix4x4.up(m)
	 end,
	 expect = {V(1, 2, 3), V(4, 5, 6), V(7, 8, 9), V(1, 2, 3), V(4, 5, 6), V(7, 8, 9)}},
	{name = "row setters keep the fourth column", run = function()
		local m = Matrix4x4.zero()
		Matrix4x4.set_x(m, Vector3(1, 2, 3))
		Matrix4x4.set_forward(m, Vector3(4, 5, 6))
		Matrix4x4.set_up(m, Vector3(7, 8, 9))
		Matrix4x4.set_translation(m, Vector3(10, 11, 12))
		local n = Matrix4x4.zero()
		Matrix4x4.set_right(n, Vector3(1, 1, 1))
		Matrix4x4.set_y(n, Vector3(2, 2, 2))
		Matrix4x4.set_z(n, Vector3(3, 3, 3))
		Matrix4x4.set_axis(n, 4, Vector3(4, 4, 4))
		return m, n
	 end,
	 expect = {M{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0}, M{1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0, 4, 4, 4, 0}}},

	-- Rotation and scale.
	{name = "rotation of a scaled pose", run = function() return Matrix4x4.rotation(matrix(POSE)) end,
	 expect = {Q(unpack(rotation(POSE)))}},
	{name = "rotation of a collapsed axis is the identity",
	 run = function() return Matrix4x4.rotation(Matrix4x4(1, 0, 0, 0, 0.000001, 0, 0, 0, 1, 0, 0, 0)) end,
	 expect = {Q(0, 0, 0, 1)}},
	{name = "set_rotation gives unit scale and keeps the translation",
	 run = function()
		local m = matrix(POSE)
		Matrix4x4.set_element(m, 1, 4, 5)
		Matrix4x4.set_element(m, 4, 4, 3)
		Matrix4x4.set_rotation(m, Quaternion.from_elements(0, 0, 1, 1))
		return m, Matrix4x4.scale(m)
	 end,
	 expect = {M{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}, V(1, 1, 1)}},
	{name = "scale and set_scale", run = function()
		local m = matrix(A)
		local s = Matrix4x4.scale(matrix(POSE))
		Matrix4x4.set_scale(m, Vector3(2, 3, 0.5))
		return s, m
	 end,
	 expect = (function()
		local m = {unpack(A)}
		local wanted = {2, 3, 0.5}
		for r = 0, 2 do
			local factor = f(wanted[r + 1] / length3(A[4 * r + 1], A[4 * r + 2], A[4 * r + 3]))
			for c = 1, 3 do m[4 * r + c] = f(A[4 * r + c] * factor) end
		end
		return {V(2, 2, 2), M(m)}
	 end)()},

	-- Pose blends.
	{name = "lerp of a scaled pose with itself drops the scale",
	 run = function() local m = matrix(POSE) return Matrix4x4.lerp(m, m, 0.5), Matrix4x4.scale(Matrix4x4.lerp(m, m, 0.5)) end,
	 expect = (function()
		local r = pose_lerp(POSE, POSE, 0.5)
		return {M(r), V(length3(r[1], r[2], r[3]), length3(r[5], r[6], r[7]), length3(r[9], r[10], r[11]))}
	 end)()},
	{name = "lerp of two poses", run = function() return Matrix4x4.lerp(matrix(A), matrix(B), 0.3) end,
	 expect = {M(pose_lerp(A, B, 0.3))}},
	{name = "lerp takes the shorter arc",
	 run = function()
		-- 100 degrees about z one way and the other: the rotations the poses give
		-- have a negative dot, and the short way passes 180 degrees.
		local a = Matrix4x4.from_quaternion(Quaternion.from_elements(0, 0, S50, C50))
		local b = Matrix4x4.from_quaternion(Quaternion.from_elements(0, 0, -S50, C50))
		local mid = Matrix4x4.lerp(a, b, 0.5)
		return Quaternion.dot(Matrix4x4.rotation(a), Matrix4x4.rotation(b)) < 0, Matrix4x4.element(mid, 1, 1) < -0.99, mid
	 end,
	 expect = (function()
		local a = rotation_matrix({0, 0, S50, C50})
		local b = rotation_matrix({0, 0, -S50, C50})
		return {true, true, M(pose_lerp(a, b, 0.5))}
	 end)()},
	{name = "lerp extrapolates", run = function() return Matrix4x4.translation(Matrix4x4.lerp(matrix(A), matrix(B), 2)) end,
	 expect = (function() local r = pose_lerp(A, B, 2) return {V(r[13], r[14], r[15])} end)()},
	{name = "lerp from a collapsed pose uses the identity rotation",
	 run = function()
		local collapsed = Matrix4x4(1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0)
		return Matrix4x4.lerp(collapsed, collapsed, 0.5)
	 end,
	 expect = {M(IDENTITY)}},

	-- Comparison and validity.
	{name = "equal and copy", run = function()
		local m = matrix(A)
		local c = Matrix4x4.copy(m)
		return Matrix4x4.equal(m, c), m == c, c
	 end,
	 expect = {true, false, M(A)}},
	{name = "NaN in the same element is not equal", run = function()
		local a, b = Matrix4x4.identity(), Matrix4x4.identity()
		Matrix4x4.set_element(a, 2, 4, 0 / 0)
		Matrix4x4.set_element(b, 2, 4, 0 / 0)
		return Matrix4x4.equal(a, b)
	 end,
	 expect = {false}},
	{name = "is_valid", run = function()
		local function with(r, c, x) local m = Matrix4x4.identity() Matrix4x4.set_element(m, r, c, x) return m end
		return Matrix4x4.is_valid(Matrix4x4.identity()), Matrix4x4.is_valid(with(1, 1, FLT_MAX)),
		       Matrix4x4.is_valid(with(3, 4, -FLT_MAX)), Matrix4x4.is_valid(with(4, 4, 1 / 0)),
		       Matrix4x4.is_valid(with(2, 2, 0 / 0)), Matrix4x4.is_valid(with(4, 1, bits(0x7F7FFFFE)))
	 end,
	 expect = {true, false, false, false, false, true}},
	{name = "is_valid_for_physics", run = function()
		local yes = Matrix4x4.is_valid_for_physics
		local rotated = Matrix4x4.from_quaternion_position(Quaternion(Vector3(0.6, 0, 0.8), 1.1), Vector3(5, -6, 7))
		local scaled = Matrix4x4.copy(rotated)
		Matrix4x4.set_scale(scaled, Vector3(2, 3, 4))
		return yes(Matrix4x4.identity()), yes(rotated), yes(scaled), yes(matrix(POSE)),
		       yes(Matrix4x4(1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0)),
		       yes(Matrix4x4(1, 0, 0, 0.5, 1, 0, 0, 0, 1, 0, 0, 0)),
		       yes(Matrix4x4(-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0)),
		       yes(Matrix4x4(1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0)),
		       yes(Matrix4x4(1, 0, 0, 0, 1, 0, 0, 0, 1, 1 / 0, 0, 0)),
		       yes(Matrix4x4(1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0)), yes(Matrix4x4(-1, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0, 0)),
		       yes(Matrix4x4(-1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0))
	 end,
	 expect = {true, true, true, true, false, false, false, false, false, true, true, false}},

	-- Text.
	{name = "to_string", run = function()
		return Matrix4x4.to_string(Matrix4x4.identity()), Matrix4x4.to_string(Matrix4x4(0.1, 1e20, -3, 0, 0, 0, 0, 0, 0, 1, 2, 3))
	 end,
	 expect = {"x = [1, 0, 0]\ny = [0, 1, 0]\nz = [0, 0, 1]\nt = [0, 0, 0]\n",
	           "x = [0.1, 1e+20, -3]\ny = [0, 0, 0]\nz = [0, 0, 0]\nt = [1, 2, 3]\n"}},
	{name = "the global text", run = function() return tostring(Matrix4x4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)) end,
	 expect = {"Matrix4x4(\n    1, 2, 3, 0,\n    4, 5, 6, 0,\n    7, 8, 9, 0,\n    10, 11, 12, 1\n)"}},

	-- Arguments and the live limit.
	{name = "a matrix has no keys", run = function() return Matrix4x4.identity().x end, error = "Vector3 expected"},
	{name = "a stale matrix", frames = {function() kept = Matrix4x4.identity() end,
	                                    function() return Matrix4x4.copy(kept) end},
	 error = MATRIX},
	{name = "a vector for a matrix", run = function() return Matrix4x4.copy(Vector3(1, 2, 3)) end, error = MATRIX},
	{name = "a box for a matrix", run = function() return Matrix4x4.copy(Matrix4x4Box()) end, error = "expected, got userdata"},
	{name = "an entity for a matrix", run = function() return Matrix4x4.copy(test_entity()) end, error = MATRIX},
	{name = "49,999 and one matrices", run = function()
		for i = 1, 49999 do Matrix4x4.zero() end
		local ok, message = pcall(Matrix4x4.identity)
		return ok, message, Quaternion.identity()
	 end,
	 expect = {false, "Too many temp Matrix4x4", Q(0, 0, 0, 1)}},

	-- Boxes.
	{name = "box forms", run = function()
		local m = matrix(A)
		return Matrix4x4Box.unbox(Matrix4x4Box()), Matrix4x4Box.unbox(Matrix4x4Box(m, m)), Matrix4x4Box.unbox(Matrix4x4Box(m))
	 end,
	 expect = {M(IDENTITY), M(IDENTITY), M(A)}},
	{name = "a box keeps what it was given; setters reach the temporary's variables only",
	 run = function()
		local m = Matrix4x4.identity()
		local same = m
		local box = Matrix4x4Box(m)
		Matrix4x4.set_translation(m, Vector3(1, 2, 3))
		local out = Matrix4x4Box.unbox(box)
		Matrix4x4.set_x(out, Vector3(9, 9, 9))
		return Matrix4x4.translation(same), Matrix4x4Box.unbox(box)
	 end,
	 expect = {V(1, 2, 3), M(IDENTITY)}},
	{name = "store", run = function()
		local box = Matrix4x4Box()
		Matrix4x4Box.store(box, matrix(A))
		return Matrix4x4Box.unbox(box)
	 end,
	 expect = {M(A)}},
	{name = "store wants a box", run = function() Matrix4x4Box.store(Vector3Box(), Matrix4x4.identity()) end,
	 error = "Matrix4x4Box expected"},
	{name = "store wants a matrix", run = function() Matrix4x4Box.store(Matrix4x4Box(), Quaternion.identity()) end,
	 error = MATRIX},
	{name = "a box outlives the frame", frames = {function() kept = Matrix4x4Box(matrix(A)) end,
	                                              function() return Matrix4x4Box.unbox(kept) end},
	 expect = {M(A)}},
	{name = "text of a box", run = function() return tostring(Matrix4x4Box()) end,
	 expect = {"Matrix4x4Box(\n    1, 0, 0, 0,\n    0, 1, 0, 0,\n    0, 0, 1, 0,\n    0, 0, 0, 1\n)"}},
}
