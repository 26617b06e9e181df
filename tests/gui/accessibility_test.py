#!/usr/bin/python3
"""What a screen reader finds of VelmoraGUI through the accessibility bus (AT-SPI).

    accessibility_test.py PROGRAM SIMULATOR

Runs under a private X server and a D-Bus session of its own (dbus-run-session), inside a
private network namespace; starts the program in English and in Simplified Chinese and looks
for its commands, its device list and a dialog's fields by the names a screen reader speaks.
Ends with "N passed, N failed".
"""

import os
import subprocess
import sys
import time

from gi.repository import Gio, GLib


def wait_for_accessibility_bus(seconds=90):
    """Starts the session's accessibility bus and waits until it gives its address: on a loaded
    machine its launcher may take longer than the 25 s the AT-SPI client waits on its own."""
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    deadline = time.time() + seconds
    while True:
        try:
            session.call_sync('org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus', 'GetAddress', None,
                              GLib.VariantType.new('(s)'), Gio.DBusCallFlags.NONE, 10000, None)
            return True
        except GLib.Error as error:
            if time.time() > deadline:
                print('the accessibility bus did not start: %s' % error.message)
                return False
            time.sleep(1)


def wait_for_registry(seconds=90):
    """Starts the accessibility bus's registry and waits until it answers. A program that starts
    while the registry is still starting (a loaded machine, right after it was asked for) may
    never be listed: the registry runs before the program starts."""
    deadline = time.time() + seconds
    while True:
        try:
            pyatspi.Registry.getDesktop(0).childCount
            return True
        except Exception as error:
            if time.time() > deadline:
                print('the accessibility registry did not answer: %s' % error)
                return False
            time.sleep(1)


# The X key code of the left Alt key (Xvfb's default keyboard map).
ALT_KEYCODE = 64
ESCAPE_KEYSYM = 0xFF1B
# A dialog is a frame to the bus when no window manager is there to tell them apart.
WINDOW_ROLES = ('dialog', 'frame')

failures = []
passed = 0


def check(name, condition, detail=''):
    global passed
    if condition:
        passed += 1
    else:
        failures.append(name)
        print('FAILED: %s %s' % (name, detail))


def find_application(name, seconds=60):
    deadline = time.time() + seconds
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            application = desktop.getChildAtIndex(i)
            if application is not None and application.name == name:
                return application
        time.sleep(0.2)
    return None


def descendants(node, depth=0):
    """Every object under node, depth first (bounded: the window is not that deep)."""
    if node is None or depth > 25:
        return
    yield node
    for i in range(node.childCount):
        yield from descendants(node.getChildAtIndex(i), depth + 1)


def find(root, name, roles=None, seconds=5):
    deadline = time.time() + seconds
    while True:
        for node in descendants(root):
            try:
                if node.name == name and (roles is None or node.getRoleName() in roles):
                    return node
            except Exception:
                pass
        if time.time() > deadline:
            return None
        time.sleep(0.2)


def click(node):
    """Does the node's click action. The bus answers before the action is done, so what the
    action did is seen from its effect only."""
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ('click', 'press', 'activate'):
            action.doAction(i)
            return True
    return False


def type_keys(window, *keys):
    """Types through the X server's test extension, as a person would, with the pointer over
    the window (no window manager here gives it the focus). A command that opens a modal
    dialog cannot be run by the bus's own actions: the bus waits for its answer until the
    dialog closes."""
    x, y, width, height = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(x + width // 2, y + height // 2, pyatspi.MOUSE_ABS)
    time.sleep(0.2)
    for key in keys:
        modifiers = key.split('+')[:-1]
        for modifier in modifiers:
            pyatspi.Registry.generateKeyboardEvent(ALT_KEYCODE, None, pyatspi.KEY_PRESS)
        pyatspi.Registry.generateKeyboardEvent(ord(key.split('+')[-1]), None, pyatspi.KEY_SYM)
        for modifier in modifiers:
            pyatspi.Registry.generateKeyboardEvent(ALT_KEYCODE, None, pyatspi.KEY_RELEASE)
        time.sleep(0.3)


def wait_until(condition, seconds=10):
    deadline = time.time() + seconds
    while not condition():
        if time.time() > deadline:
            return False
        time.sleep(0.2)
    return True


def check_tools(application, language, texts):
    """The toolbar's tools, drawn by the toolbar itself: each a push button named by its label,
    usable and shown where it is drawn, side by side inside the toolbar. Gives them by name,
    or nothing when one is missing."""
    tools = {}
    for name in texts['tools']:
        tools[name] = find(application, name, ('push button',))
        check('%s: the tool "%s" is a push button found by its name' % (language, name), tools[name] is not None)
    if None in tools.values():
        return {}
    toolbar = tools[texts['tools'][0]].parent
    check('%s: the tools are the toolbar\'s' % language, all(tool.parent == toolbar for tool in tools.values()))
    bar = toolbar.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    previous_right = bar.x
    for name in texts['tools']:
        tool = tools[name]
        states = tool.getState()
        check('%s: the tool "%s" is enabled and showing' % (language, name),
              all(states.contains(state) for state in (pyatspi.STATE_ENABLED, pyatspi.STATE_SENSITIVE,
                                                       pyatspi.STATE_VISIBLE, pyatspi.STATE_SHOWING)))
        place = tool.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        inside = (place.width > 0 and place.height > 0 and place.x >= previous_right and
                  place.y >= bar.y and place.x + place.width <= bar.x + bar.width and
                  place.y + place.height <= bar.y + bar.height)
        check('%s: the tool "%s" is placed inside the toolbar, after the one before it' % (language, name), inside,
              '(%d,%d %dx%d in the toolbar at %d,%d %dx%d)' % (place.x, place.y, place.width, place.height, bar.x,
                                                                bar.y, bar.width, bar.height))
        previous_right = place.x + place.width
    return tools


def check_tool_actions(application, language, texts, tools):
    """A tool's action runs its command: Add IP opens its dialog; a device added there is
    described by the list, and Clear List takes it away again."""
    click(tools[texts['add ip']])
    dialog = find(application, texts['add ip'], WINDOW_ROLES, seconds=15)
    check('%s: Add IP\'s action opens the Add IP dialog' % language, dialog is not None)
    if dialog is None:
        return
    # The address is the editable text that is not the port (the address kind beside it is not editable).
    host = next((node for node in descendants(dialog) if node.getRoleName() == 'text' and node.name != texts['port']
                 and node.getState().contains(pyatspi.STATE_EDITABLE)), None)
    if host is not None:
        host.queryEditableText().setTextContents('127.0.0.1')
    ok = find(dialog, texts['ok'], ('push button',))
    if ok is not None:
        click(ok)
    check('%s: the dialog closes' % language,
          wait_until(lambda: find(application, texts['add ip'], WINDOW_ROLES, seconds=0) is None, 30))
    listed = find(application, texts['list'], seconds=30)
    if listed is None:
        check('%s: the device list is found after Add IP' % language, False)
        return
    # A row is described once the list's focus is on it: a click on the first row, in the
    # window of rows below the column headers (the part of the list that takes the focus).
    rows = next((node for node in descendants(listed) if node.name == texts['list'] and
                 node.getState().contains(pyatspi.STATE_FOCUSABLE)), listed)
    x, y, width, height = rows.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)

    def click_first_row():
        pyatspi.Registry.generateMouseEvent(x + 20, y + 8, 'b1c')

    click_first_row()
    check('%s: the device added is described by the list' % language,
          wait_until(lambda: 'Bench-7' in listed.description), 'description "%s"' % listed.description)
    # Under a dialog the window takes no clicks, nor its tools: Clear List done right after Add
    # IP (before the dialog is open) or while it is open must not take the rows from under it.
    clear_list = tools[texts['clear list']]
    click(tools[texts['add ip']])
    click(clear_list)
    dialog = find(application, texts['add ip'], WINDOW_ROLES, seconds=15)
    check('%s: Add IP\'s action opens the dialog again' % language, dialog is not None)
    if dialog is not None:
        check('%s: under the dialog Clear List is disabled' % language,
              not clear_list.getState().contains(pyatspi.STATE_SENSITIVE) and
              not clear_list.getState().contains(pyatspi.STATE_ENABLED))
        click(clear_list)
        # The menu's item, GTK's own, as the bus offers it.
        clear_item = find(application, texts['clear list item'], ('menu item',))
        check('%s: the menu item "%s" is found by its name' % (language, texts['clear list item']),
              clear_item is not None)
        if clear_item is not None:
            click(clear_item)
        time.sleep(1)
        click(find(dialog, texts['cancel'], ('push button',)))
        check('%s: the dialog is cancelled' % language,
              wait_until(lambda: find(application, texts['add ip'], WINDOW_ROLES, seconds=0) is None, 15))
    # Neither the tool nor the menu item ran under the dialog, nor once it had gone.
    check('%s: the device is still listed after the dialog' % language,
          not wait_until(lambda: 'Bench-7' not in listed.description, 2), 'description "%s"' % listed.description)
    click(clear_list)
    check('%s: Clear List\'s action leaves no row described' % language,
          wait_until(lambda: listed.description == ''), 'description "%s"' % listed.description)
    # No row is left to click: not one listed again (a search), nor one kept.
    time.sleep(1)
    click_first_row()
    check('%s: Clear List\'s action empties the list' % language,
          not wait_until(lambda: listed.description != '', 3), 'description "%s"' % listed.description)
    # Where the bus says a tool is drawn, a person's click runs it.
    place = tools[texts['add ip']].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(place.x + place.width // 2, place.y + place.height // 2, 'b1c')
    dialog = find(application, texts['add ip'], WINDOW_ROLES, seconds=15)
    check('%s: a click where the Add IP tool is said to be opens its dialog' % language, dialog is not None)
    if dialog is not None:
        click(find(dialog, texts['cancel'], ('push button',)))
        wait_until(lambda: find(application, texts['add ip'], WINDOW_ROLES, seconds=0) is None, 15)
    # A menu item's action runs its command when no dialog is open (what kept Clear List from
    # running above was the dialog), and one that opens a modal dialog leaves the bus free: the
    # dialog is found while it is open.
    add_item = find(application, texts['add ip item'], ('menu item',))
    check('%s: the menu item "%s" is found by its name' % (language, texts['add ip item']), add_item is not None)
    if add_item is not None:
        click(add_item)
        dialog = find(application, texts['add ip'], WINDOW_ROLES, seconds=15)
        check('%s: the menu item Add IP\'s action opens a dialog that the bus finds' % language, dialog is not None)
        if dialog is not None:
            click(find(dialog, texts['cancel'], ('push button',)))


def run(program, language, texts):
    home = os.path.join(os.environ['HOME'], language)
    os.makedirs(home)
    with open(os.path.join(home, '.VelmoraGUI'), 'w') as settings:
        settings.write('Language=%s\n' % language)
    environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, '.config'))
    # The isolation turns the toolkit's accessibility off for the other window tests.
    for name in ('NO_AT_BRIDGE', 'GTK_A11Y'):
        environment.pop(name, None)
    print('%s: starting the program' % language, flush=True)
    process = subprocess.Popen([program], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        application = find_application('VelmoraGUI')
        check('%s: the program is on the accessibility bus' % language, application is not None,
              '(the program %s)' % ('still runs' if process.poll() is None else 'ended: %s' % process.returncode))
        if application is None:
            return
        for command in texts['commands']:
            node = find(application, command, ('menu item',))
            check('%s: the command "%s" is found by its name' % (language, command), node is not None)
        listed = find(application, texts['list'])
        check('%s: the device list is found by its name' % language, listed is not None)
        print('%s: commands and list looked up; opening Add IP' % language, flush=True)
        # Setup > Add IP by their mnemonics; keys typed while a loaded machine was still mapping
        # the menu are lost, so the keys are typed again (three times at most).
        frame = find(application, 'VelmoraGUI', ('frame',))
        port = None
        for _ in range(3):
            type_keys(frame, 'alt+s', 'a')
            port = find(application, texts['port'], ('text',))
            if port is not None or find(application, texts['cancel'], ('push button',), seconds=0):
                break
            pyatspi.Registry.generateKeyboardEvent(ESCAPE_KEYSYM, None, pyatspi.KEY_SYM)
            time.sleep(0.5)
        check('%s: the Add IP dialog\'s port field is named by its label' % language, port is not None)
        cancel = find(application, texts['cancel'], ('push button',))
        if cancel is not None:
            click(cancel)
        tools = check_tools(application, language, texts)
        if tools:
            check_tool_actions(application, language, texts, tools)
    finally:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()


def main():
    program = sys.argv[1]
    if not wait_for_accessibility_bus():
        print('0 passed, 1 failed')
        return 1
    global pyatspi
    import pyatspi
    if not wait_for_registry():
        print('0 passed, 1 failed')
        return 1
    # The device that Add IP finds, on this namespace's loopback at the dialog's own port.
    simulator = subprocess.Popen([sys.argv[2], '--no-udp', '--tcp-bind', '127.0.0.1', '--tcp-port', '1982',
                                  '--device', '1:name=Bench-7', '--quiet'], stdout=subprocess.DEVNULL)
    try:
        run(program, 'en_us', {'commands': ['Search', 'Setup', 'Assign IP Addresses...', 'Firmware update'],
                               'list': 'Device list', 'port': 'Port', 'cancel': 'Cancel', 'ok': 'OK',
                               'tools': ['Search', 'Setup', 'Assign IP', 'Add IP', 'Clear List', 'Help'],
                               'add ip': 'Add IP', 'clear list': 'Clear List', 'clear list item': 'Clear List',
                               'add ip item': 'Add IP'})
        run(program, 'zh_cn', {'commands': ['搜索(S)', '设置(U)'], 'list': '设备列表', 'port': '端口', 'cancel': '取消',
                               'ok': '确定', 'tools': ['搜索设备', '设置', '分配IP', '远程连接', '清空列表', '帮助'],
                               'add ip': '远程连接', 'clear list': '清空列表', 'clear list item': '清空设备列表(C)',
                               'add ip item': '远程连接(A)'})
    finally:
        simulator.terminate()
        simulator.wait(timeout=10)
    print('%d passed, %d failed' % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
