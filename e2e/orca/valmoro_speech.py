"""valmoro_speech — a speech server for Orca that speaks nothing and writes down what it was
given, one JSON line each ({"at": seconds on the monotonic clock, "text": ...}), to the file
that VALMORO_SPEECH_LOG names.  The end-to-end tests put it in Orca's --user-prefs folder and
name it as Orca's speech server factory."""

import json
import os
import time

from gi.repository import GLib
from orca import speechserver

_log = open(os.environ["VALMORO_SPEECH_LOG"], "a", encoding="utf-8", buffering=1)


def _write(kind, text):
    _log.write(json.dumps({"at": time.monotonic(), "kind": kind, "text": text},
                          ensure_ascii=False) + "\n")


class SpeechServer(speechserver.SpeechServer):
    _server = None

    @staticmethod
    def getFactoryName():
        return "Valmoro's written speech"

    @staticmethod
    def getSpeechServers():
        return [SpeechServer.getSpeechServer()]

    @staticmethod
    def getSpeechServer(info=None):
        if SpeechServer._server is None:
            SpeechServer._server = SpeechServer()
        return SpeechServer._server

    @staticmethod
    def shutdownActiveServers():
        pass

    def getInfo(self):
        return [self.getFactoryName(), "valmoro"]

    def getVoiceFamilies(self):
        return []

    def speak(self, text=None, acss=None, interrupt=True):
        if text:
            _write("speak", text)

    def speakCharacter(self, character, acss=None):
        _write("character", character)

    def speakKeyEvent(self, event, acss=None):
        _write("key", getattr(event, "event_string", str(event)))

    def sayAll(self, utteranceIterator, progressCallback):
        # Each utterance written and told done in turn from Orca's loop, as a real server tells
        # it: until the last is told done, Orca is reading all and heeds no change of focus.
        GLib.idle_add(self._say_next, utteranceIterator, progressCallback)

    def _say_next(self, iterator, progress):
        try:
            context, acss = next(iterator)
        except StopIteration:
            return False
        _write("sayall", context.utterance)
        context.currentOffset, context.currentEndOffset = context.startOffset, None
        progress(context.copy(), speechserver.SayAllContext.PROGRESS)
        context.currentOffset = context.endOffset
        progress(context.copy(), speechserver.SayAllContext.COMPLETED)
        GLib.idle_add(self._say_next, iterator, progress)
        return False

    def stop(self):
        pass

    def shutdown(self):
        pass

    def reset(self, text=None, acss=None):
        pass
