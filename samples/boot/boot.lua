-- The sample game: prints what happens each frame and quits after the number
-- of frames that the settings' script data names.

local frames = 0
local frames_to_run = 1

function init()
	local data = Application.settings()
	if type(data) == "table" and type(data.frames) == "number" then
		frames_to_run = data.frames
	end
	print("boot: init on " .. Application.platform() .. ", arguments: " .. table.concat({Application.argv()}, " "))
	print("boot: running " .. frames_to_run .. " frames")
end

function update(dt)
	frames = frames + 1
	print("boot: update frame " .. frames)
	if frames >= frames_to_run then
		Application.quit()
	end
end

function render()
	print("boot: render frame " .. frames)
end

function shutdown()
	print("boot: shutdown after " .. frames .. " frames")
end
