-- Opens the session (the plug-in gets the stored state), reports the insert and saves: Ardour asks
-- the plug-in for its state again, so what is stored afterwards is what Corvel reports.
dofile (os.getenv ("CORVEL_ARDOUR_LUA_DIR") .. "/common.lua")

local session = load_session (corvel_env ("CORVEL_SESSION_DIR"), corvel_env ("CORVEL_SESSION_NAME"))
if session == nil then error ("could not open the session") end
corvel_report_engine (session)
corvel_report_inserts (corvel_track (session))
corvel_save (session)
close_session ()
