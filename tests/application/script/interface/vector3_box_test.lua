-- Vector3Box: the module's edge cases.

local BOX = "Vector3Box expected"

local box

local function contents(b) return Vector3Box.unbox(b) end

return {
	{name = "an empty box holds zero", run = function() return contents(Vector3Box()) end, expect = {V(0, 0, 0)}},
	{name = "a box of a vector", run = function() return contents(Vector3Box(Vector3(1, 2, 3))) end,
	 expect = {V(1, 2, 3)}},
	{name = "a box of three numbers", run = function() return contents(Vector3Box(1, 2, 3)) end, expect = {V(1, 2, 3)}},
	{name = "two numbers are no form: zero, and no error", run = function() return contents(Vector3Box(1, 2)) end,
	 expect = {V(0, 0, 0)}},
	{name = "five values are no form either", run = function() return contents(Vector3Box(1, 2, 3, 4)) end,
	 expect = {V(0, 0, 0)}},
	{name = "the one-value form wants a Vector3", run = function() return Vector3Box(Quaternion.identity()) end,
	 error = "Vector3 expected"},
	{name = "the three-number form wants numbers", run = function() return Vector3Box(1, {}, 3) end,
	 error = "number expected"},
	{name = "store, as a method and as a function",
	 run = function()
		local a, b = Vector3Box(), Vector3Box()
		a:store(Vector3(4, 5, 6))
		Vector3Box.store(b, 7, 8, 9)
		return contents(a), contents(b)
	 end,
	 expect = {V(4, 5, 6), V(7, 8, 9)}},
	{name = "store without a value form resets",
	 run = function()
		local a, b = Vector3Box(1, 2, 3), Vector3Box(1, 2, 3)
		a:store()
		b:store(1, 2)
		return contents(a), contents(b)
	 end,
	 expect = {V(0, 0, 0), V(0, 0, 0)}},
	{name = "store reports the value before the box",
	 run = function() Vector3Box.store(Vector3(1, 2, 3), Quaternion.identity()) end, error = "Vector3 expected"},
	{name = "store wants a box", run = function() Vector3Box.store(Vector3(1, 2, 3), Vector3(1, 2, 3)) end,
	 error = BOX},
	{name = "a box outlives the frame; its temporary does not",
	 frames = {function()
		local v = Vector3(1, 2, 3)
		box = {b = Vector3Box(v), v = v}
	 end,
	           function() return box.b:unbox(), pcall(Vector3.x, box.v) end},
	 expect = {V(1, 2, 3), false, "bad argument #1 to '?' (Vector3 expected, got Stale Vector3)"}},
	{name = "boxes copy: later writes to the temporary or the unboxed value do not reach it",
	 run = function()
		local v = Vector3(1, 2, 3)
		local b = Vector3Box(v)
		Vector3.set_x(v, 10)
		local u = b:unbox()
		u.y = 20
		return contents(b)
	 end,
	 expect = {V(1, 2, 3)}},
	{name = "keys that read components",
	 run = function()
		local b = Vector3Box(1, 2, 3)
		return b.x, b["x"], b[1], b.y, b[2], b.z, b[3], b[3.5]
	 end,
	 expect = {1, 1, 1, 2, 2, 3, 3, 3}},
	{name = "keys that read nothing",
	 run = function() local b = Vector3Box(1, 2, 3) return b.xx, b.length, b[4], b[0], b.w, b[true], b[""] end,
	 expect = values(nil, nil, nil, nil, nil, nil, nil)},
	{name = "longer names are the module's fields",
	 run = function() local b = Vector3Box() return b.unbox == Vector3Box.unbox, b.store == Vector3Box.store, #b end,
	 expect = {true, true, 3}},
	{name = "writes take a name by its first character",
	 run = function()
		local b = Vector3Box(1, 2, 3)
		b.xx = 5
		b[2] = 6
		b.zed = 7
		b[4] = 8
		b.w = 9
		b[true] = 10
		return contents(b)
	 end,
	 expect = {V(5, 6, 7)}},
	{name = "a write that selects nothing leaves the value unread",
	 run = function() local b = Vector3Box() b.w = {} b[0] = "no" return contents(b) end, expect = {V(0, 0, 0)}},
	{name = "a selected write wants a number", run = function() local b = Vector3Box() b.y = "no" end,
	 error = "number expected"},
	{name = "unbox of a temporary", run = function() return Vector3Box.unbox(Vector3(1, 2, 3)) end, error = BOX},
	{name = "unbox of another box", run = function() return Vector3Box.unbox(QuaternionBox()) end, error = BOX},
	{name = "the component read of another userdata",
	 run = function() return Vector3Box.__index(QuaternionBox(), "x") end, error = BOX},
	{name = "the component write of a temporary",
	 run = function() return Vector3Box.__newindex(Vector3(1, 2, 3), "x", 1) end, error = BOX},
	{name = "boxes are equal only to themselves",
	 run = function() local a, b = Vector3Box(1, 2, 3), Vector3Box(1, 2, 3) return a == b, a == a end,
	 expect = {false, true}},
	{name = "text", run = function() return tostring(Vector3Box(1, 2.5, -3)) end, expect = {"Vector3Box(1, 2.5, -3)"}},
}
