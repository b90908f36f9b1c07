"""Errors, wording and the program's name and exit codes: what every stage shares."""
