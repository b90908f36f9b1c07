"""What every test run shares: the Hypothesis profiles, and the browser tests
reported skipped, with what is missing, on a machine that cannot drive the
browser (CI installs it all, so there they run, or fail)."""

from __future__ import annotations

import importlib.util
import os
import shutil

import pytest
from hypothesis import HealthCheck, settings

# The modules that drive the studio page in headless Chromium, and those that
# start a Dask cluster of worker processes.
BROWSER_TESTS = frozenset({"test_studio_browser.py"})
CLUSTER_TESTS = frozenset({"test_pack_cluster.py"})
ON_CI = bool(os.environ.get("CI"))

# Many of the properties' examples make Contexts and render; neither speed nor
# the share of examples a filter rejects says anything about the renderer.
NOT_HEALTH_PROBLEMS = [HealthCheck.too_slow, HealthCheck.filter_too_much]
# "quick", the default: derandomised, so every run tries the same examples.
settings.register_profile(
    "quick", max_examples=75, deadline=None, derandomize=True, suppress_health_check=NOT_HEALTH_PROBLEMS
)
# "long", scripts/properties-long.sh: fresh random examples for hunting.
settings.register_profile("long", max_examples=25_000, deadline=None, suppress_health_check=NOT_HEALTH_PROBLEMS)
# --hypothesis-profile NAME, read after this, chooses over the variable.
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "quick"))


def missing_browser_parts() -> list[str]:
    """What the browser tests need and this machine lacks, by Debian or pip package name."""
    found = {
        "chromium": shutil.which("chromium"),
        "chromium-driver": shutil.which("chromedriver"),
        "selenium": importlib.util.find_spec("selenium"),
    }
    return [name for name, where in found.items() if where is None]


@pytest.hookimpl(tryfirst=True)
def pytest_make_collect_report(collector: pytest.Collector) -> pytest.CollectReport | None:
    if not isinstance(collector, pytest.Module) or collector.path.name not in BROWSER_TESTS or ON_CI:
        return None
    missing = missing_browser_parts()
    if not missing:
        return None
    reason = f"the browser tests need {', '.join(missing)}, not found here (bash scripts/install.sh --dev)"
    return pytest.CollectReport(collector.nodeid, "skipped", (str(collector.path), None, reason), [])


def pytest_collection_modifyitems(items: list[pytest.Item]) -> None:
    for item in items:
        if item.path.name in BROWSER_TESTS:
            item.add_marker(pytest.mark.browser)
        if item.path.name in CLUSTER_TESTS:
            item.add_marker(pytest.mark.cluster)
