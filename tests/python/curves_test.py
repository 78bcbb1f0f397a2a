"""pgg._curves against the program: the agent count that the error bars
divide by is the C++ AgentCount, for every lattice side and density."""

import numpy as np
import pytest

import pgg
from pgg import _curves


@pytest.fixture(scope="module")
def core():
    return pgg._load_core()


@pytest.mark.parametrize("prate, size, agents", [
    (1, 7, 0), (1, 9, 0), (3, 7, 1), (99, 7, 48), (100, 7, 49), (1, 10, 1), (33, 101, 3366),
    (1, 600, 3600), (37, 600, 133200), (100, 600, 360000), (1, 2048, 41943), (100, 2048, 4194304),
])
def test_known_agent_counts(core, prate, size, agents):
    assert _curves.agent_count(prate, size) == core.agent_count(prate, size) == agents


def test_agent_count_is_the_programs_for_every_side_and_density(core):
    wrong = [(prate, size) for size in range(7, 2049) for prate in range(1, 101)
             if _curves.agent_count(prate, size) != core.agent_count(prate, size)]
    assert wrong == []
    assert _curves.agent_count(40) == core.agent_count(40) == 144000


def test_agent_count_is_an_int_of_whole_densities_only():
    # a DataFrame's columns hold numpy integers
    count = _curves.agent_count(np.int64(50), np.int64(10))
    assert (count, type(count)) == (50, int)
    with pytest.raises(TypeError):
        _curves.agent_count(40.5, 600)
