# Orvanta Recorder capture support for LibreOffice Impress.
#
# Loaded when LibreOffice starts (a job on OnStartApp). It follows every presentation document's
# slide shows and listens on the session bus for the recorder: the recorder's start signal (sent at
# the start of a recording and every second while it runs, with the recording folder) and its stop
# signal. While a show runs during a recording, every slide change is reported on the session bus,
# the slides are exported as images into FOLDER/GUID/slide.N.jpg and a copy of the presentation is
# saved as FOLDER/GUID/GUID.odp, GUID being new each time a show and a recording meet.
#
# Threads: LibreOffice calls the listeners on its main thread; the session bus runs on a thread of
# its own (Gio with a private main context); the export runs on a third thread so the show never
# waits for it. The state below is shared by all three and guarded by one lock.

import os
import queue
import sys
import threading
import time
import traceback
import uuid

import uno
import unohelper
from com.sun.star.document import XEventListener
from com.sun.star.lang import XServiceInfo
from com.sun.star.presentation import XSlideShowListener
from com.sun.star.task import XJob

try:
    import gi
    gi.require_version("Gio", "2.0")
    gi.require_version("GLib", "2.0")
    from gi.repository import Gio, GLib
except Exception:  # without Gio the extension stays loaded and does nothing
    Gio = None
    GLib = None

RECORDER_PATH = "/org/orvanta/Recorder"
RECORDER_INTERFACE = "org.orvanta.Recorder.Presentation"
START_SIGNAL = "OrvantaRecorderStartRecordingNotification"
STOP_SIGNAL = "OrvantaRecorderStopRecordingNotification"
EXTENSION_PATH = "/org/orvanta/ImpressExtensions"
EXTENSION_INTERFACE = "org.orvanta.ImpressExtensions"
SLIDE_SIGNAL = "OrvantaKeynoteExtensionsSlideChangeNotification"

IMPLEMENTATION_NAME = "org.orvanta.impress.CaptureJob"
IMAGE_WIDTH = 1920
BUS_RETRY_SECONDS = 5


def log(text):
    try:
        sys.stderr.write("orvanta-impress: %s\n" % text)
        sys.stderr.flush()
    except Exception:
        pass


def new_guid():
    return str(uuid.uuid4()).upper()


def system_path_to_url(path):
    return uno.systemPathToFileUrl(os.path.abspath(path))


def make_property(name, value):
    prop = uno.createUnoStruct("com.sun.star.beans.PropertyValue")
    prop.Name = name
    prop.Value = value
    return prop


class SessionBus(threading.Thread):
    """The session bus on a thread of its own: the recorder's signals in, slide changes out."""

    def __init__(self, plugin):
        super().__init__(name="orvanta-impress-bus", daemon=True)
        self.plugin = plugin
        self.connection = None
        self.context = None

    def run(self):
        self.context = GLib.MainContext.new()
        self.context.push_thread_default()
        loop = GLib.MainLoop.new(self.context, False)
        if not self.connect():
            source = GLib.timeout_source_new_seconds(BUS_RETRY_SECONDS)
            source.set_callback(lambda *args: not self.connect())
            source.attach(self.context)
        loop.run()

    def connect(self):
        try:
            address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                     Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            connection = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        except Exception as e:
            log("no session bus: %s" % e)
            return False
        connection.set_exit_on_close(False)
        connection.signal_subscribe(None, RECORDER_INTERFACE, None, RECORDER_PATH, None,
                                    Gio.DBusSignalFlags.NONE, self.on_recorder_signal)
        # A recorder that ends without its stop signal (it crashed) ends the recording here too.
        connection.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                    "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE,
                                    self.on_name_owner_changed)
        connection.connect("closed", self.on_closed)
        self.connection = connection
        log("listening on the session bus")
        return True

    def on_closed(self, connection, remote_peer_vanished, error):
        log("session bus connection closed")
        self.connection = None
        self.plugin.stop_recording()

    def on_recorder_signal(self, connection, sender, path, interface, signal, parameters, *user_data):
        try:
            if signal == START_SIGNAL:
                folder = parameters.unpack()[0] if parameters is not None else ""
                if folder:
                    self.plugin.start_recording_notification(folder, sender)
            elif signal == STOP_SIGNAL:
                self.plugin.stop_recording()
        except Exception:
            log(traceback.format_exc())

    def on_name_owner_changed(self, connection, sender, path, interface, signal, parameters, *user_data):
        name, old_owner, new_owner = parameters.unpack()
        if name and not new_owner:
            self.plugin.peer_vanished(name)

    def send_slide_change(self, time_stamp, slide_number, guid):
        connection = self.connection
        if connection is None:
            log("not connected; slide %d not reported" % slide_number)
            return
        try:
            connection.emit_signal(None, EXTENSION_PATH, EXTENSION_INTERFACE, SLIDE_SIGNAL,
                                   GLib.Variant("(dis)", (time_stamp, slide_number, guid)))
            connection.flush(None, None, None)
        except Exception as e:
            log("slide change not sent: %s" % e)


class Exporter(threading.Thread):
    """Saves the slide images and the presentation copy, one show at a time, off LibreOffice's main thread."""

    def __init__(self, context):
        super().__init__(name="orvanta-impress-export", daemon=True)
        self.context = context
        self.jobs = queue.Queue()

    def add(self, document, folder, guid):
        self.jobs.put((document, folder, guid))

    def run(self):
        while True:
            document, folder, guid = self.jobs.get()
            try:
                self.export(document, folder, guid)
            except Exception:
                log("export to %s failed: %s" % (folder, traceback.format_exc()))

    def export(self, document, folder, guid):
        started = time.monotonic()
        was_modified = document.isModified()
        pages = document.getDrawPages()
        exporter = self.context.ServiceManager.createInstanceWithContext(
            "com.sun.star.drawing.GraphicExportFilter", self.context)
        for index in range(pages.getCount()):
            page = pages.getByIndex(index)
            height = IMAGE_WIDTH * 9 // 16
            if page.Width > 0:
                height = max(1, round(IMAGE_WIDTH * page.Height / page.Width))
            target = os.path.join(folder, "slide.%d.jpg" % index)
            partial = target + ".part"
            try:
                exporter.setSourceDocument(page)
                exporter.filter((
                    make_property("URL", system_path_to_url(partial)),
                    make_property("MediaType", "image/jpeg"),
                    make_property("FilterData", uno.Any("[]com.sun.star.beans.PropertyValue", (
                        make_property("PixelWidth", IMAGE_WIDTH),
                        make_property("PixelHeight", height),
                        make_property("Quality", 90))))))
                os.replace(partial, target)
            except Exception as e:
                log("slide %d not exported: %s" % (index, e))
        copy = os.path.join(folder, guid + ".odp")
        partial = copy + ".part"
        try:
            document.storeToURL(system_path_to_url(partial), (make_property("FilterName", "impress8"),))
            os.replace(partial, copy)
        except Exception as e:
            log("presentation copy not saved to %s: %s" % (copy, e))
        if not was_modified and document.isModified():
            document.setModified(False)
        log("exported %d slides and the copy to %s in %.2f s" % (pages.getCount(), folder, time.monotonic() - started))


class ShowListener(unohelper.Base, XSlideShowListener):
    """Slide changes of one running show."""

    def __init__(self, plugin, document, controller):
        self.plugin = plugin
        self.document = document
        self.controller = controller

    def current_slide(self):
        # The page index of the slide shown: hidden slides are counted by the page numbers but never shown.
        slide = self.controller.getCurrentSlide()
        return slide.Number - 1 if slide is not None else -1

    def slideTransitionStarted(self):
        try:
            self.plugin.set_slide_number(self, self.current_slide())
        except Exception:
            log(traceback.format_exc())

    def paused(self): pass
    def resumed(self): pass
    def slideTransitionEnded(self): pass
    def slideAnimationsEnded(self): pass
    def slideEnded(self, reverse): pass
    def hyperLinkClicked(self, hyperlink): pass
    def beginEvent(self, node): pass
    def endEvent(self, node): pass
    def repeat(self, node, count): pass
    def disposing(self, source): pass


class DocumentListener(unohelper.Base, XEventListener):
    """The old-style document events: the only ones that tell when a slide show starts and ends."""

    def __init__(self, plugin, document):
        self.plugin = plugin
        self.document = document

    def notifyEvent(self, event):
        try:
            if event.EventName == "OnStartPresentation":
                self.plugin.presentation_started(self.document)
            elif event.EventName == "OnEndPresentation":
                self.plugin.presentation_ended(self.document)
            elif event.EventName in ("OnUnload", "OnCloseApp"):
                self.plugin.presentation_ended(self.document)
        except Exception:
            log(traceback.format_exc())

    def disposing(self, source):
        self.plugin.presentation_ended(self.document)


class GlobalListener(unohelper.Base, XEventListener):
    """Every document LibreOffice opens or creates: presentations get a document listener."""

    def __init__(self, plugin):
        self.plugin = plugin

    def notifyEvent(self, event):
        if event.EventName in ("OnLoadFinished", "OnViewCreated", "OnNew", "OnLoad"):
            try:
                self.plugin.attach(event.Source)
            except Exception:
                log(traceback.format_exc())

    def disposing(self, source):
        pass


class Plugin:
    """The one instance inside LibreOffice: the show and recording flags and what goes with them."""

    def __init__(self, context):
        self.context = context
        self.lock = threading.RLock()
        self.attached = {}  # RuntimeUID -> DocumentListener
        self.presenting = False
        self.recording = False
        self.output_directory = None
        self.recorder_name = None
        self.presentation_guid = None
        self.current_directory = None
        self.current_document = None
        self.current_show = None
        self.current_slide_number = -1
        self.slide_count = 0
        self.exporter = Exporter(context)
        self.exporter.start()
        self.bus = None
        if Gio is not None:
            self.bus = SessionBus(self)
            self.bus.start()
        else:
            log("Gio is missing: slide shows are not followed")
        broadcaster = context.ServiceManager.createInstanceWithContext(
            "com.sun.star.frame.GlobalEventBroadcaster", context)
        self.global_listener = GlobalListener(self)
        broadcaster.addEventListener(self.global_listener)
        desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
        components = desktop.getComponents().createEnumeration()
        while components.hasMoreElements():
            self.attach(components.nextElement())
        log("Orvanta Impress Extensions Loaded")

    # ---- documents and shows (LibreOffice's main thread)

    def attach(self, document):
        if document is None or not hasattr(document, "getPresentation"):
            return
        try:
            key = document.RuntimeUID
        except Exception:
            return
        with self.lock:
            if key in self.attached:
                return
            listener = DocumentListener(self, document)
            self.attached[key] = listener
        document.addEventListener(listener)
        # A show that was already running when we got here.
        controller = document.getPresentation().getController()
        if controller is not None and controller.isRunning():
            self.presentation_started(document)

    def presentation_started(self, document):
        controller = document.getPresentation().getController()
        if controller is None:
            log("a slide show started without a controller; not followed")
            return
        show = ShowListener(self, document, controller)
        controller.addSlideShowListener(show)
        with self.lock:
            if self.presenting and self.current_show is not None:
                log("a second slide show started; following the new one")
                self.end_presentation()
            self.current_show = show
            self.current_document = document
            self.slide_count = document.getDrawPages().getCount()
            self.current_slide_number = show.current_slide()
            if self.recording:
                self.save_presentation()
            self.presenting = True

    def presentation_ended(self, document):
        with self.lock:
            if self.current_document is None or not self.same_document(document, self.current_document):
                return
            self.presenting = False
            self.current_document = None
            self.current_show = None
            self.end_presentation()

    @staticmethod
    def same_document(a, b):
        try:
            return a.RuntimeUID == b.RuntimeUID
        except Exception:
            return False

    def set_slide_number(self, show, n):
        with self.lock:
            # Another document's show, a slide outside the document, or the same slide again.
            if show is not self.current_show or not 0 <= n < self.slide_count or n == self.current_slide_number:
                return
            self.current_slide_number = n
            if self.presenting and self.recording:
                self.send_slide_change_notification()

    # ---- the recorder's signals (the bus thread)

    def start_recording_notification(self, folder, sender=None):
        with self.lock:
            if self.recording and folder == self.output_directory:
                self.recorder_name = sender or self.recorder_name
                return  # the heartbeat
            if self.recording:
                self.stop_recording()
            self.recorder_name = sender
            self.start_recording(folder)

    def start_recording(self, folder):
        with self.lock:
            log("recording into %s" % folder)
            self.output_directory = folder
            if self.presenting:
                self.save_presentation()
            self.recording = True

    def stop_recording(self):
        with self.lock:
            if self.recording:
                log("recording stopped")
            self.recording = False
            self.output_directory = None
            self.recorder_name = None
            self.end_presentation()

    def peer_vanished(self, name):
        with self.lock:
            if self.recording and name == self.recorder_name:
                log("the recorder left the session bus without stopping")
                self.stop_recording()

    # ---- a show and a recording meet

    def end_presentation(self):
        self.presentation_guid = None
        self.current_directory = None

    def save_presentation(self):
        self.presentation_guid = new_guid()
        self.current_directory = os.path.join(self.output_directory, self.presentation_guid)
        try:
            os.makedirs(self.current_directory, exist_ok=True)
        except OSError as e:
            log("cannot make %s: %s" % (self.current_directory, e))
        if 0 <= self.current_slide_number < self.slide_count:
            self.send_slide_change_notification()
        if self.current_document is not None:
            self.exporter.add(self.current_document, self.current_directory, self.presentation_guid)

    def send_slide_change_notification(self):
        if self.presentation_guid is None or self.bus is None:
            return
        log("send notification %d %s" % (self.current_slide_number, self.presentation_guid))
        self.bus.send_slide_change(time.time(), self.current_slide_number, self.presentation_guid)


class CaptureJob(unohelper.Base, XJob, XServiceInfo):
    """Runs at LibreOffice's start and creates the one Plugin."""

    instance = None
    instance_lock = threading.Lock()

    def __init__(self, context):
        self.context = context

    def execute(self, arguments):
        with CaptureJob.instance_lock:
            if CaptureJob.instance is None:
                try:
                    CaptureJob.instance = Plugin(self.context)
                except Exception:
                    log(traceback.format_exc())
        return None

    def getImplementationName(self):
        return IMPLEMENTATION_NAME

    def supportsService(self, name):
        return name in self.getSupportedServiceNames()

    def getSupportedServiceNames(self):
        return (IMPLEMENTATION_NAME,)


g_ImplementationHelper = unohelper.ImplementationHelper()
g_ImplementationHelper.addImplementation(CaptureJob, IMPLEMENTATION_NAME, (IMPLEMENTATION_NAME,))
