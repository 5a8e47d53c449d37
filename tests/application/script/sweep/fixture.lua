-- The sweep's world and the live objects in it, one of every kind a script
-- holds, and the same kinds released: what the sweep passes as arguments.
-- The sweep's calls destroy some of them on purpose (World.destroy_unit,
-- Network.shutdown_game_session, ...); after every function the fixture
-- looks at each object and, when one has gone, makes everything again.

local fixture = {}
fixture.__index = fixture

-- Strings that name something in the sweep's data, tried where a function
-- wants a name: units, levels, effects, sounds, GUI materials and fonts,
-- viewport and shading-environment templates, nodes, collision filters,
-- packages, network objects and messages, mover descriptions, zozazed
-- events, parameters and environments.
local NAMES = {"scene_cube", "levels/sample", "effects/sample", "sounds/sample", "gui", "gui_font", "scene", "camera",
	"root", "default", "boot", "net/sweep", "crate", "count", "chat", "walker", "units/sample_car", "hit", "speed",
	"hall", "splat", "surface", "lod", "ground", "sweep/bars", "sweep/english", "hello", "sweep/curves", "lamp",
	"intensity", "units/sweep_surface"}

local function v3(x, y, z) return Vector3(x, y, z) end

-- Records an object of the fixture `f` under its label; `alive` (optional)
-- tells whether it still lives.
local function keeper(f, prefix)
	return function(label, value, alive)
		if value == nil then error(label .. " came back nil") end
		f.objects[#f.objects + 1] = {label = prefix .. label, value = value, kind = Script.type_name(value), alive = alive}
		return value
	end
end

-- Each step makes one or more objects; a step that fails is reported and
-- leaves its objects out, so that the test can say what the sweep lacked.
local function steps(f, world, prefix)
	local keep = keeper(f, prefix)
	local s = {}
	s[#s + 1] = {"World", function()
		keep("World", world, function() return pcall(World.num_units, world) end)
	end}
	s[#s + 1] = {"Viewport and ShadingEnvironment", function()
		f.viewport = keep("Viewport", Application.create_viewport(world, "scene"))
		f.shading_environment = keep("ShadingEnvironment", World.create_shading_environment(world, "scene"))
	end}
	s[#s + 1] = {"Unit, Actor, Mesh and Material", function()
		local cube = keep("Unit (a cube)", World.spawn_unit(world, "scene_cube", v3(0, 8, 1)),
			function(u) return Unit.alive(u) end)
		local actor = keep("Actor", Unit.actor(cube, 0), function(a) return pcall(Actor.position, a) end)
		local mesh = keep("Mesh", Unit.mesh(cube, 0), function(m) return pcall(Mesh.num_materials, m) end)
		keep("Material", Mesh.material(mesh, 0))
		World.spawn_unit(world, "scene_floor", v3(0, 8, -3))
	end}
	s[#s + 1] = {"Camera and Light", function()
		local cu = World.spawn_unit(world, "scene_camera")
		f.camera = keep("Camera", Unit.camera(cu, "camera"), function(c) return pcall(Camera.near_range, c) end)
		local lu = World.spawn_unit(world, "scene_light", v3(0, 8, 1))
		keep("Light", Unit.light(lu, 0), function(l) return pcall(Light.intensity, l) end)
	end}
	s[#s + 1] = {"skinned Unit", function()
		keep("Unit (skinned)", World.spawn_unit(world, "units/skinned_sample", v3(3, 8, -3)),
			function(u) return Unit.alive(u) end)
	end}
	s[#s + 1] = {"Vehicle", function()
		World.spawn_unit(world, "units/sample_car_ground", v3(0, -30, -3))
		local car = keep("Unit (a car)", World.spawn_unit(world, "units/sample_car", v3(0, -30, -1.8)),
			function(u) return Unit.alive(u) end)
		keep("Vehicle", Unit.vehicle(car), function(v) return pcall(Vehicle.current_gear, v) end)
	end}
	s[#s + 1] = {"Mover", function()
		local walker = keep("Unit (a walker)", World.spawn_unit(world, "units/sweep_walker", v3(-10, 0, 0)),
			function(u) return Unit.alive(u) end)
		keep("Mover", Unit.set_mover(walker, "walker"), function(m) return pcall(Mover.position, m) end)
	end}
	s[#s + 1] = {"Level and Storyteller", function()
		local level = keep("Level", World.load_level(world, "levels/sample", v3(4.5, 14, 1)),
			function(l) return pcall(Level.pose, l) end)
		Level.trigger_level_loaded(level)
		local teller = World.storyteller(world)
		f.numbers[#f.numbers + 1] = {label = prefix .. "story id",
			value = Storyteller.play_level_story(teller, level, "rise")}
	end}
	s[#s + 1] = {"NavigationMesh", function()
		local strip = World.load_level(world, "levels/sweep_strip", v3(-20, 0, 0))
		keep("NavigationMesh", Level.navigation_mesh(strip),
			function(m) return pcall(NavigationMesh.num_polygons, m) end)
	end}
	s[#s + 1] = {"the navigation layer's mesh, tile cache, query and crowd", function()
		-- Released by their own functions, in this order, before their world goes.
		f.rozu = {}
		local navmesh = keep("RozuNavmesh", RozuNavmesh.create(world, "sweep/level"))
		local cache = keep("RozuTileCache", RozuTileCache.create(world, "sweep/level"))
		local query = keep("RozuNavmeshQuery", RozuNavmeshQuery.create(RozuTileCache.navmesh(cache)))
		local crowd = keep("RozuCrowd", RozuCrowd.create(RozuTileCache.navmesh(cache), 4, 0.6))
		f.rozu = {{RozuCrowd.release, crowd}, {RozuNavmeshQuery.release, query}, {RozuTileCache.release, cache},
			{RozuNavmesh.release, navmesh}}
		f.numbers[#f.numbers + 1] = {label = prefix .. "crowd agent index", value = RozuCrowd.add_agent(crowd,
			v3(6, 12, 0), {radius = 0.5, height = 2, max_acceleration = 8, max_speed = 3.5, collision_query_range = 6,
				path_opt_range = 15, seperation_weight = 0, avoidance_type = 0, agent_type = 0})}
	end}
	s[#s + 1] = {"PhysicsWorld and Raycast", function()
		local pw = keep("PhysicsWorld", World.physics_world(world))
		keep("Raycast", PhysicsWorld.make_raycast(pw, function() end, "closest"))
	end}
	s[#s + 1] = {"ScatterSystem", function()
		local scatter = keep("ScatterSystem", World.scatter_system(world))
		local brush = ScatterSystem.make_brush(scatter, {unit = "scene_cube", spawn_distance = 10, unspawn_distance = 12})
		f.numbers[#f.numbers + 1] = {label = prefix .. "scatter brush id", value = brush}
		f.numbers[#f.numbers + 1] = {label = prefix .. "scatter observer id",
			value = ScatterSystem.make_observer(scatter, v3(0, 0, 0))}
		f.numbers[#f.numbers + 1] = {label = prefix .. "scatter spawn id", value = ScatterSystem.spawn(scatter, brush)}
	end}
	s[#s + 1] = {"particle effect", function()
		f.numbers[#f.numbers + 1] = {label = prefix .. "particle effect id",
			value = World.create_particles(world, "effects/sample", v3(5.5, 8, 2.7))}
	end}
	s[#s + 1] = {"Gui", function()
		keep("Gui (screen)", World.create_screen_gui(world, "material", "gui"),
			function(g) return pcall(Gui.is_visible, g) end)
		keep("Gui (world)", World.create_world_gui(world, Matrix4x4.identity(), 1, 1, "material", "gui"),
			function(g) return pcall(Gui.is_visible, g) end)
	end}
	s[#s + 1] = {"LineObject", function()
		keep("LineObject", World.create_line_object(world))
	end}
	s[#s + 1] = {"sound", function()
		f.numbers[#f.numbers + 1] = {label = prefix .. "sound id", value = World.play_sound(world, "sounds/sample")}
	end}
	s[#s + 1] = {"ZozazedWorld, a playing event and a sound scape source", function()
		local zw = keep("ZozazedWorld", World.zozazed_world(world))
		f.numbers[#f.numbers + 1] = {label = prefix .. "playing event id", value = ZozazedWorld.trigger_event(zw, "hit")}
		f.numbers[#f.numbers + 1] = {label = prefix .. "sound scape source id",
			value = ZozazedWorld.add_sound_scape_source(zw, "hit", v3(1, 0, 0), {range = 100})}
	end}
	s[#s + 1] = {"a decal and an ice painter on a mesh with a triangle finder", function()
		local surface = keep("Unit (a surface)", World.spawn_unit(world, "units/sweep_surface", v3(8, 8, 0)),
			function(u) return Unit.alive(u) end)
		local down = Matrix4x4.from_quaternion_position(Quaternion.axis_angle(v3(1, 0, 0), -math.pi / 2), v3(8, 8, 1))
		local decal = Unit.project_decal(surface, down, v3(1, 2, 1), "splat")
		if decal < 0 then error("the decal reached no triangle") end
		f.numbers[#f.numbers + 1] = {label = prefix .. "decal id", value = decal}
		local mesh = keep("Mesh (with a triangle finder)", Unit.mesh(surface, "surface"),
			function(m) return pcall(Mesh.num_materials, m) end)
		keep("VertexColorManipulator", VertexColorManipulator(world, mesh),
			function(p) return pcall(VertexColorManipulator.initial_time, p) end)
	end}
	s[#s + 1] = {"TerrainObject and LODObject", function()
		local land = keep("Unit (terrain and LOD)", World.spawn_unit(world, "units/sweep_land", v3(-8, 8, 0)),
			function(u) return Unit.alive(u) end)
		keep("TerrainObject", Unit.terrain(land, "ground"), function(t) return pcall(Terrain.num_materials, t) end)
		keep("LODObject", Unit.lod_object(land, "lod"), function(l) return pcall(LODObject.node, l) end)
	end}
	s[#s + 1] = {"VideoPlayer", function()
		keep("VideoPlayer", World.create_video_player(world, "sweep/bars", true),
			function(v) return pcall(VideoPlayer.number_of_frames, v) end)
	end}
	s[#s + 1] = {"Replay", function()
		local replay = World.replay(world)
		if replay then keep("Replay", replay) end
	end}
	return s
end

-- Objects without a world: strings and curves.
local function resource_steps(f, prefix)
	local keep = keeper(f, prefix)
	return {
		{"Localizer", function() keep("Localizer", Localizer("sweep/english")) end},
		{"AnimationCurves", function() keep("AnimationCurves", AnimationCurves("sweep/curves")) end},
	}
end

-- Handles and ids of objects destroyed in the sweep's own world after a new
-- object of the same kind was made, which may have taken the old one's place
-- (its address or its id): an old handle must never reach the new object.
local function stale_after_reuse(world)
	local stale = {}
	local function add(label, value) stale[#stale + 1] = {label = "stale " .. label .. " (a new one was made after)", value = value} end
	local function twice(label, make, destroy)
		local ok, old = pcall(make)
		if not ok or old == nil then return end
		pcall(destroy, old)
		pcall(World.update, world, 0)
		pcall(make)
		add(label, old)
	end
	twice("Gui", function() return World.create_screen_gui(world, "material", "gui") end,
		function(g) World.destroy_gui(world, g) end)
	twice("LineObject", function() return World.create_line_object(world) end,
		function(l) World.destroy_line_object(world, l) end)
	twice("Viewport", function() return Application.create_viewport(world, "scene") end,
		function(v) Application.destroy_viewport(world, v) end)
	twice("ShadingEnvironment", function() return World.create_shading_environment(world, "scene") end,
		function(e) World.destroy_shading_environment(world, e) end)
	twice("Unit", function() return World.spawn_unit(world, "scene_cube", v3(0, 0, 40)) end,
		function(u) World.destroy_unit(world, u) end)
	local camera_unit
	twice("Camera", function() camera_unit = World.spawn_unit(world, "scene_camera") return Unit.camera(camera_unit, "camera") end,
		function() World.destroy_unit(world, camera_unit) end)
	local car
	twice("Vehicle", function() car = World.spawn_unit(world, "units/sample_car", v3(0, -60, 40)) return Unit.vehicle(car) end,
		function() World.destroy_unit(world, car) end)
	local cube
	twice("Material", function()
		cube = World.spawn_unit(world, "scene_cube", v3(0, 0, 50))
		return Mesh.material(Unit.mesh(cube, 0), 0)
	end, function() World.destroy_unit(world, cube) end)
	twice("particle effect id", function() return World.create_particles(world, "effects/sample", v3(0, 0, 0)) end,
		function(id) World.destroy_particles(world, id) end)
	twice("sound id", function() return World.play_sound(world, "sounds/sample") end,
		function(id) World.stop_sound(world, id) end)
	local gui = World.create_screen_gui(world, "material", "gui")
	twice("GUI item id", function() return Gui.rect(gui, Vector2(1, 1), Vector2(4, 4)) end,
		function(id) Gui.destroy_rect(gui, id) end)
	return stale
end

-- The network session lives outside every world: the LAN client, a lobby on
-- loopback and a game session hosted here with one game object.
local function network_steps(f, prefix)
	local keep = keeper(f, prefix)
	return {
		{"network session", function()
			keep("LanClient", Network.init_lan_client("net/sweep", 0, 161))
			keep("LanLobby", Network.create_lan_lobby(0, 4), function(l) return pcall(LanLobby.state, l) end)
			-- A session shut down is the released one; the sweep's is the next.
			f.released_network = {{label = "released GameSession", value = Network.create_game_session()}}
			Network.shutdown_game_session()
			local session = keep("GameSession", Network.create_game_session(),
				function(s) return pcall(GameSession.in_session, s) end)
			GameSession.make_game_session_host(session)
			f.numbers[#f.numbers + 1] = {label = prefix .. "game object id",
				value = GameSession.create_game_object(session, "crate", {count = 1})}
		end},
	}
end

local function release_navigation(f)
	for _, r in ipairs(f.rozu or {}) do pcall(r[1], r[2]) end
	f.rozu = nil
end

local function run(f, list)
	for _, step in ipairs(list) do
		local ok, err = pcall(step[2])
		if not ok then
			f.missing[#f.missing + 1] = step[1] .. ": " .. tostring(err)
		end
	end
end

local function shut_network(f)
	pcall(Network.shutdown_game_session)
	for _, o in ipairs(f.objects) do
		if o.kind == "LanClient" then pcall(Network.shutdown_lan_client, o.value) end
	end
end

-- Objects of every kind whose owner has gone: a second world, made and
-- released, with its units and their parts, and a unit destroyed in the
-- sweep's own world.
local function released(f, world)
	local gone = {objects = {}, numbers = {}, missing = {}}
	local other = Application.new_world()
	run(gone, steps(gone, other, "released "))
	release_navigation(gone)
	Application.release_world(other)
	local unit = World.spawn_unit(world, "scene_cube", v3(0, 0, 30))
	World.destroy_unit(world, unit)
	gone.objects[#gone.objects + 1] = {label = "destroyed Unit", value = unit}
	for _, o in ipairs(stale_after_reuse(world)) do gone.objects[#gone.objects + 1] = o end
	return gone.objects
end

function fixture.build()
	local f = setmetatable({objects = {}, numbers = {}, missing = {}, names = NAMES}, fixture)
	-- The world records a replay, so that the replay's functions have one.
	f.world = Application.new_world(Application.ENABLE_REPLAY)
	run(f, steps(f, f.world, ""))
	run(f, network_steps(f, ""))
	run(f, resource_steps(f, ""))
	f.released = released(f, f.world)
	for _, o in ipairs(f.released_network or {}) do f.released[#f.released + 1] = o end
	for _, n in ipairs(f.numbers) do f.objects[#f.objects + 1] = n end
	f.tables = {
		{label = "a scatter brush table", value = {unit = "scene_cube", spawn_distance = 10, unspawn_distance = 12}},
		{label = "a game object field table", value = {count = 1}},
		{label = "a network callback table", value = {}},
		{label = "a save description", value = {name = "sweep", files = {{path = "progress", data = {level = 1}}}}},
	}
	f.stale_vector3 = Vector3(1, 2, 3)
	f.functions_since_build = 0
	return f
end

-- The first object that has gone, by its label; nil when all live.
function fixture:dead()
	for _, o in ipairs(self.objects) do
		if o.alive and not o.alive(o.value) then return o.label end
	end
	return nil
end

function fixture:destroy()
	shut_network(self)
	release_navigation(self)
	pcall(Application.release_world, self.world)
end

-- Steps the world once after a function, as the game's frame would: what a
-- call left behind reaches the engine's update here. Then makes everything
-- again when something has gone or the world has grown from the calls.
function fixture:after(name, verbose)
	-- Worlds the calls made are released: each holds a sound world, of
	-- which there are few.
	for _, w in ipairs(Application.worlds()) do
		if w ~= self.world then pcall(Application.release_world, w) end
	end
	pcall(World.update, self.world, 1 / 30)
	self.functions_since_build = self.functions_since_build + 1
	local dead = self:dead()
	local ok, units = pcall(World.num_units, self.world)
	if dead or not ok or units > 200 or self.functions_since_build >= 40 then
		self:destroy()
		local f = fixture.build()
		if dead and verbose then print("sweep: rebuilt after " .. name .. ", " .. dead .. " had gone") end
		return f
	end
	return self
end

return fixture
