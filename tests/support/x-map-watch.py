#!/usr/bin/env python3
"""Records every window mapped on the X server of $DISPLAY, so that a test can
show that none was mapped while something ran, without waiting a fixed time.

Prints "ready" once it watches. Then, for every line "sync" on standard input,
it makes a round trip to the server, so that every window mapped before the
server saw the request has been reported, and prints "maps <count>": the
windows mapped since it started. A client's requests are all carried out
before the server notices that the client has gone, so a sync after a
program ended covers everything that program did. Each mapped window is also
printed as "map <id> <name>". Ends at the end of standard input.
Usage (with libX11): x-map-watch.py
"""
import ctypes
import ctypes.util
import os
import select
import sys

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("map", MapEvent), ("pad", ctypes.c_long * 24)]


def main():
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(Event)]
    x.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    # A window may be gone by the time its name is asked for: no error may end the watch.
    handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
    ignore_errors = handler_type(lambda display, error: 0)
    x.XSetErrorHandler(ignore_errors)

    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("x-map-watch.py: cannot open the display " + os.environ.get("DISPLAY", "(DISPLAY not set)"))
    x.XSelectInput(display, x.XDefaultRootWindow(display), SUBSTRUCTURE_NOTIFY_MASK)
    x.XSync(display, 0)
    maps = 0

    def drain():
        nonlocal maps
        event = Event()
        while x.XPending(display):
            x.XNextEvent(display, ctypes.byref(event))
            if event.type == MAP_NOTIFY:
                maps += 1
                name = ctypes.c_char_p()
                x.XFetchName(display, event.map.window, ctypes.byref(name))
                text = name.value.decode(errors="replace") if name.value else "(no name)"
                print(f"map {event.map.window} {text}", flush=True)

    print("ready", flush=True)
    connection = x.XConnectionNumber(display)
    while True:
        readable, _, _ = select.select([connection, sys.stdin], [], [])
        if connection in readable:
            drain()
        if sys.stdin in readable:
            line = sys.stdin.readline()
            if not line:
                return
            if line.strip() == "sync":
                x.XSync(display, 0)
                drain()
                print(f"maps {maps}", flush=True)


if __name__ == "__main__":
    main()
