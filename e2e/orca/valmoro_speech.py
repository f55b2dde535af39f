"""valmoro_speech — a speech server for Orca that speaks nothing and writes down what it was
given, one JSON line each ({"at": seconds on the monotonic clock, "text": ...}), to the file
that VALMORO_SPEECH_LOG names.  The end-to-end tests put it in Orca's --user-prefs folder and
name it as Orca's speech server factory."""

import json
import os
import time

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
        for context, acss in utteranceIterator:
            _write("sayall", context.utterance)

    def stop(self):
        pass

    def shutdown(self):
        pass

    def reset(self, text=None, acss=None):
        pass
