"""The one exception type that carries a user's mistake to the command line."""

from __future__ import annotations


class VeskError(Exception):
    """A problem with the user's input: a missing file, an unsupported format,
    a bad object description. Its message is complete and fit to print as is."""
