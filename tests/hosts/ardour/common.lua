-- Shared by the scripts that test_ardour.py runs in ardour7-lua. Everything they need comes from
-- the environment (ardour7-lua gives a script no arguments and no path of its own); everything
-- they learn goes to stdout as "corvel: key=value" lines for the Python side to read.

function corvel_env (name)
	local value = os.getenv (name)
	if value == nil or value == "" then
		error ("ardour Lua script needs " .. name)
	end
	return value
end

function corvel_report (key, value)
	print ("corvel: " .. key .. "=" .. tostring (value))
end

-- Debian's build hides the dummy backend; without it Ardour would want a sound card.
ARDOUR.config ():set_hide_dummy_backend (false)

function corvel_report_engine (session)
	corvel_report ("backend", AudioEngine:current_backend_name ())
	corvel_report ("engine-rate", session:sample_rate ())
	corvel_report ("session-rate", session:nominal_sample_rate ())
end

function corvel_plugin_type ()
	local format = corvel_env ("CORVEL_PLUGIN_FORMAT")
	if format == "lv2" then return ARDOUR.PluginType.LV2 end
	if format == "vst3" then return ARDOUR.PluginType.VST3 end
	error ("unknown plug-in format " .. format)
end

function corvel_track (session)
	local track = session:route_by_name (corvel_env ("CORVEL_TRACK_NAME"))
	if track:isnil () then error ("the session has no track " .. corvel_env ("CORVEL_TRACK_NAME")) end
	return track
end

-- Every plug-in insert on the track, reported; returns the first one. A plug-in Ardour could not
-- load becomes an UnknownProcessor, which is no plug-in insert: the Python side then sees none.
function corvel_report_inserts (track)
	local first = nil
	local count = 0
	while true do
		local processor = track:nth_plugin (count)
		if processor:isnil () then break end
		local insert = processor:to_insert ()
		local plugin = insert:plugin (0)
		corvel_report ("insert", string.format ("%d|%d|%s|%s|%s|%d|%d",
			count, insert:type (), plugin:unique_id (), plugin:name (), tostring (insert:active ()),
			insert:input_streams ():n_audio (), insert:output_streams ():n_audio ()))
		if first == nil then first = insert end
		count = count + 1
	end
	corvel_report ("inserts", count)
	corvel_report ("lv2-type", ARDOUR.PluginType.LV2)
	corvel_report ("vst3-type", ARDOUR.PluginType.VST3)
	return first
end

function corvel_save (session)
	-- save_state (snapshot, pending, switch_to_snapshot, template_only, for_archive, only_used_assets)
	local rv = session:save_state ("", false, false, false, false, false)
	corvel_report ("saved", rv)
	if rv ~= 0 then error ("saving the session failed") end
end
