-- The sample game: makes a world with a viewport, prints what happens each
-- frame, hands the world's state to the renderer and quits after the number of
-- frames that the settings' script data names.
--
-- A console "refresh" runs this file again when it has changed, but not init().
-- The game's state therefore lives in one global table that a second run finds
-- and keeps: an edited sample goes on where it was, with the same world.

Sample = Sample or {frames = 0, frames_to_run = 1}

function init()
	local data = Application.settings()
	if type(data) == "table" and type(data.frames) == "number" then
		Sample.frames_to_run = data.frames
	end
	print("boot: init on " .. Application.platform() .. ", arguments: " .. table.concat({Application.argv()}, " "))
	Sample.world = Application.new_world()
	Sample.viewport = Application.create_viewport(Sample.world, "drovik_debug")
	print("boot: running " .. Sample.frames_to_run .. " frames in " .. #Application.worlds() .. " world")
end

function update(dt)
	Sample.frames = Sample.frames + 1
	print("boot: update frame " .. Sample.frames)
	if Sample.frames >= Sample.frames_to_run then
		Application.quit()
	end
end

function render()
	Application.update_render_world(Sample.world)
	print("boot: render frame " .. Sample.frames)
end

function shutdown()
	Application.destroy_viewport(Sample.world, Sample.viewport)
	Application.release_world(Sample.world)
	print("boot: shutdown after " .. Sample.frames .. " frames")
end
