-- The sample game: makes a world, spawns a camera, a light, a floor, a
-- cube 3 m above the floor, beside it a skinned unit whose state machine
-- swings its two boxes (and lifts them for ten frames midway, sent its
-- events from here) and on its other side, off the floor's edge, a box
-- hanging by a joint from a static one, lets the cube fall onto the floor and
-- draws the world through the camera every frame with a green line box around
-- the cube and, on a screen GUI in the top left corner, a rectangle with the
-- text "Tarnvel2", loads the sample level up and to the right (its flow spawns
-- a box on it), above the cube plays a node animation that slides a small
-- box left and right, up and to the right of it plays a particle effect of a
-- few billboards, plays a short sound once, prints what happens each frame
-- (the cube's height and the hanging box's among it) and quits after the
-- number of frames that the settings' script data names, but not while a pad
-- still rumbles.
--
-- A console "refresh" runs this file again when it has changed, but not init().
-- The game's state therefore lives in one global table that a second run finds
-- and keeps: an edited sample goes on where it was, with the same world.

Sample = Sample or {frames = 0, frames_to_run = 1}
-- The pendulum's root this far left of the cube and this high above the
-- floor's top; the joint's point is this far below the root.
Sample.pendulum_place = {offset = -5.5, height = 5.5, pivot_below_root = 0.4}
-- Where the drop happens: the floor's top this far ahead of the camera, at
-- this height, the cube's centre this much above where it comes to rest (its
-- half size, 1 m, above the floor's top).
Sample.drop = {distance = 8, floor_top = -3, height = 3, cube_half_size = 1, light_height = 4}
-- The line box stands this far off the cube's faces, so that the faces do not hide its edges.
Sample.box_clearance = 0.02
-- The skinned unit stands on the floor this far right of the cube, turned so
-- that its boxes rise one above the other and swing across the view.
Sample.skinned_offset = 3
-- The GUI's rectangle and text, in pixels from the screen's top left
-- corner: the font's pictures are 7 texels high, drawn here at twice their size.
Sample.banner = {margin = 16, width = 124, height = 40, text = "Tarnvel2", text_inset = 14, text_size = 14,
	color = {255, 160, 32, 48}}
-- The skinned unit's state machine: in these frames, after the frame's
-- states are printed, its event "lift" crossfades it to the lift clip and
-- "swing" back, so the next frame prints the new state; every frame prints
-- each layer's state.
Sample.skinned_events = {[30] = "lift", [40] = "swing"}
-- The envelope each pad plays, by pad number.
Sample.envelopes = Sample.envelopes or {}

-- The pads: a user's pad says when it is bound; cross rumbles the large motor
-- at half strength, plays an envelope on the small one and colours the light
-- bar. Returns whether a pad still plays its envelope.
local function update_pads(dt)
	local rumbling = false
	local envelopes = Sample.envelopes
	for i = 1, 7 do
		local pad = _G["Pad" .. i]
		if pad.connected() then
			print("boot: Pad" .. i .. " bound to user " .. pad.user_id() .. " in frame " .. Sample.frames)
		end
		local small = pad.rumble_motor_index("small")
		if envelopes[i] and pad.is_rumble_effect_playing(small, envelopes[i]) then
			print(string.format("boot: Pad%d envelope playing in frame %d, dt %.9g", i, Sample.frames, dt))
			rumbling = true
		end
		if pad.active() and pad.pressed(pad.button_index("cross")) then
			local stick = pad.axis(pad.axis_index("left"), pad.RAW)
			print(string.format("boot: Pad%d cross pressed in frame %d, left stick x %.7f", i, Sample.frames,
				Vector3.x(stick)))
			pad.set_rumble(pad.rumble_motor_index("large"), 0.5)
			envelopes[i] = pad.rumble_effect(small, {attack = 0.1, sustain = 0.2, release = 0.2})
			pad.set_light_bar_color(Quaternion.from_elements(255, 0x33, 0x66, 0x99))
			rumbling = true
		end
	end
	return rumbling
end

-- The ray and the push: each frame a ray is cast straight down at the cube
-- from this height above the floor's top, and its distance printed when the
-- world answers it, in that frame's update; at the push frame the cube is
-- pushed sideways, as if a body of its own mass hit it at that velocity.
Sample.probe = {height = 6, push_frame = 36, push_velocity = -6}

function init_probe(world)
	Sample.cube_actor = Unit.actor(Sample.cube, 0)
	Sample.ray = PhysicsWorld.make_raycast(World.physics_world(world), function(hit, position, distance)
		if hit then
			print(string.format("boot: ray down to the cube in frame %d, %.4f", Sample.frames, distance))
		else
			print("boot: ray down missed the cube in frame " .. Sample.frames)
		end
	end, "closest", "types", "dynamics")
end

-- The cube's actor is taken from the cube again each frame: a refresh of the
-- cube's unit rebuilds it, and its old actor is gone.
function update_probe()
	local probe = Sample.probe
	Sample.cube_actor = Unit.actor(Sample.cube, 0)
	local actor = Sample.cube_actor
	local at = Actor.position(actor)
	Raycast.cast(Sample.ray, Vector3(Vector3.x(at), Vector3.y(at), Sample.drop.floor_top + probe.height),
		Vector3(0, 0, -1))
	if Sample.frames == probe.push_frame then
		Actor.push(actor, Vector3(probe.push_velocity, 0, 0), Actor.mass(actor))
		print(string.format("boot: cube pushed in frame %d, now at x %.4f moving at %.4f", Sample.frames,
			Vector3.x(at), Vector3.x(Actor.velocity(actor))))
	end
end

-- The sample level: loaded up and to the right of the view, against the
-- background, its flow spawns a box on its slab when told the level is
-- loaded. Each frame prints the time of the level's story, which raises its
-- post. In the frame Sample.destroy_level_frame names (none unless a caller
-- sets it) the level's flow takes the box away and the level goes.
Sample.level_place = {x = 4.5, y = 14, z = 1, story = "rise", clear_event = "clear"}

function init_level(world)
	local place = Sample.level_place
	local level = World.load_level(world, "levels/sample", Vector3(place.x, place.y, place.z))
	Level.trigger_level_loaded(level)
	Sample.level = level
	print(string.format("boot: level loaded with %d units", #Level.units(level)))
	Sample.story = Storyteller.play_level_story(World.storyteller(world), level, place.story)
end

function update_level()
	if not Sample.level then
		return
	end
	print(string.format("boot: level story time %.4f in frame %d",
		Storyteller.time(World.storyteller(Sample.world), Sample.story), Sample.frames))
	if Sample.frames == Sample.destroy_level_frame then
		Level.trigger_event(Sample.level, Sample.level_place.clear_event)
		World.destroy_level(Sample.world, Sample.level)
		Sample.level = nil
		print("boot: level destroyed in frame " .. Sample.frames)
	end
end

-- The car: a four-wheel car on a ground of its own behind the camera, out of
-- the frames' view. It settles on its springs, is put in first gear with the
-- accelerator held down at the drive frame, shifts into reverse at the
-- reverse frame, and its gear and forward speed are printed every frame.
Sample.car_place = {behind = -30, drive_frame = 5, reverse_frame = 30}

function init_car(world)
	local place = Sample.car_place
	local ground_top = Sample.drop.floor_top
	World.spawn_unit(world, "units/sample_car_ground", Vector3(0, place.behind, ground_top))
	-- The wheels' bottoms (0.9 m below the chassis' centre) a little above the ground.
	Sample.car = World.spawn_unit(world, "units/sample_car", Vector3(0, place.behind, ground_top + 1.2))
	Sample.vehicle = Unit.vehicle(Sample.car)
end

function update_car()
	local place = Sample.car_place
	local vehicle = Sample.vehicle
	if Sample.frames == place.drive_frame then
		Vehicle.set_gear(vehicle, 1)
		Vehicle.set_accelerator(vehicle, 1)
		print("boot: car shifted into gear 1 in frame " .. Sample.frames)
	elseif Sample.frames == place.reverse_frame then
		Vehicle.set_gear(vehicle, -1)
		print("boot: car shifted into reverse in frame " .. Sample.frames)
	end
	print(string.format("boot: car in gear %d in frame %d, %.4f m/s forward", Vehicle.current_gear(vehicle),
		Sample.frames, Vehicle.forward_speed(vehicle)))
end

-- The slider: a small grey box above the cube, on a unit without physics,
-- whose node animation carries it left and right across the view; it plays
-- looping from init, and each frame prints where the animation has put the
-- box.
Sample.slider_place = {x = 0, y = 8, z = 3.2, node = "slider"}

function init_slider(world)
	local place = Sample.slider_place
	Sample.slider = World.spawn_unit(world, "units/sample_slider", Vector3(place.x, place.y, place.z))
	Unit.play_simple_animation(Sample.slider, nil, nil, true)
end

function update_slider()
	local slider = Sample.slider
	local at = Unit.world_position(slider, Unit.node(slider, Sample.slider_place.node))
	print(string.format("boot: slider across at %.4f in frame %d", Vector3.x(at), Sample.frames))
end

-- The effect: a few magenta billboards up and to the right of the cube, at
-- its distance and out of everything else's way, born at once and kept for
-- the whole run; each frame prints how many particles it shows.
Sample.effect_place = {x = 5.5, y = 8, z = 2.7, name = "effects/sample"}

function init_effect(world)
	local place = Sample.effect_place
	Sample.effect = World.create_particles(world, place.name, Vector3(place.x, place.y, place.z))
	print("boot: effect " .. place.name .. " playing as " .. Sample.effect)
end

function update_effect()
	print(string.format("boot: effect shows %d particles in frame %d",
		World.num_particles(Sample.world, Sample.effect), Sample.frames))
end

function init()
	local data = Application.settings()
	if type(data) == "table" and type(data.frames) == "number" then
		Sample.frames_to_run = data.frames
	end
	print("boot: init on " .. Application.platform() .. ", arguments: " .. table.concat({Application.argv()}, " "))
	local world = Application.new_world()
	Sample.world = world
	Sample.viewport = Application.create_viewport(world, "scene")
	Sample.shading_environment = World.create_shading_environment(world, "scene")
	-- Every frame steps the world by 1/30 s, however fast the machine draws
	-- it: the drop takes the same course on every run.
	Application.set_time_step_policy("no_smoothing", "external_step_range", 1 / 30, 1 / 30)
	-- The physics events of the drop are logged: the cube finding the floor.
	Console.physics("debug_events", "on")
	local drop = Sample.drop
	local camera_unit = World.spawn_unit(world, "scene_camera")
	World.spawn_unit(world, "scene_light", Vector3(0, drop.distance, drop.floor_top + drop.light_height))
	World.spawn_unit(world, "scene_floor", Vector3(0, drop.distance, drop.floor_top))
	Sample.cube = World.spawn_unit(world, "scene_cube",
		Vector3(0, drop.distance, drop.floor_top + drop.cube_half_size + drop.height))
	Sample.skinned = World.spawn_unit(world, "units/skinned_sample",
		Vector3(Sample.skinned_offset, drop.distance, drop.floor_top), Quaternion.axis_angle(Vector3(1, 0, 0), math.pi / 2))
	local place = Sample.pendulum_place
	Sample.pendulum = World.spawn_unit(world, "scene_pendulum",
		Vector3(place.offset, drop.distance, drop.floor_top + place.height))
	Sample.camera = Unit.camera(camera_unit, "camera")
	Sample.lines = World.create_line_object(world)
	-- A screen GUI's y runs up from the bottom edge; text stands on its base line.
	local banner = Sample.banner
	local _, screen_height = Gui.resolution()
	local bottom = screen_height - banner.margin - banner.height
	Sample.gui = World.create_screen_gui(world, "material", "gui")
	Gui.rect(Sample.gui, Vector2(banner.margin, bottom, 1), Vector2(banner.width, banner.height),
		Color(unpack(banner.color)))
	local base_line = bottom + (banner.height - banner.text_size) / 2
	Gui.text(Sample.gui, banner.text, "gui_font", banner.text_size, "font",
		Vector2(banner.margin + banner.text_inset, base_line, 2))
	print(string.format("boot: GUI rect at %d %d size %d %d, text \"%s\" at %d %d size %d", banner.margin, bottom,
		banner.width, banner.height, banner.text, banner.margin + banner.text_inset, base_line, banner.text_size))
	Sample.sound = World.play_sound(world, "sounds/sample")
	print("boot: playing sounds/sample as voice " .. Sample.sound)
	print("boot: running " .. Sample.frames_to_run .. " frames in " .. #Application.worlds() .. " world")
	init_probe(world)
	init_level(world)
	init_car(world)
	init_slider(world)
	init_effect(world)
end

function update(dt)
	Sample.frames = Sample.frames + 1
	print("boot: update frame " .. Sample.frames)
	update_probe()
	World.update(Sample.world, dt)
	update_level()
	update_car()
	update_slider()
	update_effect()
	-- The box follows the cube: drawn anew every frame, where the cube now is.
	local half = Sample.drop.cube_half_size + Sample.box_clearance
	LineObject.reset(Sample.lines)
	LineObject.add_box(Sample.lines, Quaternion.from_elements(255, 0, 255, 0), Unit.world_pose(Sample.cube, 0),
		Vector3(half, half, half))
	LineObject.dispatch(Sample.world, Sample.lines)
	local height = Vector3.z(Unit.world_position(Sample.cube, 0))
	print(string.format("boot: cube height %.4f in frame %d, %.4f above the floor", height, Sample.frames,
		height - Sample.drop.floor_top))
	print(string.format("boot: cube across at %.4f in frame %d", Vector3.x(Unit.world_position(Sample.cube, 0)),
		Sample.frames))
	local pivot = Vector3.z(Unit.world_position(Sample.pendulum, 0)) - Sample.pendulum_place.pivot_below_root
	local bob = Vector3.z(Unit.world_position(Sample.pendulum, Unit.node(Sample.pendulum, "bob")))
	print(string.format("boot: hanging box height %.4f in frame %d, %.4f below its pivot", bob, Sample.frames,
		pivot - bob))
	local states = {Unit.animation_get_state(Sample.skinned)}
	for i = 1, #states do states[i] = tostring(states[i]) end
	print(string.format("boot: skinned unit state %s in frame %d", table.concat(states, " "), Sample.frames))
	local event = Sample.skinned_events[Sample.frames]
	if event then
		Unit.animation_event(Sample.skinned, event)
		print(string.format("boot: skinned unit event %s in frame %d", event, Sample.frames))
	end
	local rumbling = update_pads(dt)
	if Sample.frames >= Sample.frames_to_run and not rumbling then
		Application.quit()
	end
end

function render()
	Application.render_world(Sample.world, Sample.camera, Sample.viewport, Sample.shading_environment)
	print("boot: render frame " .. Sample.frames)
end

function shutdown()
	World.destroy_line_object(Sample.world, Sample.lines)
	World.destroy_gui(Sample.world, Sample.gui)
	World.destroy_shading_environment(Sample.world, Sample.shading_environment)
	Application.destroy_viewport(Sample.world, Sample.viewport)
	Application.release_world(Sample.world)
	print("boot: shutdown after " .. Sample.frames .. " frames")
end
