#!/usr/bin/python3
# A stand-in for the desktop's notification service (org.freedesktop.Notifications) on the
# session bus, for the notification backend's tests. It writes one JSON line per call it gets
# ({"call": "Notify", "id": n, "summary": ..., "body": ..., "actions": [...], "hints": {...}})
# and takes the test's commands as calls of its own interface org.torvelle.Test on the same path:
#   Invoke(u id, s action)   emits ActionInvoked and then NotificationClosed for notification id
#   Close(u id)              emits NotificationClosed
# argv[1] is the capability list, comma separated ("actions,body-markup").
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def say(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


class Server(dbus.service.Object):
    def __init__(self, bus, caps):
        super().__init__(bus, PATH)
        self.caps = caps
        self.next_id = 0

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return self.caps

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("standin", "torvelle-tests", "1", "1.2")

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.next_id += 1
        say({"call": "Notify", "id": self.next_id, "app": str(app), "summary": str(summary), "body": str(body),
             "actions": [str(a) for a in actions]})
        return self.next_id

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, 3)

    @dbus.service.method("org.torvelle.Test", in_signature="us", out_signature="")
    def Invoke(self, nid, action):
        self.ActionInvoked(nid, action)
        self.NotificationClosed(nid, dbus.UInt32(2))

    @dbus.service.method("org.torvelle.Test", in_signature="u", out_signature="")
    def Close(self, nid):
        self.NotificationClosed(nid, dbus.UInt32(3))

    @dbus.service.signal(IFACE, signature="us")
    def ActionInvoked(self, nid, action):
        pass

    @dbus.service.signal(IFACE, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    caps = [c for c in (sys.argv[1] if len(sys.argv) > 1 else "").split(",") if c]
    server = Server(bus, caps)
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    loop = GLib.MainLoop()

    say({"ready": True, "name": str(name.get_name())})
    loop.run()


main()
