"""Placeholder example: imports the module and lists what it exports."""

import folioweave_rs

print(folioweave_rs.__all__)
