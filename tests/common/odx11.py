#!/usr/bin/env python3
"""A plain X client (libX11 through ctypes) doing what a window manager or a
user would do to the program's window.

  odx11.py delete WINDOW_ID   send WM_PROTOCOLS / WM_DELETE_WINDOW, as a
                              window manager does when the user closes it
  odx11.py warp X Y           move the pointer on the default screen
  odx11.py drag X1 Y1 X2 Y2   press the left button at X1, Y1, move to X2, Y2
                              in steps and release there (XTest), as a user drags
  odx11.py drop X Y URI...    drag the URIs (text/uri-list) from a window of
                              this client and drop them at the screen point
                              X, Y, as a file manager does (XDND version 5)
"""
import ctypes
import ctypes.util
import sys

xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XInternAtom.restype = ctypes.c_ulong
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

xlib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(ctypes.c_ulong)]
xlib.XCreateSimpleWindow.restype = ctypes.c_ulong
xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
xlib.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
xlib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                 ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
xlib.XPending.argtypes = [ctypes.c_void_p]
xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
xlib.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]

xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

CLIENT_MESSAGE = 33
SELECTION_REQUEST = 30
SELECTION_NOTIFY = 31
PROP_MODE_REPLACE = 0


class ClientMessageData(ctypes.Union):
    _fields_ = [("b", ctypes.c_char * 20), ("s", ctypes.c_short * 10), ("l", ctypes.c_long * 5)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ClientMessageData)]


class XSelectionRequestEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", ctypes.c_ulong), ("requestor", ctypes.c_ulong),
                ("selection", ctypes.c_ulong), ("target", ctypes.c_ulong), ("property", ctypes.c_ulong),
                ("time", ctypes.c_ulong)]


class XSelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", XClientMessageEvent),
                ("xselectionrequest", XSelectionRequestEvent), ("xselection", XSelectionEvent),
                ("pad", ctypes.c_long * 24)]


def drag(display, x1, y1, x2, y2, steps=10):
    import time

    def move(x, y):
        xtst.XTestFakeMotionEvent(display, -1, int(x), int(y), 0)
        xlib.XSync(display, False)
        time.sleep(0.05)
    move(x1, y1)
    xtst.XTestFakeButtonEvent(display, 1, True, 0)
    xlib.XSync(display, False)
    time.sleep(0.1)
    for step in range(1, steps + 1):
        move(x1 + (x2 - x1) * step / steps, y1 + (y2 - y1) * step / steps)
    time.sleep(0.1)
    xtst.XTestFakeButtonEvent(display, 1, False, 0)
    xlib.XSync(display, False)
    return 0


def drop(display, x, y, uris, timeout=10.0):
    """The source side of XDND: enter, position, drop, the data on request."""
    import time
    atom = lambda name: xlib.XInternAtom(display, name.encode(), False)  # noqa: E731
    root = xlib.XDefaultRootWindow(display)
    source = xlib.XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0)
    child = ctypes.c_ulong(0)
    dx, dy = ctypes.c_int(0), ctypes.c_int(0)
    xlib.XTranslateCoordinates(display, root, root, x, y, ctypes.byref(dx), ctypes.byref(dy), ctypes.byref(child))
    target = child.value
    if not target:
        print("no window at %d,%d" % (x, y), file=sys.stderr)
        return 1
    uri_list = atom("text/uri-list")
    selection = atom("XdndSelection")
    xlib.XSetSelectionOwner(display, selection, source, 0)
    data = "".join(u + "\r\n" for u in uris).encode()

    def send(name, values):
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = target
        event.xclient.message_type = atom(name)
        event.xclient.format = 32
        for i, value in enumerate(values):
            event.xclient.data.l[i] = value
        xlib.XSendEvent(display, target, False, 0, ctypes.byref(event))
        xlib.XSync(display, False)

    def wait_for(handle):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while xlib.XPending(display):
                event = XEvent()
                xlib.XNextEvent(display, ctypes.byref(event))
                if event.type == SELECTION_REQUEST:
                    request = event.xselectionrequest
                    reply = XEvent()
                    reply.xselection.type = SELECTION_NOTIFY
                    reply.xselection.requestor = request.requestor
                    reply.xselection.selection = request.selection
                    reply.xselection.target = request.target
                    reply.xselection.time = request.time
                    reply.xselection.property = 0
                    if request.target == uri_list:
                        xlib.XChangeProperty(display, request.requestor, request.property, uri_list, 8,
                                             PROP_MODE_REPLACE, data, len(data))
                        reply.xselection.property = request.property
                    xlib.XSendEvent(display, request.requestor, False, 0, ctypes.byref(reply))
                    xlib.XSync(display, False)
                elif event.type == CLIENT_MESSAGE and handle(event.xclient):
                    return True
            time.sleep(0.01)
        return False

    send("XdndEnter", [source, 5 << 24, uri_list, 0, 0])
    send("XdndPosition", [source, 0, (x << 16) | y, 0, atom("XdndActionCopy")])
    status = {}

    def on_status(message):
        if message.message_type == atom("XdndStatus"):
            status["accepted"] = bool(message.data.l[1] & 1)
            return True
        return False
    if not wait_for(on_status) or not status.get("accepted"):
        send("XdndLeave", [source, 0, 0, 0, 0])
        print("the window at %d,%d refused the drag" % (x, y), file=sys.stderr)
        return 1
    send("XdndDrop", [source, 0, 0, 0, 0])
    finished = wait_for(lambda message: message.message_type == atom("XdndFinished"))
    xlib.XDestroyWindow(display, source)
    return 0 if finished else 1


def main(argv):
    display = xlib.XOpenDisplay(None)
    if not display:
        print("cannot open the display", file=sys.stderr)
        return 1
    if argv[1] == "delete":
        window = int(argv[2], 0)
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", False)
        event.xclient.format = 32
        event.xclient.data.l[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", False)
        event.xclient.data.l[1] = 0  # CurrentTime
        if not xlib.XSendEvent(display, window, False, 0, ctypes.byref(event)):
            return 1
    elif argv[1] == "drag":
        code = drag(display, *[int(v) for v in argv[2:6]])
        xlib.XCloseDisplay(display)
        return code
    elif argv[1] == "drop":
        code = drop(display, int(argv[2]), int(argv[3]), argv[4:])
        xlib.XCloseDisplay(display)
        return code
    elif argv[1] == "warp":
        root = xlib.XDefaultRootWindow(display)
        xlib.XWarpPointer(display, 0, root, 0, 0, 0, 0, int(argv[2]), int(argv[3]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    xlib.XSync(display, False)
    xlib.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
