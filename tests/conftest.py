import os

from hypothesis import HealthCheck, settings

# "ci": the regular run; "sanitize": the instrumented build, many times slower.
settings.register_profile("ci", max_examples=200, deadline=None)
settings.register_profile(
    "sanitize", max_examples=25, deadline=None, suppress_health_check=[HealthCheck.too_slow]
)
settings.load_profile(os.environ.get("FW_HYPOTHESIS_PROFILE", "ci"))
