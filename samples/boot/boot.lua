-- The sample game: makes a world with a viewport, prints what happens each
-- frame, hands the world's state to the renderer and quits after the number of
-- frames that the settings' script data names.

local frames = 0
local frames_to_run = 1
local world
local viewport

function init()
	local data = Application.settings()
	if type(data) == "table" and type(data.frames) == "number" then
		frames_to_run = data.frames
	end
	print("boot: init on " .. Application.platform() .. ", arguments: " .. table.concat({Application.argv()}, " "))
	world = Application.new_world()
	viewport = Application.create_viewport(world, "drovik_debug")
	print("boot: running " .. frames_to_run .. " frames in " .. #Application.worlds() .. " world")
end

function update(dt)
	frames = frames + 1
	print("boot: update frame " .. frames)
	if frames >= frames_to_run then
		Application.quit()
	end
end

function render()
	Application.update_render_world(world)
	print("boot: render frame " .. frames)
end

function shutdown()
	Application.destroy_viewport(world, viewport)
	Application.release_world(world)
	print("boot: shutdown after " .. frames .. " frames")
end
