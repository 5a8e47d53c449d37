-- Finds every function a script can reach: breadth first through the tables
-- reachable from the globals and through their metatables, keys in sorted
-- order, so that a module is named by its shortest path ("Level", not
-- "Kelvaron.Level") and the order is the same on every run. A function
-- reached twice is called once. A table's metatable "__call" is called
-- through the table, as scripts call it (Vector3(1, 2, 3)).

local walk = {}

-- Functions that are skipped, each for its job: what they do to the program
-- is what they are for, not a fault.
walk.SKIPPED = {
	-- Ends the program after the frame: the sweep would stop there.
	["Application.quit"] = true,
	-- Blocks the main thread for the milliseconds it is given (1e30 of them).
	["Application.sleep"] = true,
	-- The console's crash test: each kind it knows crashes on purpose.
	["Console.crash"] = true,
	-- Sets the environment of the calling function, the sweep's own loop:
	-- the sweep could no longer find its tables.
	["setfenv"] = true,
}

local function sorted_keys(t)
	local keys = {}
	for k in pairs(t) do
		if type(k) == "string" then keys[#keys + 1] = k end
	end
	table.sort(keys)
	return keys
end

-- `own` holds the sweep's own tables and functions, left out of the walk.
-- Each entry: {name, module (the table's path), fn, offset}: offset 1 when
-- the call passes the table itself as argument 1 (a metatable's __call).
function walk.functions(own)
	local seen = {}
	for v in pairs(own) do seen[v] = true end
	local found = {}
	local queue = {{_G, ""}}
	local at = 1
	while at <= #queue do
		local t, path = queue[at][1], queue[at][2]
		at = at + 1
		for _, key in ipairs(sorted_keys(t)) do
			local v = rawget(t, key)
			local name = path == "" and key or path .. "." .. key
			if type(v) == "function" and not seen[v] then
				seen[v] = true
				found[#found + 1] = {name = name, module = path, fn = v, offset = 0}
			elseif type(v) == "table" and not seen[v] then
				seen[v] = true
				queue[#queue + 1] = {v, name}
			end
		end
		local meta = getmetatable(t)
		if type(meta) == "table" and not seen[meta] then
			seen[meta] = true
			local call = rawget(meta, "__call")
			if type(call) == "function" and not seen[call] then
				seen[call] = true
				local target = t
				found[#found + 1] = {name = path .. "()", module = path, offset = 1,
					fn = function(...) return target(...) end}
			end
			queue[#queue + 1] = {meta, path .. ".<metatable>"}
		end
	end
	return found
end

-- Whether `name` is chosen by the option lists: `only` (module or function
-- names; empty takes everything) and `skip`.
function walk.chosen(entry, options)
	if walk.SKIPPED[entry.name] then return false end
	for _, s in ipairs(options.skip or {}) do
		if s == entry.name or s == entry.module then return false end
	end
	local only = options.only or {}
	if #only == 0 then return true end
	for _, s in ipairs(only) do
		if s == entry.name or s == entry.module then return true end
	end
	return false
end

return walk
