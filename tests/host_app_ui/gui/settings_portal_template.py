'''python3-dbusmock template: the desktop's settings portal (org.freedesktop.portal.Settings).

Settings are added or changed with the mock interface's Set(namespace, key, value), which also
emits SettingChanged as the portal does.
'''

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Settings'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.settings = {}
    mock.AddMethods(MAIN_IFACE, [
        # A plain loop: the method's code runs in exec(), where comprehensions see no arguments.
        ('ReadAll', 'as', 'a{sa{sv}}',
         'ret = dbus.Dictionary({}, signature="sa{sv}")\n'
         'for ns in self.settings:\n'
         '    if not args[0] or ns in args[0]:\n'
         '        ret[ns] = dbus.Dictionary(self.settings[ns], signature="sv")'),
    ])
    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(1))


@dbus.service.method(MOCK_IFACE, in_signature='ssv', out_signature='')
def Set(self, namespace, key, value):
    self.settings.setdefault(namespace, {})[key] = value
    self.EmitSignal(MAIN_IFACE, 'SettingChanged', 'ssv', [namespace, key, value])
