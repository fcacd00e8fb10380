#!/usr/bin/python3
# Drives LibreOffice Impress over UNO for the tests: makes a deck of three slides (and a fourth,
# hidden one), saves it as DECK, and runs slide shows on it as told.
#
#   impress-show.py PORT DECK show next,next,previous,end
#
# Each show starts, waits for its controller, then does the steps with a pause between them.
import sys
import time

import uno
from com.sun.star.connection import NoConnectException

STEP_PAUSE = 1.0


def connect(port, limit=90):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    deadline = time.time() + limit
    while True:
        try:
            return resolver.resolve("uno:socket,host=127.0.0.1,port=%d;urp;StarOffice.ComponentContext" % port)
        except NoConnectException:
            if time.time() > deadline:
                raise
            time.sleep(0.5)


def prop(name, value):
    p = uno.createUnoStruct("com.sun.star.beans.PropertyValue")
    p.Name = name
    p.Value = value
    return p


def make_deck(context, path):
    desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    doc = desktop.loadComponentFromURL("private:factory/simpress", "_blank", 0, ())
    pages = doc.getDrawPages()
    while pages.getCount() < 4:
        pages.insertNewByIndex(pages.getCount() - 1)
    for i in range(4):
        page = pages.getByIndex(i)
        shape = doc.createInstance("com.sun.star.drawing.TextShape")
        page.add(shape)
        size = uno.createUnoStruct("com.sun.star.awt.Size")
        size.Width, size.Height = 20000, 4000
        shape.setSize(size)
        pos = uno.createUnoStruct("com.sun.star.awt.Point")
        pos.X, pos.Y = 2000, 2000
        shape.setPosition(pos)
        shape.setString("Slide %d" % (i + 1))
    pages.getByIndex(3).Visible = False  # hidden: exported, never shown
    doc.storeAsURL(uno.systemPathToFileUrl(path), (prop("FilterName", "impress8"),))
    return doc


def run_show(doc, steps):
    presentation = doc.getPresentation()
    presentation.start()
    deadline = time.time() + 30
    controller = None
    while time.time() < deadline:
        controller = presentation.getController()
        if controller is not None and controller.isRunning():
            break
        time.sleep(0.1)
    if controller is None:
        raise RuntimeError("the slide show did not start")
    time.sleep(STEP_PAUSE)
    for step in steps:
        if step == "next":
            controller.gotoNextSlide()
        elif step == "previous":
            controller.gotoPreviousSlide()
        elif step == "end":
            presentation.end()
        print("step %s: slide %s" % (step, "-" if step == "end" else controller.getCurrentSlideIndex()), flush=True)
        time.sleep(STEP_PAUSE)


def main():
    port, deck = int(sys.argv[1]), sys.argv[2]
    context = connect(port)
    doc = make_deck(context, deck)
    print("deck ready", flush=True)
    for line in sys.stdin:
        steps = line.strip().split(",")
        if steps == ["quit"]:
            break
        run_show(doc, steps)
        print("show done", flush=True)
    print("modified %s" % doc.isModified(), flush=True)


if __name__ == "__main__":
    main()
