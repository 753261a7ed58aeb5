import os

import pytest
from hypothesis import HealthCheck, settings

# "ci": the regular run; "sanitize": the instrumented build, many times slower.
settings.register_profile("ci", max_examples=200, deadline=None)
settings.register_profile(
    "sanitize", max_examples=25, deadline=None, suppress_health_check=[HealthCheck.too_slow]
)
settings.load_profile(os.environ.get("FW_HYPOTHESIS_PROFILE", "ci"))

# FW_PROPERTIES=deep: the edit properties (tests marked "properties") run
# DEEP_FACTOR times the examples of the profile in force, the other tests as
# that profile says. With the "ci" profile the deep properties take about
# 11 minutes on one core (the README's Develop section says the same,
# and how to run them under seeds 1 to 8 at once: tools/deep_seeds.sh):
#     FW_PROPERTIES=deep python -m pytest -q tests -m properties --hypothesis-show-statistics
DEEP_FACTOR = 40


def pytest_configure(config):
    config.addinivalue_line("markers", "properties: an edit property, run deeper under FW_PROPERTIES=deep")
    mode = os.environ.get("FW_PROPERTIES", "")
    if mode not in ("", "deep"):
        raise pytest.UsageError(f"FW_PROPERTIES={mode!r}: the one mode is 'deep'")


def pytest_collection_modifyitems(config, items):
    if os.environ.get("FW_PROPERTIES") != "deep":
        return
    base = settings.default
    deep = {}
    for item in items:
        test = getattr(item, "obj", None)
        if item.get_closest_marker("properties") is None or not getattr(test, "is_hypothesis_test", False):
            continue
        # A parametrized test is one function under several items: set it once.
        if id(test) not in deep:
            deep[id(test)] = settings(base, max_examples=base.max_examples * DEEP_FACTOR)(test)
