#!/usr/bin/env python3
"""Soak run of _vesk_renderer: thousands of full render passes on one
Context, then thousands of Contexts made and dropped in every state, some of
them on threads of their own. Prints the resident memory and the number of
threads at checkpoints, checks that every pass renders the same sprites bit
for bit, and fails when memory or threads keep growing once warm.

    PYTHONPATH=build:python .venv/bin/python scripts/soak.py [--passes N] [--contexts N]

The first tenth of each phase warms up (allocator pools, the ray tracer's
own worker threads); from then on resident memory may grow by at most
--rss-slack MiB, and the thread count only within the ray tracer's pool."""

import argparse
import gc
import os
import sys
import threading
import time

import numpy as np

import _vesk_renderer as vr

MIB = 1024 * 1024
# Sprites of about 70 x 40 pixels: a pass takes milliseconds, not seconds.
UPT = 64.0


def resident_bytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmRSS in /proc/self/status")


def thread_count():
    return len(os.listdir("/proc/self/task"))


def block(size, centre, region, flags=0):
    """add_mesh arguments of an axis-aligned box with flat sides."""
    h = size / 2.0
    vertices, normals, faces = [], [], []
    for axis in range(3):
        for sign in (-1.0, 1.0):
            u, v = (axis + 1) % 3, (axis + 2) % 3
            base = len(vertices)
            for du, dv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                p = [0.0, 0.0, 0.0]
                p[axis], p[u], p[v] = sign * h, du * h, dv * h
                vertices.append(p)
                n = [0.0, 0.0, 0.0]
                n[axis] = sign
                normals.append(n)
            quad = [[0, 1, 2], [0, 2, 3]] if sign > 0 else [[0, 2, 1], [0, 3, 2]]
            faces.extend([[base + a, base + b, base + c] for a, b, c in quad])
    colour = (0.7, 0.4, 0.3)
    entry = {
        "flags": flags,
        "region": region,
        "specular_exponent": 10.0,
        "specular_color": (0.2, 0.2, 0.2),
        "ambient_color": (0.05, 0.05, 0.05),
        "color": colour,
    }
    return {
        "vertices": np.array(vertices, dtype=np.float32),
        "normals": np.array(normals, dtype=np.float32),
        "uvs": np.zeros((len(vertices), 2), dtype=np.float32),
        "faces": np.array(faces, dtype=np.uint32),
        "face_materials": np.zeros(len(faces), dtype=np.uint32),
        "materials": [entry],
        "matrix": np.eye(3, dtype=np.float32),
        "translation": np.array(centre, dtype=np.float32),
    }


MESHES = [
    block(64.0, (0.0, -2.0, 0.0), 1, vr.MATERIAL_IS_REMAPPABLE),
    block(20.0, (0.0, 10.0, 0.0), 0, vr.MATERIAL_BACKGROUND_AA),
    dict(block(8.0, (18.0, 6.0, 12.0), 4), mask=vr.MESH_GHOST),
]


class Light:
    def __init__(self, type_, shadow, intensity, direction):
        self.type, self.shadow, self.intensity, self.direction = type_, shadow, intensity, direction


LIGHTS = [Light(vr.LIGHT_HEMI, False, 0.3, (0.0, 1.0, 0.0)), Light(vr.LIGHT_DIFFUSE, True, 0.8, (0.5, 1.0, 0.3))]


def view(angle):
    c, s = np.cos(angle), np.sin(angle)
    return np.array([[c, 0.0, s], [0.0, 1.0, 0.0], [-s, 0.0, c]], dtype=np.float32)


def full_pass(context, views):
    context.begin_render()
    for mesh in MESHES:
        context.add_mesh(**mesh)
    context.finalize_render()
    sprites = [context.render_view(v) for v in views] + [context.render_silhouette(v) for v in views]
    context.end_render()
    return sprites


def same(a, b):
    return all(a[k] == b[k] for k in ("width", "height", "x_offset", "y_offset")) and np.array_equal(
        a["pixels"], b["pixels"]
    )


class Gauge:
    """Checkpoints of one phase; the first one after the warm-up is the base."""

    def __init__(self, name, total, every):
        self.name, self.total, self.every = name, total, every
        self.warm_after = max(1, total // 10)
        self.base = None
        self.peak_rss = 0
        self.peak_threads = 0
        self.start = time.monotonic()
        print(f"{name}: {total} iterations; rss {resident_bytes() / MIB:.1f} MiB, {thread_count()} threads")

    def step(self, i):
        done = i + 1
        if done == self.warm_after:
            gc.collect()
            self.base = (resident_bytes(), thread_count())
            print(f"  warm after {done}: rss {self.base[0] / MIB:.1f} MiB, {self.base[1]} threads")
        elif self.base is not None:
            self.peak_rss = max(self.peak_rss, resident_bytes())
            self.peak_threads = max(self.peak_threads, thread_count())
        if done % self.every == 0 or done == self.total:
            elapsed = time.monotonic() - self.start
            print(f"  {done:>6}: rss {resident_bytes() / MIB:8.1f} MiB, {thread_count():4} threads, {elapsed:7.1f} s")
            sys.stdout.flush()

    def verdict(self, rss_slack):
        """Memory may grow by rss_slack MiB once warm. Threads may come and go
        only within the ray tracer's own pool (at most one a CPU): one Context
        left running would add its workers at every iteration."""
        gc.collect()
        rss, threads = resident_bytes(), thread_count()
        growth = (max(self.peak_rss, rss) - self.base[0]) / MIB
        extra_threads = max(self.peak_threads, threads) - self.base[1]
        thread_slack = os.cpu_count() or 1
        print(
            f"  {self.name}: grew {growth:.1f} MiB after warm-up (bound {rss_slack} MiB), "
            f"threads peaked at {extra_threads:+d} (bound +{thread_slack}); now {rss / MIB:.1f} MiB, {threads} threads"
        )
        ok = growth <= rss_slack and extra_threads <= thread_slack
        if not ok:
            print(f"  {self.name}: FAILED", file=sys.stderr)
        return ok


def soak_passes(total, views, every, rss_slack):
    context = vr.Context(LIGHTS, vr.DITHER_FLOYD_STEINBERG, 1.0, UPT)
    gauge = Gauge("passes on one Context", total, every)
    first = full_pass(context, views)
    for i in range(total):
        sprites = full_pass(context, views)
        if not all(same(a, b) for a, b in zip(sprites, first, strict=True)):
            print(f"  pass {i}: the sprites differ from the first pass", file=sys.stderr)
            return False
        gauge.step(i)
    return gauge.verdict(rss_slack)


def one_life(i, views):
    """A Context made, taken to one of the three states and dropped."""
    context = vr.Context(LIGHTS, i % 4, 1.0, UPT)
    state = i % 3
    if state >= 1:
        context.begin_render()
        for mesh in MESHES:
            context.add_mesh(**mesh)
    if state == 2:
        context.finalize_render()
        context.render_view(views[i % len(views)])


def soak_contexts(total, views, every, rss_slack, threads_per_batch):
    gauge = Gauge("Contexts made and dropped", total, every)
    i = 0
    while i < total:
        # Every fourth batch lives on threads of its own, dropped there.
        if (i // threads_per_batch) % 4 == 3:
            batch = [threading.Thread(target=one_life, args=(i + k, views)) for k in range(threads_per_batch)]
            for thread in batch:
                thread.start()
            for thread in batch:
                thread.join()
        else:
            for k in range(threads_per_batch):
                one_life(i + k, views)
        for k in range(threads_per_batch):
            gauge.step(i + k)
        i += threads_per_batch
    return gauge.verdict(rss_slack)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--passes", type=int, default=3000, help="full passes on one Context")
    parser.add_argument("--contexts", type=int, default=3000, help="Contexts made and dropped")
    parser.add_argument("--views", type=int, default=3, help="views (and as many silhouettes) per pass")
    parser.add_argument("--every", type=int, default=500, help="iterations between checkpoints")
    parser.add_argument("--rss-slack", type=float, default=16.0, help="MiB resident memory may grow once warm")
    args = parser.parse_args()
    views = [view(2.0 * np.pi * k / args.views) for k in range(args.views)]
    print(f"_vesk_renderer from {vr.__file__}; BRELLIN_VESK_NUM_THREADS={os.environ.get('BRELLIN_VESK_NUM_THREADS')}")
    passes_ok = soak_passes(args.passes, views, args.every, args.rss_slack)
    contexts_ok = soak_contexts(args.contexts, views, args.every, args.rss_slack, threads_per_batch=4)
    print("soak: " + ("passed" if passes_ok and contexts_ok else "FAILED"))
    return 0 if passes_ok and contexts_ok else 1


if __name__ == "__main__":
    sys.exit(main())
