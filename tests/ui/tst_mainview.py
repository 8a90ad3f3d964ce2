"""The main view of the real program under Xvfb, signed in on the service
stand-in and driven through the UI driver: layout, menus, shortcuts, the
go-live button's guards, categories, broadcast details and sharing. One
scenario per run (argument), each with screenshots in the screens folder.

    tst_mainview.py BUILD_DIR SCREENS_DIR SCENARIO
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import odshell  # noqa: E402
import tst_startflow as flow  # noqa: E402

check = flow.check

# The main view's parts, unscaled (the build runs at a scaling factor of 1).
MENU_STRIP, TOP_BAR, SHARE_STRIP = 26, 35, 35
SQUARE, MIXER_W, MIXER_H, LISTENERS = 245, 405, 290, 160
BODY_Y = MENU_STRIP + TOP_BAR + SHARE_STRIP


def item(app, **criteria):
    found = app.ui.find(**criteria)
    check(found, "no item %s" % criteria)
    return found[0]


def rect(app, name):
    return item(app, objectName=name, includeHidden=True)["rect"]


def main_window(app):
    view = item(app, objectName="mainView")
    for w in app.ui.windows():
        if w["visible"] and (w["objectName"] or w["title"]) == view["window"]:
            return w
    raise AssertionError("no shown window holds the main view")


def signed_in(shell):
    app, _ = flow.scenario_sign_in(shell)
    return app


def scenario_layout(shell):
    app = signed_in(shell)
    app.ui.wait(objectName="goLiveButton")
    app.shot("main-off-air")
    view = rect(app, "mainView")
    width = SQUARE + MIXER_W + LISTENERS
    check(view["width"] == width, "view width %s" % view)
    check(view["height"] == BODY_Y + MIXER_H + rect(app, "playlistPlace")["height"], "view height %s" % view)
    window = main_window(app)
    check(window["title"] == "Ondelo", "window title %s" % window["title"])
    check(window["geometry"]["width"] == view["width"] and window["geometry"]["height"] == view["height"],
          "window %s follows the view %s" % (window["geometry"], view))
    places = {
        "liveStatusSquare": (0, BODY_Y, SQUARE, MIXER_H),
        "mixerPlace": (SQUARE, BODY_Y, MIXER_W, MIXER_H),
        "listenerColumnPlace": (SQUARE + MIXER_W, BODY_Y, LISTENERS, None),
        "playlistPlace": (0, BODY_Y + MIXER_H, SQUARE + MIXER_W, None),
        "statusBarPlace": (0, BODY_Y, SQUARE, 35),
        "reconnectionBarPlace": (0, BODY_Y, SQUARE, 35),
        "shareSection": (0, MENU_STRIP + TOP_BAR, width, SHARE_STRIP),
    }
    for name, (x, y, w, h) in places.items():
        r = rect(app, name)
        check((r["x"], r["y"], r["width"]) == (x, y, w) and (h is None or r["height"] == h),
              "%s at %s" % (name, r))
    check(rect(app, "listenerColumnPlace")["height"] == MIXER_H + rect(app, "playlistPlace")["height"],
          "the listener column runs down the whole body")
    # Off air: the clock at zero, recording on, "Start", the chat button.
    check(item(app, objectName="clockText")["text"] == "00:00:00", "clock at zero")
    item(app, text="REC")
    item(app, text="Start")
    item(app, objectName="chatButton")
    # The details panel slides in from the share strip and holds title and category.
    app.ui.click(objectName="broadcastDetailsArea")
    app.ui.wait(placeholder="Enter a broadcast title...")
    # It slides for 300 ms.
    flow.wait_until(lambda: rect(app, "detailsPanel")["x"] == 0, "the panel covers the square", 10)
    field = item(app, objectName="inputTitle")
    check(0 < field["rect"]["x"] < SQUARE and field["rect"]["y"] > BODY_Y, "the title field sits on the square")
    item(app, objectName="listCategories")
    app.ui.wait(text="Eclectic")
    app.shot("main-details-panel")


SCENARIOS = {
    "layout": scenario_layout,
}



if __name__ == "__main__":
    sys.exit(odshell.run_scenario(__file__, sys.argv, SCENARIOS))
