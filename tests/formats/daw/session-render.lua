-- Headless Ardour 7 session that renders one WAV through Quenvale, as a user would:
--   create session -> stereo track -> insert the plug-in -> set parameters -> save, close
--   -> put the WAV on the track -> reopen -> export the master bus as 32-bit float
--   -> bounce the track through the plug-in -> save, close.
-- Run by ardour_sessions.py (ardour7-lua / luasession, "None (Dummy)" backend).
--
-- Usage: ardour7-lua -- session-render.lua <in.wav> <plugin name> <session dir> <out dir> [NAME=VALUE ...]
--   ARDOUR_PTYPE=LV2 selects the LV2 (default VST3). NAME is a control's name as Ardour lists it:
--   a VST3 parameter's name ("Focus", value normalised 0..1), or an LV2 control port's name
--   ("Focus", plain value: the choice's index).
-- The VST3 must be in VST3_PATH and in Ardour's scan cache (ardour-vst3-scanner); the LV2 in LV2_PATH.
-- CONTROL_PLUGIN=NAME (an LV2 in LV2_PATH, any latency) adds a second track that plays the same WAV
-- through that plug-in alone into master inputs 3 and 4: the export then has four channels, ours
-- in 1-2 and the control in 3-4, both aligned by the same latency compensation in the same pass.
-- Prints "done" last; a failed step raises a Lua error and stops the script before that.
--
-- On CPUs with AVX-512, Ardour 7.3's AVX-512 buffer routines (mix, copy, gain) write up to 7
-- floats past the end of their output; during an export that corrupts the heap next to Ardour's
-- own export buffers, and a later allocation (the bounce, the save) crashes, whatever plug-in is
-- loaded. On such CPUs the driver runs Ardour with ARDOUR_FPU_FLAGS=95, which keeps it on its AVX
-- routines (the value replaces Ardour's CPU detection, so it is never set on other CPUs).

local wav, plugname, sdir, outdir = arg[1], arg[2], arg[3], arg[4]
assert(wav and plugname and sdir and outdir, "usage: session-render.lua in.wav plugin-name session-dir out-dir [NAME=VALUE ...]")
local is_lv2 = os.getenv("ARDOUR_PTYPE") == "LV2"
local PTYPE = is_lv2 and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
local sname = "render"

-- 1) the WAV's rate, channels and length decide the session's rate and the export range
local function wav_info(path)
  local f = assert(io.open(path, "rb"))
  local data = f:read("a"); f:close()
  assert(data:sub(1, 4) == "RIFF" and data:sub(9, 12) == "WAVE", "not a RIFF/WAVE file")
  local pos, ch, rate, bits, nbytes = 13
  while pos + 8 <= #data do
    local id, size = data:sub(pos, pos + 3), string.unpack("<I4", data, pos + 4)
    if id == "fmt " then
      ch, rate = string.unpack("<I2", data, pos + 10), string.unpack("<I4", data, pos + 12)
      bits = string.unpack("<I2", data, pos + 22)
    elseif id == "data" then
      nbytes = size; break
    end
    pos = pos + 8 + size + (size % 2)
  end
  assert(ch and nbytes, "no fmt/data chunk")
  return rate, ch, nbytes // (ch * bits // 8)
end
local rate, nch, nframes = wav_info(wav)
print(string.format("input: %s  %d Hz  %d ch  %d frames", wav, rate, nch, nframes))
print("I/O resampler quality: " .. ARDOUR.config():get_port_resampler_quality())
assert(nch == 1 or nch == 2, "mono or stereo input expected")

-- Every automatable control of the insert, keyed by the name the arguments use.
local function controls(proc)
  local a, t = proc:to_automatable(), {}
  for p in a:all_automatable_params():iter() do
    local c = a:automation_control(p, false)
    local name = c:name()
    if t[name] then name = name .. "#" .. p:id() end   -- LV2 designated ports are all "hidden"
    t[name] = c
  end
  return t
end

local function list_controls(proc, when)
  local names = {}
  for name in pairs(controls(proc)) do names[#names + 1] = name end
  table.sort(names)
  for _, name in ipairs(names) do
    local c = controls(proc)[name]
    local d = c:desc()
    print(string.format("  %s: %s = %.17g  [%g .. %g, normal %g]%s%s", when, name, c:get_value(),
          d.lower, d.upper, d.normal, d.toggled and " switch" or "", d.enumeration and " list" or ""))
  end
end

-- 2) create the session at the file's rate, add a track, insert the plug-in, set parameters, save
local s = create_session(sdir, sname, rate)
assert(s, "create_session failed (directory must not exist yet)")
local tr = Session:new_audio_track(nch, 2, nil, 1, "Render", -1, ARDOUR.TrackMode.Normal, true):front()
assert(tr, "new_audio_track failed")

local proc = ARDOUR.LuaAPI.new_plugin(Session, plugname, PTYPE, "")
assert(not proc:isnil(), "plug-in '" .. plugname .. "' not found (scanned? in VST3_PATH / LV2_PATH?)")
assert(tr:add_processor_by_index(proc, 0, nil, true) == 0, "add_processor_by_index failed")
print("inserted: " .. proc:to_insert():plugin(0):name() .. "  (" .. proc:to_insert():plugin(0):get_info().unique_id .. ")")
list_controls(proc, "inserted")

-- The control: another latent plug-in, on its own track, into a second pair of master channels.
-- Its outputs go to master inputs 3-4 only. Ardour auto-connects a new track's outputs to master
-- inputs 1-2 from a thread of its own, possibly after this script has routed them, so the routing
-- is made again after the reload, when nothing auto-connects any more.
local function route_control(track)
  local out, master_in = track:output(), Session:master_out():input()
  local right = true
  for c = 0, 1 do
    local port = out:audio(c)
    right = right and port:connected_to(master_in:audio(c + 2):name())
    for k = 0, 1 do
      right = right and not port:connected_to(master_in:audio(k):name())
    end
  end
  if right then return end
  print("control: outputs rerouted to master inputs 3-4 only")
  out:disconnect_all(nil)
  for c = 0, 1 do
    assert(out:audio(c):connect(master_in:audio(c + 2):name()) == 0, "cannot route the control to the master")
  end
end
local control_name = os.getenv("CONTROL_PLUGIN")
local control_track
if control_name and control_name ~= "" then
  local master = Session:master_out()
  while master:input():n_ports():n_audio() < 4 do
    assert(master:input():add_port("", nil, ARDOUR.DataType("audio")) == 0, "cannot add a master input")
  end
  -- The master's outputs may follow its inputs by themselves.
  while master:output():n_ports():n_audio() < 4 do
    assert(master:output():add_port("", nil, ARDOUR.DataType("audio")) == 0, "cannot add a master output")
  end
  -- Four in and four out get a surround panner: bypassed, each input goes to its own output.
  master:panner_shell():set_bypassed(true)
  print(string.format("master: %d in, %d out, panner bypassed: %s", master:input():n_ports():n_audio(),
        master:output():n_ports():n_audio(), tostring(master:panner_shell():bypassed())))
  control_track = Session:new_audio_track(nch, 2, nil, 1, "Control", -1, ARDOUR.TrackMode.Normal, true):front()
  assert(control_track, "new_audio_track (control) failed")
  local cp = ARDOUR.LuaAPI.new_plugin(Session, control_name, ARDOUR.PluginType.LV2, "")
  assert(not cp:isnil(), "control plug-in '" .. control_name .. "' not found in LV2_PATH")
  assert(control_track:add_processor_by_index(cp, 0, nil, true) == 0, "add_processor_by_index (control) failed")
  route_control(control_track)
  master:output():audio(2):connect("system:playback_3")
  master:output():audio(3):connect("system:playback_4")
  print("control: " .. cp:to_insert():plugin(0):name())
end

-- Set before saving, so the values have to survive Ardour's save and reload to reach the export.
local wanted = {}
for k = 5, #arg do
  local name, value = arg[k]:match("^(.-)=(.+)$")
  assert(name and tonumber(value), "parameter argument must be NAME=VALUE: " .. arg[k])
  local c = controls(proc)[name]
  assert(c, "no control named '" .. name .. "'")
  c:set_value(tonumber(value), PBD.GroupControlDisposition.NoGroup)
  wanted[name] = tonumber(value)
  print(string.format("  set %s -> %g", name, tonumber(value)))
end

-- The plug-ins take a control's value in a process cycle; let the engine run a few, as it would
-- while a user works the control, so the plug-in has the values when Ardour asks for its state.
if next(wanted) then ARDOUR.LuaAPI.usleep(300000) end

-- The LV2's switch and lists must reach Ardour as such, so that they automate as a switch and
-- as lists of named steps rather than as sliders.
if is_lv2 then
  local c = controls(proc)
  assert(c["Delta"] and c["Delta"]:desc().toggled, "the LV2's Delta is not a switch in Ardour")
  for _, name in ipairs({"Focus", "Smooth", "Scope Bars"}) do
    assert(c[name] and c[name]:desc().enumeration, "the LV2's " .. name .. " is not a list in Ardour")
  end
end
local playlist_id = tr:playlist():to_stateful():id():to_s()
local control_playlist_id = control_track and control_track:playlist():to_stateful():id():to_s()
local control_route = control_track and control_track:name()   -- Ardour numbers the name
Session:save_state("", false, false, false, false, false)
proc = nil; tr = nil; control_track = nil; collectgarbage(); collectgarbage()
close_session()

-- 3) 7.3's headless Lua API has no import call (Editor:do_import is GUI-only), so reference
--    the WAV "embedded" (not copied) by adding Source + Region nodes to the saved session.
local spath = sdir .. "/" .. sname .. ".ardour"
local f = assert(io.open(spath, "r")); local x = f:read("a"); f:close()
local SC = 282240000                         -- Ardour 7 superclock ticks per second
local len = "a" .. math.floor(nframes * SC / rate) .. "@a0"
local abs = wav:sub(1, 1) == "/" and wav or (os.getenv("PWD") .. "/" .. wav)
local srcs, srcattr = {}, {}
for c = 0, nch - 1 do
  local id = 900001 + c
  srcs[#srcs + 1] = string.format('<Source name="%s" type="audio" flags="" id="%d" natural-position="a0" captured-for="" channel="%d" origin="%s" gain="1"/>', abs, id, c, abs)
  srcattr[#srcattr + 1] = string.format('source-%d="%d" master-source-%d="%d"', c, id, c, id)
end
local function region(id, whole)
  return string.format('<Region name="input" muted="0" opaque="1" locked="0" video-locked="0" automatic="%d" whole-file="%d" import="1" external="0" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" position-locked="0" valid-transients="0" start="a0" length="%s" sync-position="a0" ancestral-start="a0" ancestral-length="a0@a0" stretch="1" shift="1" layering-index="0" tags="" contents="0" envelope-active="0" default-fade-in="0" default-fade-out="0" fade-in-active="0" fade-out-active="0" scale-amplitude="1" id="%d" type="audio" first-edit="nothing" %s channels="%d"/>',
    whole, whole, len, id, table.concat(srcattr, " "), nch)
end
local n
x, n = x:gsub("<Sources/>", function() return "<Sources>" .. table.concat(srcs) .. "</Sources>" end, 1)
assert(n == 1, "unexpected session file: <Sources/>")
x, n = x:gsub("<Regions/>", function() return "<Regions>" .. region(900010, 1) .. "</Regions>" end, 1)
assert(n == 1, "unexpected session file: <Regions/>")
x, n = x:gsub('(<Playlist id="' .. playlist_id .. '"[^>]-)/>', function(h) return h .. ">" .. region(900011, 0) .. "</Playlist>" end, 1)
assert(n == 1, "track playlist not found in session file")
if control_playlist_id then
  x, n = x:gsub('(<Playlist id="' .. control_playlist_id .. '"[^>]-)/>', function(h) return h .. ">" .. region(900012, 0) .. "</Playlist>" end, 1)
  assert(n == 1, "control playlist not found in session file")
end
x = x:gsub('id%-counter="%d+"', 'id-counter="900100"', 1)
f = assert(io.open(spath, "w")); f:write(x); f:close()

-- 4) reopen and render
assert(load_session(sdir, sname), "load_session failed")
tr = Session:route_by_name("Render"):to_track()
print("regions on track: " .. tr:playlist():n_regions())
proc = tr:nth_plugin(0)
assert(not proc:isnil(), "plug-in missing after reload")
print("plug-in latency: " .. proc:signal_latency() .. " samples")
if control_playlist_id then
  local control = Session:route_by_name(control_route):to_track()
  route_control(control)
  print("control latency: " .. control:nth_plugin(0):signal_latency() .. " samples")
end
list_controls(proc, "reloaded")
for name, value in pairs(wanted) do
  local got = controls(proc)[name]:get_value()
  -- The LV2's controls are ports whose values Ardour saves: they must read back what was set.
  -- A VST3 control reads back through the normalised mapping, so a difference there is only
  -- reported; the export decides what counts.
  if got ~= value then
    local msg = string.format("Ardour's control %s reads %.17g after reload, was set to %g", name, got, value)
    assert(not is_lv2, msg)
    print("  note: " .. msg)
  end
end

-- The stock "WAV @ session-rate" preset is 16-bit with shaped dither, which would hide any
-- difference below the 16-bit step; this preset uses the stock "BWAV 32float Export" format
-- (no dither, no normalisation), so the export carries the plug-in's samples untouched.
local FLOAT_PRESET = "5d0c3c1e-7a4b-4f7e-9d61-2b7f3a9e8c11"
local pdir = ARDOUR.user_config_directory(-1) .. "/export"
os.execute("mkdir -p '" .. pdir .. "'")
local pf = assert(io.open(pdir .. "/float32-render.preset", "w"))
pf:write('<?xml version="1.0" encoding="UTF-8"?>\n<ExportPreset id="' .. FLOAT_PRESET .. '" name="WAV float32 @ session-rate">\n'
  .. '  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>\n'
  .. '  <ExportFilename>\n    <Folder relative="1" path="export"/>\n    <Field name="label" enabled="0"/>\n'
  .. '    <Field name="session" enabled="0"/>\n    <Field name="snapshot" enabled="0"/>\n    <Field name="timespan" enabled="1"/>\n'
  .. '    <Field name="revision" enabled="0"/>\n    <Field name="time" enabled="0" value="T_None"/>\n    <Field name="date" enabled="0" value="D_None"/>\n'
  .. '  </ExportFilename>\n</ExportPreset>\n')
pf:close()

-- Ardour's own alignment figures, before and after the export. The tracks are aligned for the
-- worst output latency; the master's port latency is what the path to the sound card has. When
-- the two differ (Ardour counted its I/O resampler's latency on the port only after aligning the
-- tracks), the export comes out late by the difference, every track alike.
local function alignment(when)
  local parts = {string.format("worst output latency %d, master output port latency %d", Session:worst_output_latency(),
                               Session:master_out():output():audio(0):private_latency_range(true).max)}
  for r in Session:get_routes():iter() do
    if not r:to_track():isnil() then
      parts[#parts + 1] = string.format("%s playback latency %d", r:name(), r:playback_latency(false))
    end
  end
  print("alignment " .. when .. ": " .. table.concat(parts, ", "))
end
alignment("before the export")
local e = Session:simple_export()
assert(e:set_preset(FLOAT_PRESET), "export preset not found")
e:set_folder(outdir)
e:set_name("export")
-- Exactly the input's range: Ardour's latency compensation aligns the plug-in's output with it.
e:set_range(0, nframes)
assert(e:run_export(), "export failed")
alignment("after the export")

-- The bounce runs the plug-in on this (the main) thread while the engine waits, with blocks of up
-- to 8192 samples and a post-roll of its latency; then the session is saved as a user would.
local r = tr:bounce_range(0, nframes, ARDOUR.InterThreadInfo(), tr:main_outs(), false, "bounce")
assert(r and not r:isnil(), "bounce failed")
Session:save_state("", false, false, false, false, false)
r = nil; e = nil; proc = nil; tr = nil; collectgarbage(); collectgarbage()
close_session()
print("done")
