-- Drives Ardour's Lua interpreter (ardourN-lua) through one step of a user's session with the Tilvane VST3, on the
-- Dummy backend; .ci/host-checks.sh runs it and reads the lines it prints.
--
--   ardourN-lua session.lua save <session folder> [<program name>]
--       makes a session with a stereo track and the plug-in, chooses the program from the host's preset list (when
--       named), edits ROOM, SPACE and DOOR, and saves the session
--   ardourN-lua session.lua reopen <session folder>
--       opens the saved session, lets audio run, and saves it again as the snapshot "reopened"
--
-- Each stage prints one line "values <stage> Room=<v> Tile=<v> ..." with the host's normalised values.

local mode, folder, program = arg[1], arg[2], arg[3]
local name = "tilvane"

local function wait(seconds)
	ARDOUR.LuaAPI.usleep(math.floor(seconds * 1000000))
end

local function report(stage, processor)
	local plugin = processor:to_insert():plugin(0)
	local line = "values " .. stage
	for i = 0, plugin:parameter_count() - 1 do
		if plugin:parameter_is_input(i) and plugin:parameter_is_control(i) then
			local value = ARDOUR.LuaAPI.get_processor_param(processor, i)
			line = line .. " " .. plugin:parameter_label(i) .. "=" .. string.format("%.4f", value)
		end
	end
	print(line)
end

local function index_of(processor, label)
	local plugin = processor:to_insert():plugin(0)
	for i = 0, plugin:parameter_count() - 1 do
		if plugin:parameter_label(i) == label then
			return i
		end
	end
	error("the host has no parameter " .. label)
end

-- Waits until the host shows the value (the plug-in applies a program a moment after the host chose it), for at
-- most the given time.
local function wait_for(processor, label, value, seconds)
	local index = index_of(processor, label)
	for _ = 1, math.floor(seconds / 0.05) do
		if math.abs(ARDOUR.LuaAPI.get_processor_param(processor, index) - value) < 1e-4 then
			return
		end
		wait(0.05)
	end
end

local function set(processor, label, value)
	assert(ARDOUR.LuaAPI.set_processor_param(processor, index_of(processor, label), value), "cannot set " .. label)
end

assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no Dummy backend")

if mode == "save" then
	assert(create_session(folder, name, 48000), "cannot create the session")
	local tracks = Session:new_audio_track(2, 2, nil, 1, "", ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, true)
	local processor = ARDOUR.LuaAPI.new_plugin(Session, "Tilvane", ARDOUR.PluginType.VST3, "")
	assert(not processor:isnil(), "the host does not find the Tilvane VST3")
	assert(tracks:front():add_processor_by_index(processor, 0, nil, true) == 0, "cannot add the plug-in")
	wait(0.3)

	if program ~= nil and program ~= "" then
		local plugin = processor:to_insert():plugin(0)
		local preset = plugin:preset_by_label(program)
		assert(preset ~= nil, "the host lists no preset " .. program)
		assert(plugin:load_preset(preset), "the host cannot load the preset " .. program)
		wait_for(processor, "Room", 1.0, 10) -- the value that "Room / Large Restroom" sets
		wait(0.2)
		report("program", processor)
	end

	set(processor, "Room", 0.9)
	set(processor, "Space", 1.0) -- the third room
	set(processor, "Door", 0.25) -- which the program does not set
	wait(0.5)
	report("edited", processor)
	Session:save_state("", false, false, false, false, false)
	close_session()
elseif mode == "reopen" then
	assert(load_session(folder, name), "cannot open the session")
	wait(1.0)
	local found = false
	for route in Session:get_routes():iter() do
		local processor = route:nth_plugin(0)
		if not processor:isnil() then
			report("reopened", processor)
			found = true
		end
	end
	assert(found, "the reopened session has no plug-in")
	Session:save_state("reopened", false, false, false, false, false)
	close_session()
else
	error("usage: session.lua save|reopen <session folder> [<program name>]")
end
