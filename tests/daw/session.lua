-- Drives Ardour's headless Lua session tool for the Ardour test (record, insert, both, reload,
-- export). The stage and its settings come from the environment; results are printed as lines
-- "GH <key> <value>".
local stage = os.getenv("GH_STAGE")
local dir = os.getenv("GH_DIR")

assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
AudioEngine:set_device_name("Silence")
AudioEngine:set_sample_rate(48000)
AudioEngine:set_buffer_size(1024)

local function report(key, value) print("GH " .. key .. " " .. tostring(value)) end

local function roll(seconds)
  Session:goto_start(false)
  ARDOUR.LuaAPI.usleep(200000)
  Session:reset_xrun_count()
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(math.floor(seconds * 1000000))
  local load = AudioEngine:get_dsp_load()
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(200000)
  return Session:get_xrun_count(), load
end

local function save_and_close()
  assert(Session:save_state("", false, false, false, false, false) == 0, "not saved")
  close_session()
  report("saved", 1)
end

if stage == "record" then
  -- A take of silence as long as the song; the test writes the song over its files.
  assert(create_session(dir, "song", 48000), "no session")
  local track = Session:new_audio_track(2, 2, nil, 1, "Mix", ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true):front()
  track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  Session:maybe_enable_record(false)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(math.floor(tonumber(os.getenv("GH_SECONDS")) * 1000000))
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(500000)
  Session:disable_record(false, false)
  track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
  -- The song plays as written: no fades at the region's ends, nor where the transport starts.
  Session:cfg():set_use_region_fades(false)
  Session:cfg():set_use_transport_fades(false)
  for region in track:to_track():playlist():region_list():iter() do
    region:to_audioregion():set_fade_in_active(false)
    region:to_audioregion():set_fade_out_active(false)
  end
  save_and_close()
  return
end

assert(load_session(dir, "song"), "session does not load")

if stage == "reload" then
  local xruns = roll(1)
  report("xruns", xruns)
  close_session()
  report("closed", 1)
  return
end

if stage == "export" then
  -- The session range as 24-bit WAV (the test's export preset), into GH_OUT.
  local e = Session:simple_export()
  e:set_range(Session:current_start_sample(), Session:current_end_sample())
  e:set_folder(os.getenv("GH_OUT"))
  e:set_name(os.getenv("GH_NAME"))
  assert(e:set_preset("6c1e2c4a-5d53-4a0e-9a55-3f0c7e1d2b11"), "no export preset")
  assert(e:check_outputs(), "no outputs to export")
  assert(e:run_export(), "export failed")
  -- Ardour 7.3 frees the export's channels twice when a session goes while its simple export
  -- still lives: the export goes first.
  e = nil
  collectgarbage()
  collectgarbage()
  close_session()
  report("exported", 1)
  return
end
if stage == "both" then
  -- Both builds in one session, the first of GH_ORDER on the song's track and the second on a
  -- track of its own, loaded in that order while the engine runs.
  local tracks = { Session:route_by_name("Mix"),
                   Session:new_audio_track(2, 2, nil, 1, "Mix 2", ARDOUR.PresentationInfo.max_order,
                                           ARDOUR.TrackMode.Normal, true):front() }
  local ids = { lv2 = { os.getenv("GH_LV2"), ARDOUR.PluginType.LV2 },
                vst3 = { os.getenv("GH_VST3"), ARDOUR.PluginType.VST3 } }
  local n = 0
  for kind in os.getenv("GH_ORDER"):gmatch("[^,]+") do
    n = n + 1
    local proc = ARDOUR.LuaAPI.new_plugin(Session, ids[kind][1], ids[kind][2], "")
    assert(not proc:isnil(), "plug-in not found: " .. kind)
    assert(tracks[n]:add_processor_by_index(proc, 0, nil, true) == 0, "not inserted: " .. kind)
    report("latency_" .. kind, proc:signal_latency())
  end
  local xruns = roll(3)
  report("xruns", xruns)
  save_and_close()
  return
end

local track = Session:route_by_name("Mix")
assert(not track:isnil(), "no track")

local empty_xruns, empty_load = roll(2)
report("empty_xruns", empty_xruns)
report("empty_load", empty_load)

local lv2 = os.getenv("GH_KIND") == "lv2"
local proc = ARDOUR.LuaAPI.new_plugin(Session, os.getenv("GH_PLUGIN"),
                                      lv2 and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3, "")
assert(not proc:isnil(), "plug-in not found")
-- Inserted while the engine runs, as a user does.
Session:reset_xrun_count()
assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "not inserted")
local insert_xruns, insert_load = roll(3)
report("xruns", Session:get_xrun_count() + insert_xruns)
report("load", insert_load)
report("latency", proc:signal_latency())

local plug = proc:to_insert():plugin(0)
local controls = 0
for j = 0, plug:parameter_count() - 1 do
  if plug:parameter_is_input(j) and plug:parameter_is_control(j) then controls = controls + 1 end
end
report("input_controls", controls)

-- LV2: the parameters are patch properties, each with an automation control of its own.
-- Ardour's Lua names no PluginPropertyAutomation; it follows PluginAutomation in the enum.
local kPluginPropertyAutomation = ARDOUR.AutomationType.PluginAutomation + 1
local automatable = proc:to_automatable()
local properties = {}
if lv2 then
  local count, with_list = 0, 0
  for urid = 1, 4000 do
    local c = automatable:automation_control(Evoral.Parameter(kPluginPropertyAutomation, 0, urid), false)
    if not c:isnil() then
      count = count + 1
      if not c:alist():isnil() then with_list = with_list + 1 end
      properties[c:name():match(":([%w_]+)$")] = c
    end
  end
  report("properties", count)
  report("automatable_properties", with_list)
end

-- The control of a parameter by its ID (LV2) or its name (VST3), with its automation list.
local function control(id, name)
  if lv2 then return properties[id] end
  for j = 0, plug:parameter_count() - 1 do
    if plug:parameter_is_control(j) and plug:parameter_is_input(j) and plug:parameter_label(j) == name then
      return automatable:automation_control(Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, j), false)
    end
  end
end

-- GH_SET "id|name|value": the value set through the control, as the generic plug-in window does.
local set = os.getenv("GH_SET")
if set and set ~= "" then
  local id, name, value = set:match("^([^|]+)|([^|]+)|(.+)$")
  local c = control(id, name)
  assert(c and not c:isnil(), "no control for " .. id)
  c:set_value(tonumber(value), PBD.GroupControlDisposition.NoGroup)
  report("set", c:get_value())
end

-- GH_AUTOMATE "id|name|value": a lane holding the value over the whole song, played back.
local automate = os.getenv("GH_AUTOMATE")
if automate and automate ~= "" then
  local id, name, value = automate:match("^([^|]+)|([^|]+)|(.+)$")
  local c = control(id, name)
  assert(c and not c:isnil() and not c:alist():isnil(), "no automation lane for " .. id)
  local al = c:alist()
  al:add(Temporal.timepos_t(0), tonumber(value), false, false)
  al:add(Temporal.timepos_t(Session:current_end_sample()), tonumber(value), false, false)
  c:set_automation_state(ARDOUR.AutoState.Play)
  report("automated", al:size())
end

roll(1)
save_and_close()
