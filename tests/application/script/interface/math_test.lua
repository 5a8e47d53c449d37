-- Math: box queries, merging boxes, random numbers and finiteness.

local function box_at(x, y, z) return Matrix4x4.from_translation(Vector3(x, y, z)) end
local ONE = function() return Vector3(1, 1, 1) end

-- The first state of the generator from 0, and its float.
local FIRST = 1013904223
local FIRST_FLOAT = f(f(FIRST) * bits(0x2F800000))

return {
	-- Rays.
	{name = "a ray from inside leaves at the far face",
	 run = function() return Math.ray_box_intersection(Vector3(0, 0, 0), Vector3(1, 0, 0), box_at(0, 0, 0), Vector3(2, 1, 1)) end,
	 expect = {2}},
	{name = "a ray towards a box hits its near face",
	 run = function() return Math.ray_box_intersection(Vector3(-10, 0, 0), Vector3(1, 0, 0), box_at(0, 0, 0), ONE()) end,
	 expect = {9}},
	{name = "the hit is a parameter, not a distance",
	 run = function() return Math.ray_box_intersection(Vector3(-10, 0, 0), Vector3(2, 0, 0), box_at(0, 0, 0), ONE()) end,
	 expect = {4.5}},
	{name = "a ray pointing away misses",
	 run = function() return Math.ray_box_intersection(Vector3(-10, 0, 0), Vector3(-1, 0, 0), box_at(0, 0, 0), ONE()) end,
	 expect = {-1}},
	{name = "a ray passing by misses",
	 run = function() return Math.ray_box_intersection(Vector3(-10, 5, 0), Vector3(1, 0.1, 0), box_at(0, 0, 0), ONE()) end,
	 expect = {-1}},
	{name = "a parallel ray outside its slab misses",
	 run = function() return Math.ray_box_intersection(Vector3(-10, 2, 0), Vector3(1, 0.0000005, 0), box_at(0, 0, 0), ONE()) end,
	 expect = {-1}},
	{name = "a parallel ray inside its slab ignores that axis",
	 run = function() return Math.ray_box_intersection(Vector3(-10, 0.5, 0), Vector3(1, -0.0000005, 0), box_at(0, 0, 0), ONE()) end,
	 expect = {9}},
	{name = "rays in the box's frame: rotated, moved and scaled",
	 run = function()
		local pose = Matrix4x4.from_quaternion_position(Quaternion.from_elements(0, 0, 1, 1), Vector3(5, 0, 0))
		Matrix4x4.set_scale(pose, Vector3(2, 2, 2))
		return Math.ray_box_intersection(Vector3(5, -10, 0), Vector3(0, 1, 0), pose, ONE())
	 end,
	 expect = {8}},

	-- Points.
	{name = "point_in_box", run = function()
		local pose = box_at(1, 2, 3)
		local e = Vector3(1, 2, 3)
		return Math.point_in_box(Vector3(1, 2, 3), pose, e), Math.point_in_box(Vector3(1.9, 3.9, 5.9), pose, e),
		       Math.point_in_box(Vector3(2, 2, 3), pose, e), Math.point_in_box(Vector3(1, 0, 3), pose, e),
		       Math.point_in_box(Vector3(1, 2, 6.5), pose, e)
	 end,
	 expect = {true, true, false, false, false}},

	-- Frustums.
	{name = "box_in_frustum", run = function()
		local pose, e = box_at(0, 0, 0), ONE()
		return Math.box_in_frustum(pose, e), Math.box_in_frustum(pose, e, Vector3(1, 0, 0), 2),
		       Math.box_in_frustum(pose, e, Vector3(1, 0, 0), 0.5), Math.box_in_frustum(pose, e, Vector3(1, 0, 0), 2, Vector3(0, -1, 0), 0),
		       Math.box_in_frustum(pose, e, Vector3(1, 0, 0), 2, Vector3(1, 0, 0)),
		       Math.box_in_frustum(pose, e, Vector3(1, 0, 0), 1)
	 end,
	 expect = {true, true, false, false, true, true}},
	{name = "a plane wants its distance", run = function()
		return Math.box_in_frustum(box_at(0, 0, 0), ONE(), Vector3(1, 0, 0), "far", Vector3(1, 0, 0))
	 end,
	 error = "number expected"},
	{name = "planes are read while tested", run = function()
		return Math.box_in_frustum(box_at(0, 0, 0), ONE(), Vector3(1, 0, 0), 0, "no plane", 1)
	 end,
	 expect = {false}},

	-- Merging.
	{name = "merging one box gives it back", run = function()
		local pose = Matrix4x4.from_quaternion_position(Quaternion.from_elements(0, 0, 1, 1), Vector3(1, 2, 3))
		return Math.merge_boxes(pose, Vector3(1, 2, 3))
	 end,
	 expect = {M{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}, V(1, 2, 3)}},
	{name = "the merged box keeps the first box's axes", run = function()
		local first = Matrix4x4.from_quaternion_position(Quaternion.from_elements(0, 0, 1, 1), Vector3(0, 0, 0))
		return Math.merge_boxes(first, ONE(), box_at(10, 0, 0), Vector3(5, 5, 5), Vector3(1, 1, 1))
	 end,
	 -- In the first box's frame the second spans x -5..5 and y -15..-5.
	 expect = {M{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 7, 0, 0, 1}, V(5, 8, 5)}},
	{name = "merged extents are in the first pose's units", run = function()
		local first = Matrix4x4.identity()
		Matrix4x4.set_scale(first, Vector3(2, 2, 2))
		return Math.merge_boxes(first, ONE(), box_at(4, 0, 0), ONE())
	 end,
	 expect = {M{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1.5, 0, 0, 1}, V(1.75, 1, 1)}},

	-- Random numbers.
	{name = "the first draw after start-up", run = function()
		reset_global_random()
		return Math.random()
	 end,
	 expect = {FIRST_FLOAT}},
	{name = "next_random from 0", run = function() return Math.next_random(0) end, expect = {FIRST, FIRST_FLOAT}},
	{name = "next_random continues its sequence", run = function()
		local seed, a = Math.next_random(12345)
		local seed2, b = Math.next_random(seed)
		local again, c = Math.next_random(12345)
		return seed == again, a == c, seed2 == (seed * 1664525 + 1013904223) % 4294967296 - (seed2 < 0 and 4294967296 or 0)
	 end,
	 expect = {true, true, true}},
	{name = "the state comes back signed, and passed back continues", run = function()
		local seed = Math.next_random(1000)
		local again = Math.next_random(seed)
		return seed, again
	 end,
	 expect = (function()
		local s1 = (1000 * 1664525 + 1013904223) % 4294967296
		local s2 = (s1 * 1664525 + 1013904223) % 4294967296
		return {s1 - 4294967296, s2 >= 2147483648 and s2 - 4294967296 or s2}
	 end)()},
	{name = "integer draws", run = function()
		local out = {}
		for _, args in ipairs({{0, 10}, {0, 3, 7}, {0, 1}, {0, 3, 3}}) do
			local seed, x = Math.next_random(unpack(args))
			out[#out + 1] = seed
			out[#out + 1] = x
		end
		return unpack(out)
	 end,
	 expect = {FIRST, math.floor(1 + 10 * FIRST / 4294967296), FIRST, math.floor(3 + 5 * FIRST / 4294967296), FIRST, 1,
	           FIRST, 3}},
	{name = "max 1 is always 1 and min 3 to max 3 always 3", run = function()
		local ones, threes = true, true
		for i = 1, 100 do
			ones = ones and Math.random(1) == 1
			threes = threes and Math.random(3, 3) == 3
		end
		return ones, threes
	 end,
	 expect = {true, true}},
	{name = "draws stay in their range", run = function()
		local ok = true
		for i = 1, 1000 do
			local x = Math.random(-3, 4)
			local y = Math.random()
			ok = ok and x >= -3 and x <= 4 and x == math.floor(x) and y >= 0 and y <= 1
		end
		return ok
	 end,
	 expect = {true}},
	{name = "the whole 32-bit range counts 2^32 values", run = function()
		return Math.next_random(0, -2147483648, 2147483647)
	 end,
	 expect = {FIRST, f(-2147483648 + FIRST)}},
	{name = "max below 1", run = function() return Math.random(0) end, error = "Integer random max range must be >= 1."},
	{name = "max below min", run = function() return Math.next_random(1, 5, 4) end,
	 error = "Integer random max value must be >= min value."},
	{name = "further arguments are ignored", run = function() return Math.next_random(0, 3, 7, "ignored") end,
	 expect = {FIRST, math.floor(3 + 5 * FIRST / 4294967296)}},

	-- Finiteness.
	{name = "is_valid", run = function()
		return Math.is_valid(), Math.is_valid(1, 2, 3), Math.is_valid(1, 1e39), Math.is_valid(0 / 0),
		       Math.is_valid(bits(0x7F7FFFFF)), Math.is_valid(-bits(0x7F7FFFFF)), Math.is_valid(bits(0x7F7FFFFE))
	 end,
	 expect = {true, true, false, false, false, false, true}},
	{name = "is_valid wants numbers", run = function() return Math.is_valid(1, "two") end, error = "number expected"},

	-- Arguments.
	{name = "a pose must be a matrix", run = function() return Math.point_in_box(Vector3(0, 0, 0), Vector3(0, 0, 0), ONE()) end,
	 error = "Matrix4x4 expected"},
}
