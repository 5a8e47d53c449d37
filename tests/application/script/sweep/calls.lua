-- The calls of one function. Position by position, every value of the pool
-- is passed after the arguments found so far; among the plausible values the
-- first one the function takes at that position (a call that returns, else
-- one whose error blames no argument up to it) becomes the argument there,
-- so that the hostile values at the next position reach code past the first
-- type check. The walk ends where no plausible value gets past, or where the
-- function does the same whatever it is given (it reads no more arguments).

local values = require("sweep/values")

local calls = {}

local MAX_POSITIONS = 7

-- The argument number the error blames, nil when it blames none.
local function blamed(err)
	if type(err) ~= "string" then return nil end
	local n = err:match("bad argument #(%d+)")
	return n and tonumber(n) or nil
end

-- Whether the error says "got light userdata" of an argument the engine can
-- name: a live object of a known kind passed where another was expected.
local function names_nothing(err, args, offset)
	local b = blamed(err)
	if not b or not err:find("got light userdata", 1, true) then return false end
	local value = args[b - offset]
	if getmetatable(value) ~= "LightUserData" then return false end
	local ok, kind = pcall(Script.type_name, value)
	return ok and kind ~= "unknown light userdata" and kind ~= "nullptr"
end

local function describe(name, labels, n)
	return name .. "(" .. table.concat(labels, ", ", 1, n) .. ")"
end

-- Runs the calls of `entry`; adds to `counts` (calls, returned, raised, and
-- reached: the functions of which one call returned, which got past their
-- error paths) and appends to `notes` the errors whose text names an engine
-- internal.
function calls.sweep(entry, fixture, options, counts, notes)
	local fn = entry.fn
	local pool = values.pool(fixture, entry.module)
	local args, labels = {}, {}
	local verbose = options.verbose
	local returned = false

	local function call(n)
		if verbose then print("sweep: call " .. describe(entry.name, labels, n)) end
		counts.calls = counts.calls + 1
		local ok, err = pcall(fn, unpack(args, 1, n))
		if ok then
			counts.returned = counts.returned + 1
			returned = true
		else
			counts.raised = counts.raised + 1
			if #notes < 200 and names_nothing(err, args, entry.offset) then
				notes[#notes + 1] = describe(entry.name, labels, n) .. " -> " .. err
			end
		end
		return ok, err
	end

	for position = 1, MAX_POSITIONS do
		labels[position] = "(none)"
		args[position] = nil
		local base_ok, base_err = call(position - 1)
		local best, best_rank = nil, 0
		local differs = false
		for _, v in ipairs(pool) do
			args[position] = v.value
			labels[position] = v.label
			local ok, err = call(position)
			if ok ~= base_ok or (not ok and err ~= base_err) then differs = true end
			if v.plausible then
				local b = blamed(err)
				local rank = ok and 2 or ((b == nil or b > position + entry.offset) and 1 or 0)
				if rank > best_rank then best, best_rank = v, rank end
			end
		end
		if not best or not differs then break end
		args[position] = best.value
		labels[position] = best.label
	end
	if returned then counts.reached = counts.reached + 1 end
end

return calls
