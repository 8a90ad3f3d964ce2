"""The mixer of the real program under Xvfb, signed in on the service
stand-in, with test audio interfaces of its own (the odtest ALSA plugin,
paced tones) and driven through the UI driver as a user would: the device
menu, a strip's slider, lit meters and the clip warning. Screenshots of
every step in the screens folder.

    tst_mixerdemo.py BUILD_DIR SCREENS_DIR SCENARIO
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import odshell  # noqa: E402
import tst_startflow as flow  # noqa: E402

check = flow.check


def write_devices(shell):
    """Quad: four tones at -6 dB; Loud: a full-scale tone; Monitor: plays into a file."""
    return shell.audio_devices([("Quad", 4, [400, 900, 1500, 2300], -6), ("Loud", 2, [440, 660], 0),
                                ("Monitor", 2, [], 0)], "Quad", "Monitor")


def lit_leds(app):
    return len(app.ui.find(objectName="ledOn"))


def open_strip_menu(app, strip):
    app.ui.click(objectName="deviceSelector", index=strip)
    app.ui.wait(text="Reload devices")


def scenario_meters(shell):
    app = shell.start_app(extra_env=write_devices(shell))
    flow.scenario_sign_in(shell, app)
    # The first-run hint points at the go-live button; the mixer waits until it is closed.
    app.ui.wait(text="Press start to begin broadcasting to your own livepage.", timeout=20)
    flow.close_hint(app)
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


def scenario_unplugged(shell):
    """The device of a strip pulled out while it plays: the window says so
    at once, without 'Reload devices', and the strip lets go of it."""
    app = shell.start_app(extra_env=write_devices(shell))
    flow.scenario_sign_in(shell, app)
    app.ui.wait(text="Press start to begin broadcasting to your own livepage.", timeout=20)
    flow.close_hint(app)
    open_strip_menu(app, 0)
    app.ui.click(text="Quad")
    app.ui.wait(text="Mono Channels:")
    app.ui.click(text="Channels 1 and 2")
    app.ui.wait(text="1/2 Quad")
    flow.wait_until(lambda: lit_leds(app) >= 2 * 7, "the strip's LEDs light", 20)
    app.shot("quad-playing")

    sources = len(app.ui.find(text="Select Source"))
    reloads = app.log_text().count("reloadAudioDevices")
    shell.unplug_audio_device("Quad")
    app.ui.wait(text="Lost the input device", timeout=10)
    app.ui.wait(text="Quad stopped delivering audio - it may have been removed from the system")
    check(app.ui.request("windows").get("modalWindow") == "Lost the input device", "the notice is modal")
    app.shot("quad-unplugged")
    log = app.log_text()
    check("Lost the input device Quad" in log, "the loss is logged")
    check(log.count("reloadAudioDevices") == reloads, "no device reload was asked for")
    app.ui.click(text="Ok", window="Lost the input device")
    app.ui.wait(text="Lost the input device", gone=True)
    # The strip let go of the device; its LEDs go dark.
    flow.wait_until(lambda: len(app.ui.find(text="Select Source")) == sources + 1, "the strip lets go", 10)
    check(not app.ui.find(text="1/2 Quad"), "the strip no longer names Quad")
    flow.wait_until(lambda: lit_leds(app) == 0, "the LEDs go dark", 20)
    app.shot("strip-released")


SCENARIOS = {
    "meters": scenario_meters,
    "unplugged": scenario_unplugged,
}


if __name__ == "__main__":
    sys.exit(odshell.run_scenario(__file__, sys.argv, SCENARIOS))
