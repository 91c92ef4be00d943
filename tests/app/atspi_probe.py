#!/usr/bin/python3
"""Reads a running Vexilor window through AT-SPI, as a screen reader does.

Usage: atspi_probe.py <window title> [<time-out in s> [<page tab to click>]]

Waits for the application to appear on the accessibility bus and for its
first scan to end, then prints what a reader finds, one record per line,
fields separated by tabs:

  control <role> <name> <states> <actions>   every button, check box, tab,
                                              label and progress bar outside
                                              the result list
  progress <value> <min> <max>
  list <child count>
  row <index> <role> <name> <box role> <box states>
  clicked <tab name> <states after>          after the reader's click

States are a comma-separated list of the ones the test looks at. Exits 2
when the window or the end of its scan never shows up.
"""
import sys

import pyatspi
from gi.repository import GLib

WINDOW_TITLE = sys.argv[1]
DONE_CAPTION = "扫描完成"
TIMEOUT_S = float(sys.argv[2]) if len(sys.argv) > 2 else 180.0
WATCHED_STATES = [
    ("checked", pyatspi.STATE_CHECKED),
    ("selected", pyatspi.STATE_SELECTED),
    ("sensitive", pyatspi.STATE_SENSITIVE),
    ("enabled", pyatspi.STATE_ENABLED),
    ("showing", pyatspi.STATE_SHOWING),
]
CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON: "push button",
    pyatspi.ROLE_CHECK_BOX: "check box",
    pyatspi.ROLE_PAGE_TAB: "page tab",
    pyatspi.ROLE_RADIO_BUTTON: "radio button",
    pyatspi.ROLE_LABEL: "label",
    pyatspi.ROLE_PROGRESS_BAR: "progress bar",
    pyatspi.ROLE_LIST: "list",
    pyatspi.ROLE_LIST_ITEM: "list item",
}


def wait_for(predicate, event_types, timeout_s):
    """True once predicate() holds. It is asked again at each event of the
    given types; the registry does not tell every client of every new
    application, so it is also asked a few times a second."""
    if predicate():
        return True
    met = [False]

    def check(_event=None):
        if not met[0] and predicate():
            met[0] = True
            pyatspi.Registry.stop()
        return not met[0]

    def on_timeout():
        pyatspi.Registry.stop()
        return False

    for event_type in event_types:
        pyatspi.Registry.registerEventListener(check, event_type)
    timer = GLib.timeout_add(int(timeout_s * 1000), on_timeout)
    ticker = GLib.timeout_add(250, check)
    # What happened between the first look and the listening is looked at
    # once more.
    check()
    if not met[0]:
        pyatspi.Registry.start()
    for event_type in event_types:
        pyatspi.Registry.deregisterEventListener(check, event_type)
    for source in (timer, ticker):
        if GLib.MainContext.default().find_source_by_id(source):
            GLib.source_remove(source)
    return met[0]


def find_app():
    """The application whose window has the title asked for."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        for j in range(app.childCount):
            window = app.getChildAtIndex(j)
            if window is not None and window.name == WINDOW_TITLE:
                return app
    return None


def walk(node, skip_inside_list=True):
    """Every object below node; the rows of lists are read apart, and the
    web panel's page is the page's own business."""
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None or child.getRole() in (pyatspi.ROLE_DOCUMENT_WEB, pyatspi.ROLE_DOCUMENT_FRAME):
            continue
        yield child
        if skip_inside_list and child.getRole() == pyatspi.ROLE_LIST:
            continue
        yield from walk(child, skip_inside_list)


def states(node):
    have = node.getState()
    return ",".join(name for name, state in WATCHED_STATES if have.contains(state)) or "-"


def actions(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return "-"
    return ",".join(action.getName(i) for i in range(action.nActions)) or "-"


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def main():
    app = [None]

    def app_there():
        app[0] = find_app()
        return app[0] is not None

    if not wait_for(app_there, ["object:children-changed"], TIMEOUT_S):
        print("no window titled " + WINDOW_TITLE, file=sys.stderr)
        return 2

    caption = [None]

    def scan_done():
        if caption[0] is None:
            for node in walk(app[0]):
                if node.getRole() == pyatspi.ROLE_LABEL and node.name == DONE_CAPTION:
                    caption[0] = node
                    break
        return caption[0] is not None and caption[0].name == DONE_CAPTION

    if not wait_for(scan_done, ["object:property-change:accessible-name", "object:children-changed"], TIMEOUT_S):
        print("the scan never ended", file=sys.stderr)
        return 2

    lists = []
    for node in walk(app[0]):
        role = node.getRole()
        if role not in CONTROL_ROLES:
            continue
        if role == pyatspi.ROLE_LIST:
            lists.append(node)
            continue
        print("\t".join(["control", CONTROL_ROLES[role], clean(node.name), states(node), actions(node)]))
        if role == pyatspi.ROLE_PROGRESS_BAR:
            value = node.queryValue()
            print("\t".join(["progress", str(value.currentValue), str(value.minimumValue), str(value.maximumValue)]))

    # The result list is the one that is on screen after the scan.
    shown = [node for node in lists if node.getState().contains(pyatspi.STATE_SHOWING)]
    result = shown[0] if shown else (lists[0] if lists else None)
    if result is not None:
        print("\t".join(["list", str(result.childCount)]))
        for i in range(result.childCount):
            row = result.getChildAtIndex(i)
            box = next((c for c in walk(row, False) if c.getRole() == pyatspi.ROLE_CHECK_BOX), None)
            print("\t".join(["row", str(i), CONTROL_ROLES.get(row.getRole(), row.getRoleName()), clean(row.name),
                             CONTROL_ROLES.get(box.getRole(), "-") if box else "-", states(box) if box else "-"]))

    # A reader's click on a page tab: the tab becomes the selected one.
    tab = next((n for n in walk(app[0]) if n.getRole() == pyatspi.ROLE_PAGE_TAB and n.name == sys.argv[3]), None) \
        if len(sys.argv) > 3 else None
    if tab is not None:
        tab.queryAction().doAction(0)
        wait_for(lambda: tab.getState().contains(pyatspi.STATE_SELECTED), ["object:state-changed:selected"], 30)
        print("\t".join(["clicked", clean(tab.name), states(tab)]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
