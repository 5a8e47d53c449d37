-- The console sweep: every command of the "Console" table, sent as a tool
-- sends it (Application.console_command, which goes through the program's
-- command receiver), with hostile words alone and after each of its
-- sub-commands as its help lists them.

local console = {}

-- Commands, or a command's first word, left out for their job.
console.SKIPPED = {
	-- Crashes on purpose: every kind it knows is a crash test.
	crash = true,
	-- Reboots the application: the sweep would start again from its init.
	reboot = true,
}
console.SKIPPED_WORDS = {
	-- Pauses the game until a tool sends "game unpause", and the sweep is no tool.
	game = {pause = true},
}

-- Words sent after a command's sets, to undo what its valid words set: a
-- disk seek time makes every later file operation of the sweep wait.
console.RESET = {
	file_system = {"emulate_seek_time", "0"},
}

local BIG = string.rep("9", 1024 * 1024)

local WORDS = {"", "nan", "-nan", "inf", "-inf", "1e30", "-1e30", "1e400", "0", "-1", "0x7fffffff", "4294967296",
	"0.5", "true", "x", "#zz", "-", "%s%s%n", "[[", "]====", "\"", "on", "off", BIG}

-- The first word of each usage line of the command's help ("list <TYPE>" is
-- the sub-command "list").
local function sub_commands(name)
	local help = ConsoleHelp and rawget(ConsoleHelp, name)
	local subs = {}
	if type(help) == "table" and type(help.subindex) == "table" then
		for _, usage in ipairs(help.subindex) do
			local first = type(usage) == "string" and usage:match("^%s*([^%s<%[]+)")
			if first then subs[#subs + 1] = first end
		end
	end
	return subs
end

local function sorted_commands()
	local names = {}
	for k, v in pairs(Console) do
		if type(k) == "string" and type(v) == "function" then names[#names + 1] = k end
	end
	table.sort(names)
	return names
end

-- One list per command: each entry {label, words...}.
function console.plan(options)
	local plan = {}
	for _, name in ipairs(sorted_commands()) do
		local chosen = not console.SKIPPED[name]
		for _, s in ipairs(options.skip or {}) do
			if s == "Console." .. name then chosen = false end
		end
		if chosen and options.only and #options.only > 0 then
			chosen = false
			for _, s in ipairs(options.only) do
				if s == "Console." .. name or s == "Console" then chosen = true end
			end
		end
		if chosen then
			local sets = {{}}
			for _, w in ipairs(WORDS) do sets[#sets + 1] = {w} end
			for _, sub in ipairs(sub_commands(name)) do
				if not (console.SKIPPED_WORDS[name] and console.SKIPPED_WORDS[name][sub]) then
					sets[#sets + 1] = {sub}
					for _, w in ipairs(WORDS) do
						sets[#sets + 1] = {sub, w}
						sets[#sets + 1] = {sub, w, w}
						sets[#sets + 1] = {sub, "1", w}
					end
				end
			end
			plan[#plan + 1] = {name = name, sets = sets}
		end
	end
	return plan
end

local function label(words)
	local shown = {}
	for i, w in ipairs(words) do shown[i] = #w > 40 and "<1 MB of 9s>" or string.format("%q", w) end
	return table.concat(shown, " ")
end

-- Sends every word set of one command; returns how many were sent.
function console.sweep(command, options)
	for _, words in ipairs(command.sets) do
		if options.verbose then print("sweep: console " .. command.name .. " " .. label(words)) end
		local ok, err = pcall(Application.console_command, command.name, unpack(words))
		if not ok then
			print("sweep: Application.console_command raised for " .. command.name .. " " .. label(words) .. ": " ..
				tostring(err))
		end
	end
	local reset = console.RESET[command.name]
	if reset then pcall(Application.console_command, command.name, unpack(reset)) end
	return #command.sets
end

return console
