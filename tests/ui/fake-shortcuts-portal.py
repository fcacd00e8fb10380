#!/usr/bin/python3
"""A desktop's global shortcuts service without a desktop, for tests: the backend of
xdg-desktop-portal's GlobalShortcuts interface (org.freedesktop.impl.portal.GlobalShortcuts) on the
session bus as org.freedesktop.impl.portal.desktop.fake.

Every shortcut asked for is granted with the trigger the program prefers. What it is asked is
written to the file named by the first argument, one line each ("CreateSession", "Bind ID TRIGGER",
"Close"). The test presses a shortcut by calling Press(ID) on /org/orvanta/test/FakeShortcuts
(interface org.orvanta.test.FakeShortcuts): Activated and Deactivated go out for every open session.
"""

import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.impl.portal.desktop.fake"
PATH = "/org/freedesktop/portal/desktop"

XML = """
<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.orvanta.test.FakeShortcuts">
    <method name="Press">
      <arg type="s" name="id" direction="in"/>
    </method>
  </interface>
</node>
"""

SESSION_XML = """
<node>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

log_file = open(sys.argv[1], "a", buffering=1)
sessions = {}  # session handle -> registration id
bus = None


def log(line):
    log_file.write(line + "\n")


def on_session_call(connection, sender, path, interface, method, params, invocation):
    if method == "Close":
        log("Close")
        registration = sessions.pop(path, None)
        if registration is not None:
            connection.unregister_object(registration)
        invocation.return_value(None)


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "CreateSession":
        handle, session_handle, app_id, options = params.unpack()
        log("CreateSession")
        node = Gio.DBusNodeInfo.new_for_xml(SESSION_XML)
        sessions[session_handle] = connection.register_object(
            session_handle, node.interfaces[0], on_session_call,
            lambda *a: GLib.Variant("u", 1), None)
        invocation.return_value(GLib.Variant("(ua{sv})", (0, {"session_handle": GLib.Variant("s", session_handle)})))
    elif method == "BindShortcuts":
        handle, session_handle, shortcuts, parent, options = params.unpack()
        bound = []
        for shortcut_id, properties in shortcuts:
            trigger = properties.get("preferred_trigger", "")
            log("Bind %s %s" % (shortcut_id, trigger))
            bound.append((shortcut_id, {"description": GLib.Variant("s", properties.get("description", "")),
                                        "trigger_description": GLib.Variant("s", trigger)}))
        invocation.return_value(GLib.Variant("(ua{sv})", (0, {"shortcuts": GLib.Variant("a(sa{sv})", bound)})))
    elif method == "ListShortcuts":
        invocation.return_value(GLib.Variant("(ua{sv})", (0, {"shortcuts": GLib.Variant("a(sa{sv})", [])})))
    elif method == "Press":
        (shortcut_id,) = params.unpack()
        log("Press %s" % shortcut_id)
        for session_handle in list(sessions):
            for signal in ("Activated", "Deactivated"):
                connection.emit_signal(None, PATH, "org.freedesktop.impl.portal.GlobalShortcuts", signal,
                                       GLib.Variant("(osta{sv})", (session_handle, shortcut_id, 0, {})))
        invocation.return_value(None)


def on_property(connection, sender, path, interface, name):
    return GLib.Variant("u", 1)


def main():
    global bus
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object(PATH, node.interfaces[0], on_call, on_property, None)
    bus.register_object("/org/orvanta/test/FakeShortcuts", node.interfaces[1], on_call, None, None)
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, None, None)
    GLib.MainLoop().run()


main()
