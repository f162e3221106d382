#!/usr/bin/python3
"""The desktop agent's window as a screen reader finds it: the real lumetra
on a virtual screen, on a private session bus with the accessibility bus,
read through AT-SPI (pyatspi). Every control says what it is for; a
printer picker is named after its label type, its printer is its value.

    accessibility_check.py LUMETRA_BIN

Run under dbus-run-session (ctest does), inside private-home.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi

WAIT = 30.0
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)


def wait_for(predicate, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = predicate()
        except Exception:  # the tree changes under the reader
            value = None
        if value:
            return value
        time.sleep(0.2)
    raise SystemExit("timed out waiting for " + what)


def start_screen():
    # Xvfb compiles its keymap with xkbcomp at start, which a loaded
    # machine sometimes fails: a second try is a new server.
    for _ in range(3):
        screen = subprocess.Popen(
            ["Xvfb", "-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
            stdout=subprocess.PIPE)
        display = screen.stdout.readline().decode().strip()
        if display:
            return screen, ":" + display
        screen.wait()
    raise SystemExit("Xvfb did not start")


def agent_files(folder):
    data = os.path.join(folder, "data")
    os.makedirs(data, mode=0o700)
    with open(os.path.join(data, "pairing-token"), "w") as token:
        token.write("tok_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX")
    os.chmod(os.path.join(data, "pairing-token"), 0o600)
    config = {
        "labelTypeCache": [
            {"key": "ups_ground", "displayName": "UPS Ground 4×6", "paperHint": "4x6", "group": "domestic"},
            {"key": "fedex_home", "displayName": "FedEx Home", "paperHint": "4x6", "group": "domestic"},
        ],
        # Both on the same printer: a reader that names a picker by its
        # printer says "Label_4x6" twice.
        "mappings": {
            "ups_ground": {"printerName": "Label_4x6"},
            "fedex_home": {"printerName": "Label_4x6"},
        },
    }
    with open(os.path.join(data, "config.json"), "w") as out:
        json.dump(config, out)
    os.chmod(os.path.join(data, "config.json"), 0o600)
    log = [{
        "id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "timestamp": "2026-03-05T14:02:00Z",
        "jobId": "j1", "labelType": "ups_ground", "printerName": "Label_4x6",
        "orderNumber": "#1002", "success": False, "error": "The printer is out of labels.",
    }]
    with open(os.path.join(data, "print-log.json"), "w") as out:
        json.dump(log, out)
    os.chmod(os.path.join(data, "print-log.json"), 0o600)
    return data


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name and "lumetra" in app.name.lower():
            return app
    return None


def controls(node, found=None):
    """Every showing control under `node`, as (role name, name, node)."""
    if found is None:
        found = []
    roles = {
        pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_COMBO_BOX,
        pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT,
        pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_SPIN_BUTTON,
    }
    try:
        states = node.getState()
        if not states.contains(pyatspi.STATE_SHOWING):
            return found
        if node.getRole() in roles:
            found.append((node.getRoleName(), node.name, node))
        for child in node:
            if child is not None:
                controls(child, found)
    except Exception:
        pass
    return found


def find_role(node, role, name=None):
    try:
        if node.getRole() == role and (name is None or node.name == name):
            return node
        for child in node:
            if child is not None:
                hit = find_role(child, role, name)
                if hit is not None:
                    return hit
    except Exception:
        pass
    return None


def find_item(node, name):
    for role in (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TABLE_CELL):
        hit = find_role(node, role, name)
        if hit is not None and hit.getState().contains(pyatspi.STATE_SHOWING):
            return hit
    return None


def choose(item):
    """Selects a list entry through whatever AT-SPI offers for it."""
    try:
        action = item.queryAction()
        for i in range(action.nActions):
            if action.getName(i).lower() in ("toggle", "select", "press", "click", "activate"):
                action.doAction(i)
                return
    except NotImplementedError:
        pass
    parent = item.parent
    try:
        parent.querySelection().selectChild(item.getIndexInParent())
        return
    except NotImplementedError:
        pass
    parent.queryTable().addRowSelection(item.getIndexInParent())


def value_of(combo):
    try:
        return combo.queryText().getText(0, -1)
    except NotImplementedError:
        pass
    try:
        return str(combo.queryValue().currentValue)
    except NotImplementedError:
        return ""


def main():
    binary = sys.argv[1]
    screen, display = start_screen()
    folder = tempfile.mkdtemp(prefix="lumetra-a11y-")
    env = dict(os.environ)
    env.update({
        "DISPLAY": display,
        "QT_QPA_PLATFORM": "xcb",
        "QUARVEL_AGENT_DATA_DIR": agent_files(folder),
        "XDG_CONFIG_HOME": os.path.join(folder, "config"),
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "QT_ACCESSIBILITY": "1",
        "NO_AT_BRIDGE": "0",
    })
    # The accessibility bus, as a desktop session starts it.
    launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env)
    agent = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    checked = 0
    try:
        app = wait_for(find_app, "the agent on the accessibility bus")
        window = wait_for(lambda: find_role(app, pyatspi.ROLE_FRAME, "Lumetra"), "the window")

        # Printers pane: each picker by the label type it is for.
        pickers = wait_for(
            lambda: [c for c in controls(window) if c[2].getRole() == pyatspi.ROLE_COMBO_BOX] or None,
            "the printer pickers")
        names = sorted(name for _, name, _ in pickers)
        check(names == ["Printer for FedEx Home", "Printer for UPS Ground 4×6"],
              "picker names: %r" % names)
        for _, name, node in pickers:
            check("Label_4x6" in value_of(node), "%s: value %r" % (name, value_of(node)))
        printers_controls = controls(window)
        checked = len(printers_controls)
        for role, name, _ in printers_controls:
            check(bool(name and name.strip()), "a %s without a name in the printers pane" % role)

        # Activity pane: its export commands.
        item = find_item(window, "Activity")
        check(item is not None, "the sidebar's Activity entry")
        if item is not None:
            choose(item)
            buttons = wait_for(
                lambda: sorted(n for _, n, node in controls(window)
                               if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and "Export" in n) or None,
                "the export buttons")
            check(buttons == ["Export", "Export as CSV"], "export buttons: %r" % buttons)
            activity_controls = controls(window)
            checked += len(activity_controls)
            for role, name, _ in activity_controls:
                check(bool(name and name.strip()), "a %s without a name in the activity pane" % role)

        # Settings pane, chosen in the sidebar as a reader would.
        item = find_item(window, "Settings")
        check(item is not None, "the sidebar's Settings entry")
        if item is not None:
            choose(item)
            boxes = wait_for(
                lambda: [c for c in controls(window) if c[2].getRole() == pyatspi.ROLE_CHECK_BOX] or None,
                "the settings check boxes")
            box_names = sorted(name for _, name, _ in boxes)
            check(box_names == ["Open at Login", "Show desktop notifications", "Use ZPL for Zebra printers"],
                  "check box names: %r" % box_names)
            settings_controls = controls(window)
            checked += len(settings_controls)
            for role, name, _ in settings_controls:
                check(bool(name and name.strip()), "a %s without a name in the settings pane" % role)
    finally:
        agent.send_signal(signal.SIGTERM)
        try:
            agent.wait(10)
        except subprocess.TimeoutExpired:
            agent.kill()
        output = agent.stdout.read().decode(errors="replace")
        launcher.terminate()
        screen.terminate()
        shutil.rmtree(folder, ignore_errors=True)
        if failures:
            print(output)
        print("%d controls read" % checked)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("every control has a name that says what it is for")
    return 0


if __name__ == "__main__":
    sys.exit(main())
