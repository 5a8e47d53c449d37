-- The script-surface sweep, run as the game's boot script: it builds a world
-- of every kind of object, calls every function a script can reach with
-- hostile arguments (sweep/calls.lua), sends every console command hostile
-- words (sweep/console.lua) and quits. Every call must return or raise a Lua
-- error: the program must live through all of them. A few functions run per
-- frame, the world is stepped after each, and every line the test reads
-- starts with "sweep: ".
--
-- The settings' script data "sweep" holds the options: `only` and `skip`
-- (lists of module or function names), `after` (a function name: the sweep
-- starts past it), `verbose` (a line before every call), `console` and
-- `functions` (false leaves that part out).

local walk = require("sweep/walk")
local calls = require("sweep/calls")
local console = require("sweep/console")
local fixture_module = require("sweep/fixture")

Sweep = Sweep or {}

local CALLS_PER_FRAME = 3000

local function options()
	local data = Application.settings()
	local o = type(data) == "table" and type(data.sweep) == "table" and data.sweep or {}
	o.only = type(o.only) == "table" and o.only or {}
	o.skip = type(o.skip) == "table" and o.skip or {}
	return o
end

-- The sweep's own tables and functions, which the walk leaves out.
local function own()
	local t = {[Sweep] = true, [walk] = true, [calls] = true, [console] = true, [fixture_module] = true,
		[require("sweep/values")] = true, [init] = true, [update] = true, [render] = true, [shutdown] = true}
	for _, m in ipairs({walk, calls, console, fixture_module, require("sweep/values")}) do
		for _, v in pairs(m) do
			if type(v) == "function" or type(v) == "table" then t[v] = true end
		end
	end
	return t
end

function init()
	local s = Sweep
	s.options = options()
	s.counts = {calls = 0, returned = 0, raised = 0, reached = 0}
	s.notes = {}
	s.functions = {}
	if s.options.functions ~= false then
		-- `after` starts the sweep past the function it names.
		local started = not s.options.after
		for _, entry in ipairs(walk.functions(own())) do
			if started and walk.chosen(entry, s.options) then s.functions[#s.functions + 1] = entry end
			started = started or entry.name == s.options.after
		end
	end
	s.console = s.options.console ~= false and console.plan(s.options) or {}
	s.next_function = 1
	s.next_command = 1
	s.console_calls = 0
	s.fixture = fixture_module.build()
	for _, m in ipairs(s.fixture.missing) do print("sweep: fixture lacks " .. m) end
	print(string.format("sweep: %d functions and %d console commands to call", #s.functions, #s.console))
end

local function sweep_functions()
	local s = Sweep
	local before = s.counts.calls
	while s.next_function <= #s.functions and s.counts.calls - before < CALLS_PER_FRAME do
		local entry = s.functions[s.next_function]
		s.next_function = s.next_function + 1
		print("sweep: function " .. entry.name)
		calls.sweep(entry, s.fixture, s.options, s.counts, s.notes)
		s.fixture = s.fixture:after(entry.name, s.options.verbose)
	end
end

local function sweep_console()
	local s = Sweep
	local command = s.console[s.next_command]
	s.next_command = s.next_command + 1
	print("sweep: console " .. command.name)
	s.console_calls = s.console_calls + console.sweep(command, s.options)
end

local function finish()
	local s = Sweep
	for _, note in ipairs(s.notes) do print("sweep: message names an internal: " .. note) end
	print(string.format("sweep: %d functions, %d calls (%d returned, %d raised), %d functions returned from a call",
		#s.functions, s.counts.calls, s.counts.returned, s.counts.raised, s.counts.reached))
	print(string.format("sweep: %d console commands, %d command lines", #s.console, s.console_calls))
	print("sweep: done")
	s.fixture:destroy()
	Application.quit()
end

local function step()
	local s = Sweep
	if s.next_function <= #s.functions then
		sweep_functions()
	elseif s.next_command <= #s.console then
		sweep_console()
	else
		s.finished = true
		finish()
	end
end

-- An error of the sweep's own (not of a call it makes) ends the sweep with
-- a line the test fails on, instead of reaching the game's error handling.
function update(dt)
	local s = Sweep
	if s.finished then return end
	local ok, err = pcall(step)
	if not ok then
		print("sweep: broke: " .. tostring(err))
		s.finished = true
		pcall(finish)
	end
end

function render()
	local s = Sweep
	local f = s.fixture
	if f and not s.finished then
		pcall(Application.render_world, f.world, f.camera, f.viewport, f.shading_environment)
	end
end

function shutdown() end
