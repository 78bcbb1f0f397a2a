"""pgg.thresholds: the bisection's brackets, and the cache read back."""

import pytest

import pgg
from pgg import _thresholds


def test_bisection_brackets_the_crossing_on_the_resolutions_grid():
    calls = []

    def survival(units):
        calls.append(units)
        return units
    # the predicate turns true from 7731 on: the bracket ends on multiples of 100 around it
    assert _thresholds._bisect(1000, 20000, 100, lambda u: u >= 7731, survival) == (7700, 7800)
    assert _thresholds._bisect(1000, 20000, 100, lambda u: True, survival) is None
    assert _thresholds._bisect(1000, 20000, 100, lambda u: False, survival) is None
    assert _thresholds._text(775000) == "0.775" and _thresholds._text(1000000) == "1"


def test_thresholds_of_a_small_full_lattice_and_its_cache(tmp_path, monkeypatch):
    options = dict(ni=4, ln=4, density=100, size=24, realisations=4, low=0.5, high=1.3, resolution=0.04,
                   relax="steps:300", threads=2, cache=tmp_path)
    found = pgg.thresholds(**options)
    by_rg = {s.rg: s for s in found.survival}
    for bracket, probability, below in ((found.cooperators, "p_coop", True),
                                        (found.defectors, "p_defect", False)):
        assert bracket is not None
        lo, hi = bracket
        assert hi - lo <= 0.04 + 1e-12
        assert (getattr(by_rg[lo], probability) < 0.5) == below
        assert (getattr(by_rg[hi], probability) >= 0.5) == below
    assert found.cooperators[1] <= found.defectors[1]

    # A second call reads every cell from the cache and runs nothing.
    def refuse(**kwargs):
        raise AssertionError("ran a cell that is in the cache")
    monkeypatch.setattr(pgg._sweep, "sweep", refuse)
    again = pgg.thresholds(**options)
    assert (again.cooperators, again.defectors, again.survival) == \
        (found.cooperators, found.defectors, found.survival)


def test_the_cache_tells_apart_the_caps_sample_counts_and_drift_rules():
    plan = dict(ni=4, ln=4, density=100, size=200, realisations=10, relax="drift", max_steps=None,
                samples=None, update="synchronous", noise=0.5, seed=1)
    names = {_thresholds._cell_name(dict(plan, **change), "0.775")
             for change in ({}, {"max_steps": 20000}, {"max_steps": 50000}, {"samples": 500}, {"relax": "drift:1"})}
    assert len(names) == 5
    # the present drift rule names its version; the first rule's cells keep
    # the name they were cached under before the rule had versions
    assert _thresholds._cell_name(plan, "0.775") == "ni4_ln4_d100_L200_rg0.775_K0.5_r10_drift2_s1"
    assert _thresholds._cell_name(dict(plan, relax="drift:1"), "0.775") == "ni4_ln4_d100_L200_rg0.775_K0.5_r10_drift_s1"


def test_bad_ranges_are_refused():
    with pytest.raises(ValueError, match="low must be below high"):
        pgg.thresholds(ni=4, ln=4, low=1.0, high=0.5)
    with pytest.raises(ValueError, match="resolution=0: not positive"):
        pgg.thresholds(ni=4, ln=4, resolution=0)
