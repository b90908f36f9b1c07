"""The node tree of a model file: each node's name, parent and transform
relative to it, as the loader read them, whatever the format."""

from __future__ import annotations

from collections.abc import Iterable, Mapping
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray


@dataclass(frozen=True, eq=False)
class NodeGraph:
    """Nodes by unique name, each parent listed before its children (-1 for a
    root), with `transforms` (N, 4, 4) their transforms relative to their
    parents. A part's `name` is its node's, so the parts can be placed again
    when some nodes move."""

    names: tuple[str, ...]
    parents: tuple[int, ...]
    transforms: NDArray[np.float64]

    def posed(self, local: Mapping[str, NDArray[np.float64]], names: Iterable[str]) -> dict[str, NDArray[np.float64]]:
        """The transforms of the nodes NAMES (those the graph has) with the
        nodes of LOCAL given new transforms relative to their parents."""
        index = self._index()
        world = self.world({index[node]: matrix for node, matrix in local.items() if node in index})
        return {name: world[index[name]] for name in names if name in index}

    def world(self, local: Mapping[int, NDArray[np.float64]] | None = None) -> NDArray[np.float64]:
        """Every node's transform relative to the roots, (N, 4, 4), with the
        nodes of LOCAL (by index) given new transforms."""
        changed = local or {}
        world = np.empty_like(self.transforms)
        for i, parent in enumerate(self.parents):
            own = changed.get(i, self.transforms[i])
            world[i] = own if parent < 0 else world[parent] @ own
        return world

    def __contains__(self, node: object) -> bool:
        return node in self._index()

    def parent(self, node: str) -> str | None:
        """The node above NODE; None for a root and for a node the graph lacks."""
        i = self._index().get(node)
        return None if i is None or self.parents[i] < 0 else self.names[self.parents[i]]

    def local(self, node: str) -> NDArray[np.float64]:
        """NODE's transform relative to its parent, as the file places it."""
        matrix: NDArray[np.float64] = self.transforms[self._index()[node]]
        return matrix

    def _index(self) -> dict[str, int]:
        return {name: i for i, name in enumerate(self.names)}
