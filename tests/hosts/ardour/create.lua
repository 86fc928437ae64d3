-- A new 48 kHz session: one stereo track with Corvel inserted before the fader, saved.
dofile (os.getenv ("CORVEL_ARDOUR_LUA_DIR") .. "/common.lua")

local session = create_session (corvel_env ("CORVEL_SESSION_DIR"), corvel_env ("CORVEL_SESSION_NAME"), 48000)
if session == nil then error ("could not create the session") end
corvel_report_engine (session)
-- The Python side writes region positions into the session file in Ardour's own time unit.
corvel_report ("superclock", Temporal.superclock_ticks_per_second ())

local tracks = session:new_audio_track (2, 2, nil, 1, corvel_env ("CORVEL_TRACK_NAME"),
	ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
if tracks:size () ~= 1 then error ("no track was made") end
local track = tracks:front ()

local plugin = ARDOUR.LuaAPI.new_plugin (session, corvel_env ("CORVEL_PLUGIN_ID"), corvel_plugin_type (), "")
if plugin:isnil () then error ("Ardour does not know the plug-in " .. corvel_env ("CORVEL_PLUGIN_ID")) end
if track:add_processor_by_index (plugin, 0, nil, true) ~= 0 then error ("the plug-in could not be inserted") end

corvel_report_inserts (track)
corvel_save (session)
close_session ()
