"""Generate core/palette/blue_noise.inc, the 64 x 64 blue-noise threshold map.

Method: Ulichney's void-and-cluster on the 64 x 64 torus, with a Gaussian
energy of sigma 1.5 pixels.

1. Initial pattern: 410 ones (about 10 %) at the positions with the smallest
   values of a uniform draw from numpy's PCG64 generator, seed 20240917. It is
   relaxed by moving the tightest cluster (highest energy among the ones) to
   the largest void (lowest energy among the zeros) until the two coincide.
2. Ranks 409 down to 0: the tightest cluster of the pattern is removed and
   takes the rank.
3. Ranks 410 up to 4095: the largest void of the pattern is filled and takes
   the rank. (Under a kernel that covers the whole torus the tightest cluster
   of zeros is the largest void of ones, so the original third phase is this
   same step.)

The table must start its first two rows with fixed values. That constraint is
part of the ranking rather than a patch afterwards: each of those 32 positions
is kept out of every search and takes its rank, in whichever phase, exactly
when that rank comes up (so it is in the initial pattern when its rank is
below 410 and out of it otherwise, and never moves during the relaxation).

The energy is kept in integers (the kernel is scaled by 2**20 and rounded) so
that the comparisons, and hence the table, are the same on every machine;
ties go to the lowest row-major position.

Usage: generate_blue_noise.py [OUTPUT], by default the file in the source tree.
"""

import math
import pathlib
import sys

import numpy as np

SIZE = 64
CELLS = SIZE * SIZE
SEED = 20240917
SIGMA = 1.5
KERNEL_SCALE = 1 << 20
INITIAL_ONES = 410

# Screen rows 0 and 1 begin with these values: (row, first columns).
FIXED_ROW_STARTS = (
    (0, (764, 435, 1813, 3842, 2309, 2027, 3586, 2839, 3742, 1510, 1819, 2273, 3932, 2491, 2802, 3793)),
    (1, (3070, 2428, 1527, 887, 2611, 1333, 51, 1050, 301, 2672, 721, 3336, 1338, 466, 1846, 1194)),
)

DEFAULT_OUTPUT = pathlib.Path(__file__).resolve().parent.parent / "core" / "palette" / "blue_noise.inc"


def fixed_ranks():
    """Map of flat position to the rank it must take."""
    return {row * SIZE + column: rank for row, ranks in FIXED_ROW_STARTS for column, rank in enumerate(ranks)}


def gaussian_kernel():
    """Integer Gaussian of the wrapped distance, tiled 2 x 2 so that any
    shift of it is one slice."""
    offsets = [min(d, SIZE - d) for d in range(SIZE)]
    kernel = np.array(
        [
            [round(math.exp(-(dy * dy + dx * dx) / (2.0 * SIGMA * SIGMA)) * KERNEL_SCALE) for dx in offsets]
            for dy in offsets
        ],
        dtype=np.int64,
    )
    return np.tile(kernel, (2, 2))


class Pattern:
    """A binary pattern on the torus and the energy its ones put on every cell."""

    def __init__(self, ones, kernel):
        self.kernel = kernel
        self.ones = np.zeros(CELLS, dtype=bool)
        self.energy = np.zeros(CELLS, dtype=np.int64)
        for position in np.flatnonzero(ones):
            self.add(int(position))

    def copy(self):
        twin = Pattern(np.zeros(CELLS, dtype=bool), self.kernel)
        twin.ones = self.ones.copy()
        twin.energy = self.energy.copy()
        return twin

    def _shifted_kernel(self, position):
        row, column = divmod(position, SIZE)
        return self.kernel[SIZE - row : 2 * SIZE - row, SIZE - column : 2 * SIZE - column].ravel()

    def add(self, position):
        self.ones[position] = True
        self.energy += self._shifted_kernel(position)

    def remove(self, position):
        self.ones[position] = False
        self.energy -= self._shifted_kernel(position)

    def tightest_cluster(self, allowed):
        return int(np.argmax(np.where(self.ones & allowed, self.energy, np.iinfo(np.int64).min)))

    def largest_void(self, allowed):
        return int(np.argmin(np.where(~self.ones & allowed, self.energy, np.iinfo(np.int64).max)))


def initial_pattern(kernel, fixed):
    """Random ones, the fixed positions of low rank among them, relaxed until
    no free one can move to a better place."""
    free = np.ones(CELLS, dtype=bool)
    free[list(fixed)] = False
    draw = np.random.Generator(np.random.PCG64(SEED)).random(CELLS)
    draw[~free] = np.inf
    low_fixed = [position for position, rank in fixed.items() if rank < INITIAL_ONES]
    chosen = np.argsort(draw, kind="stable")[: INITIAL_ONES - len(low_fixed)]
    ones = np.zeros(CELLS, dtype=bool)
    ones[chosen] = True
    ones[low_fixed] = True
    pattern = Pattern(ones, kernel)
    while True:
        cluster = pattern.tightest_cluster(free)
        pattern.remove(cluster)
        void = pattern.largest_void(free)
        pattern.add(void)
        if void == cluster:
            return pattern


def rank_positions(kernel, fixed):
    """Flat array of the rank of every cell."""
    free = np.ones(CELLS, dtype=bool)
    free[list(fixed)] = False
    position_of_rank = {rank: position for position, rank in fixed.items()}
    ranks = np.full(CELLS, -1, dtype=np.int64)
    start = initial_pattern(kernel, fixed)

    pattern = start.copy()
    for rank in range(INITIAL_ONES - 1, -1, -1):
        position = position_of_rank.get(rank)
        if position is None:
            position = pattern.tightest_cluster(free)
        pattern.remove(position)
        ranks[position] = rank

    pattern = start
    for rank in range(INITIAL_ONES, CELLS):
        position = position_of_rank.get(rank)
        if position is None:
            position = pattern.largest_void(free)
        pattern.add(position)
        ranks[position] = rank
    return ranks


def render(table):
    lines = [
        "// generated by tools/generate_blue_noise.py; do not edit",
        f"// Void-and-cluster on the 64 x 64 torus, Gaussian energy sigma {SIGMA}, initial pattern of",
        f"// {INITIAL_ONES} ones drawn with numpy PCG64 seed {SEED}; rows 0 and 1 begin with fixed values.",
    ]
    lines += ["{" + ", ".join(str(value) for value in row) + "}," for row in table]
    return "\n".join(lines) + "\n"


def generate():
    """The table as a 64 x 64 array of ranks 0..4095."""
    return rank_positions(gaussian_kernel(), fixed_ranks()).reshape(SIZE, SIZE)


def main(argv):
    output = pathlib.Path(argv[1]) if len(argv) > 1 else DEFAULT_OUTPUT
    output.write_text(render(generate()))


if __name__ == "__main__":
    main(sys.argv)
