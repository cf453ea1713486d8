#!/usr/bin/python3
"""A desktop portal stand-in on the session bus it is given.

It owns org.freedesktop.portal.Desktop and answers the program's calls the way
xdg-desktop-portal does: every call returns a request object under
/org/freedesktop/portal/desktop/request/SENDER/TOKEN and answers later through
that object's Response signal.

  --screenshot FILE    offer Screenshot, answering with FILE's URI
  --refuse-screenshot  offer Screenshot, answering "cancelled by the user" (1)
  --shortcuts          offer GlobalShortcuts (version 1)

The test side drives it through org.plovarix.PortalStandIn on /stand_in:
Bound() gives the last BindShortcuts' ids and preferred triggers as JSON;
Press(id) and Release(id) emit Activated and Deactivated on the bound session.
It prints READY once the name is owned.
"""
import argparse
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PORTAL = 'org.freedesktop.portal.Desktop'
PATH = '/org/freedesktop/portal/desktop'


def request_path(sender, token):
    return PATH + '/request/' + sender.lstrip(':').replace('.', '_') + '/' + token


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)

    @dbus.service.signal('org.freedesktop.portal.Request', signature='ua{sv}')
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.portal = portal

    @dbus.service.method('org.freedesktop.portal.Session', in_signature='', out_signature='')
    def Close(self):
        if self.portal.session == self.__dbus_object_path__:
            self.portal.session = None
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, options):
        super().__init__(bus, PATH)
        self.bus = bus
        self.options = options
        self.session = None
        self.bound = []
        self.sessions = 0

    def answer(self, sender, token, code, results):
        request = Request(self.bus, request_path(sender, token))

        def respond():
            request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature='sv'))
            request.remove_from_connection()
            return False

        GLib.timeout_add(20, respond)
        return dbus.ObjectPath(request_path(sender, token))

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        offered = []
        if self.options.screenshot or self.options.refuse_screenshot:
            offered.append('org.freedesktop.portal.Screenshot')
        if self.options.shortcuts:
            offered.append('org.freedesktop.portal.GlobalShortcuts')
        if interface not in offered or name != 'version':
            raise dbus.exceptions.DBusException('No such interface', name='org.freedesktop.DBus.Error.InvalidArgs')
        return dbus.UInt32(1)

    @dbus.service.method('org.freedesktop.portal.Screenshot', in_signature='sa{sv}', out_signature='o',
                         sender_keyword='sender')
    def Screenshot(self, parent, options, sender=None):
        token = str(options.get('handle_token', 'screenshot'))
        if self.options.refuse_screenshot:
            return self.answer(sender, token, 1, {})
        return self.answer(sender, token, 0, {'uri': 'file://' + self.options.screenshot})

    @dbus.service.method('org.freedesktop.portal.GlobalShortcuts', in_signature='a{sv}', out_signature='o',
                         sender_keyword='sender')
    def CreateSession(self, options, sender=None):
        token = str(options.get('handle_token', 'create'))
        session_token = str(options.get('session_handle_token', 'session'))
        path = PATH + '/session/' + sender.lstrip(':').replace('.', '_') + '/' + session_token
        Session(self.bus, path, self)
        self.session = path
        self.sessions += 1
        return self.answer(sender, token, 0, {'session_handle': path})

    @dbus.service.method('org.freedesktop.portal.GlobalShortcuts', in_signature='oa(sa{sv})sa{sv}',
                         out_signature='o', sender_keyword='sender')
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        token = str(options.get('handle_token', 'bind'))
        if session != self.session:
            return self.answer(sender, token, 2, {})
        self.bound = [{'id': str(s[0]), 'trigger': str(s[1].get('preferred_trigger', '')),
                       'description': str(s[1].get('description', ''))} for s in shortcuts]
        return self.answer(sender, token, 0, {'shortcuts': dbus.Array(shortcuts, signature='(sa{sv})')})

    @dbus.service.signal('org.freedesktop.portal.GlobalShortcuts', signature='osta{sv}')
    def Activated(self, session, shortcut, timestamp, options):
        pass

    @dbus.service.signal('org.freedesktop.portal.GlobalShortcuts', signature='osta{sv}')
    def Deactivated(self, session, shortcut, timestamp, options):
        pass


class Control(dbus.service.Object):
    def __init__(self, bus, portal):
        super().__init__(bus, '/stand_in')
        self.portal = portal

    @dbus.service.method('org.plovarix.PortalStandIn', in_signature='', out_signature='s')
    def Bound(self):
        return json.dumps({'sessions': self.portal.sessions, 'open': self.portal.session is not None,
                           'shortcuts': self.portal.bound})

    @dbus.service.method('org.plovarix.PortalStandIn', in_signature='s', out_signature='')
    def Press(self, shortcut):
        self.portal.Activated(dbus.ObjectPath(self.portal.session or '/'), shortcut, dbus.UInt64(1),
                              dbus.Dictionary({}, signature='sv'))

    @dbus.service.method('org.plovarix.PortalStandIn', in_signature='s', out_signature='')
    def Release(self, shortcut):
        self.portal.Deactivated(dbus.ObjectPath(self.portal.session or '/'), shortcut, dbus.UInt64(2),
                                dbus.Dictionary({}, signature='sv'))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--screenshot')
    parser.add_argument('--refuse-screenshot', action='store_true')
    parser.add_argument('--shortcuts', action='store_true')
    options = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(PORTAL, bus, do_not_queue=True)
    portal = Portal(bus, options)
    control = Control(bus, portal)
    print('READY', flush=True)
    GLib.MainLoop().run()
    del name, control


if __name__ == '__main__':
    sys.exit(main())
