"""The views of a sprite set: turns about the vertical axis, optionally tilted first."""

from __future__ import annotations

from ..description.settings import Views
from ..records.view import View


def view_list(views: Views) -> list[View]:
    """Every image in order: the main turns, then each tilt group's."""
    result = [View(rotation=_step(views.rotations, k)) for k in range(views.rotations)]
    for group in views.tilts:
        count = group.rotations or views.rotations
        result += [View(rotation=_step(count, k), tilt=group.angle, axis=group.axis) for k in range(count)]
    return result


def _step(count: int, k: int) -> float:
    return 360.0 * k / count
