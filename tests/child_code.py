"""Code that the scripts run in child interpreters share."""

# A sequence whose length claims more entries than can be addressed, so that taking it in is an
# internal fault (the first one makes the fault class), and each call's outcome in a form that
# survives JSON: ["returned", result] or [exception type, str(exception), notes].
FAULTS_AND_OUTCOMES = r"""
import sys


class Boundless:
    def __len__(self):
        return sys.maxsize

    def __getitem__(self, index):
        raise IndexError(index)


def outcome(call):
    try:
        return ["returned", call()]
    except BaseException as error:
        return [type(error).__name__, str(error), getattr(error, "__notes__", None)]
"""
