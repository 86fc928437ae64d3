-- Opens the session, exports its range from the master bus with the float WAV preset, reports the
-- insert and Ardour's timing of it, and saves (so the state after a real run is what is stored).
-- ardour7-export would quietly export a dry track when the plug-in cannot be loaded; here the track
-- then has no plug-in insert, and the script stops with an error (exit status 1).
dofile (os.getenv ("CORVEL_ARDOUR_LUA_DIR") .. "/common.lua")

local session = load_session (corvel_env ("CORVEL_SESSION_DIR"), corvel_env ("CORVEL_SESSION_NAME"))
if session == nil then error ("could not open the session") end
corvel_report_engine (session)

local track = corvel_track (session)
for region in track:to_track ():playlist ():region_list ():iter () do
	corvel_report ("region", string.format ("%d|%d", region:position ():samples (), region:length ():samples ()))
end
local first, last = session:current_start_sample (), session:current_end_sample ()
corvel_report ("range", string.format ("%d|%d", first, last))

local insert = corvel_report_inserts (track)
if insert == nil then error ("no plug-in insert on the track") end
insert:clear_stats ()

local export = session:simple_export ()
if not export:set_preset (corvel_env ("CORVEL_EXPORT_PRESET")) then error ("Ardour did not find the export preset") end
export:set_folder (corvel_env ("CORVEL_EXPORT_DIR"))
export:set_range (first, last)
if not export:check_outputs () then error ("the master bus has nothing to export") end
corvel_report ("exported", export:run_export ())

-- Ardour times every call of the insert's run; after clear_stats only the export's cycles (and a
-- few idle ones) are in it, in microseconds.
local valid, stats = insert:get_stats (0, 0, 0, 0)
corvel_report ("dsp-stats", string.format ("%s|%d|%d|%f", tostring (valid), stats[1], stats[2], stats[3]))

corvel_save (session)
close_session ()
