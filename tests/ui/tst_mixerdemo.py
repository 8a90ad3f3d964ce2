"""The mixer of the real program under Xvfb, signed in on the service
stand-in, with test audio interfaces of its own (the odtest ALSA plugin,
paced tones) and driven through the UI driver as a user would: the device
menu, a strip's slider, lit meters and the clip warning. Screenshots of
every step in the screens folder.

    tst_mixerdemo.py BUILD_DIR SCREENS_DIR SCENARIO
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import odshell  # noqa: E402
import tst_startflow as flow  # noqa: E402

check = flow.check


def write_devices(shell):
    """Quad: four tones at -6 dB; Loud: a full-scale tone; Monitor: plays into a file."""
    folder = os.path.join(shell.root, "devices")
    os.makedirs(folder, exist_ok=True)
    plugin = os.path.join(shell.build_dir, "lib", "libasound_module_pcm_odtest.so")
    devices = [("Quad", 4, ["400", "900", "1500", "2300"], "-6"), ("Loud", 2, ["440", "660"], "0")]
    lines = ['pcm_type.odtest { lib "%s" }' % plugin]
    for name, channels, tones, gain in devices:
        infile = os.path.join(folder, name + ".raw")
        synth = []
        for tone in tones:
            synth += ["sine", tone]
        subprocess.check_call(["sox", "-q", "-n", "-r", "44100", "-c", str(channels), "-b", "16", "-e", "signed",
                               "-L", "-t", "raw", infile, "synth", "60"] + synth + ["gain", gain])
        lines.append('pcm."%s" { type odtest infile "%s" rate 44100 channels %d }' % (name, infile, channels))
    lines.append('pcm."Monitor" { type odtest outfile "%s" mmap false rate 44100 channels 2 }'
                 % os.path.join(folder, "monitor.raw"))
    lines.append('pcm.default { type asym capture.pcm "Quad" playback.pcm "Monitor" }')
    config = os.path.join(folder, "asound.conf")
    with open(config, "w") as f:
        f.write("\n".join(lines) + "\n")
    return {"ALSA_CONFIG_PATH": config, "JACK_NO_START_SERVER": "1"}


def lit_leds(app):
    return len(app.ui.find(objectName="ledOn"))


def open_strip_menu(app, strip):
    app.ui.click(objectName="deviceSelector", index=strip)
    app.ui.wait(text="Reload devices")


def scenario_meters(shell):
    app = shell.start_app(extra_env=write_devices(shell))
    flow.scenario_sign_in(shell, app)
    # The first-run hint points at the go-live button; the mixer waits until it is closed.
    hint = "Press start to begin broadcasting to your own livepage."
    app.ui.wait(text=hint, timeout=20)

    def close_hint():
        # The bubble grows for 250 ms: a click lands once it holds still.
        if app.ui.find(objectName="hotspotClose"):
            time.sleep(0.5)
            app.ui.click(objectName="hotspotClose")
            time.sleep(0.5)
        return not app.ui.find(text=hint)
    flow.wait_until(close_hint, "the hint bubble closes", 20)
    check(lit_leds(app) == 0, "no LED lit before a device is chosen")

    # The first strip's device menu, in its order.
    open_strip_menu(app, 0)
    flow.wait_until(lambda: app.ui.list()[:1] == ["Quick start:"], "the strip's menu is the open one", 10)
    entries = app.ui.list()
    check(entries[:2] == ["Quick start:", "default"], "menu head %s" % entries)
    check("Quad" in entries and "Loud" in entries and entries[-1] == "Reload devices", "menu %s" % entries)
    app.shot("strip-menu")
    app.ui.click(text="Quad")
    app.ui.wait(text="Mono Channels:")
    sub = app.ui.list()
    check(sub == ["Channels 1 and 2", "Channels 3 and 4", "---", "Mono Channels:", "Channel 1", "Channel 2",
                  "Channel 3", "Channel 4"], "Quad's items %s" % sub)
    app.shot("quad-menu")
    app.ui.click(text="Channels 3 and 4")
    app.ui.wait(text="3/4 Quad")
    # -6 dB tones light seven or eight LEDs a side, and the output meter too.
    flow.wait_until(lambda: lit_leds(app) >= 4 * 7, "the strip's and the output's LEDs light", 20)
    app.shot("quad-lit")
    lit_at_unity = lit_leds(app)

    # The slider down to 60: fewer LEDs (-12 dB: five a side).
    value = app.ui.drag(60, objectName="slider", index=0)
    check(value == 60, "slider at %s" % value)
    flow.wait_until(lambda: lit_leds(app) < lit_at_unity, "the LEDs follow the slider", 20)
    app.shot("quad-sixty")
    # Dragged up from 60 into the band below unity, it sticks at unity.
    value = app.ui.drag(72, objectName="slider", index=0)
    check(value == 80, "snapped to unity: %s" % value)

    # The second strip on the full-scale device: every LED and 'CLIP'.
    open_strip_menu(app, 1)
    app.ui.click(text="Loud")
    app.ui.wait(text="Channels 1 and 2")
    app.ui.click(text="Channels 1 and 2")
    app.ui.wait(text="CLIP", timeout=20)
    app.shot("loud-clip")
    settings = app.settings_text()
    check("ONDELO_CHANNEL_DATA" in settings and "Loud" in settings, "the set-up is stored")


SCENARIOS = {
    "meters": scenario_meters,
}


if __name__ == "__main__":
    sys.exit(odshell.run_scenario(__file__, sys.argv, SCENARIOS))
