"""The transfer submodule and the distance weightings of the moving-least-squares transfer."""
import pytest

import velkranpy

DW = velkranpy.transfer.DistanceWeighting


def test_transfer_lists_its_classes():
    names = ["ConservativeP0", "ConstantPiecewise", "DistanceWeighting", "InverseDistance", "MovingLeastSquares"]
    assert velkranpy.transfer.__all__ == names
    assert all(getattr(velkranpy.transfer, n).__name__ == n for n in names)
    assert velkranpy.transfer.DistanceWeighting is DW


@pytest.mark.parametrize("name, signature, match_args", [
    ("Constant", "()", ()), ("InverseDistance", "(exponent)", ("exponent",)), ("Gaussian", "()", ()),
])
def test_variants_are_final_subclasses_reached_through_the_base(name, signature, match_args):
    cls = getattr(DW, name)
    assert issubclass(cls, DW) and cls.__name__ == name
    assert cls.__qualname__ == f"DistanceWeighting.{name}"
    assert cls.__text_signature__ == signature
    assert cls.__match_args__ == match_args
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert getattr(velkranpy.transfer, name, None) is not cls  # not an attribute of the submodule


def test_the_base_cannot_be_made_or_extended():
    with pytest.raises(TypeError):
        DW()
    with pytest.raises(TypeError):
        DW.__new__(DW)
    with pytest.raises(TypeError):
        type("Sub", (DW,), {})


@pytest.mark.parametrize("cls", [DW, DW.Constant, DW.InverseDistance, DW.Gaussian])
def test_no_weighting_exists_without_its_value(cls):
    # Every __new__ the class inherits refuses it: only the class's own builds a whole object.
    for base in cls.__mro__[1:]:
        with pytest.raises(TypeError):
            base.__new__(cls)
    with pytest.raises(TypeError):
        cls.__new__ = object.__new__
    if cls is DW.InverseDistance:
        w = cls.__new__(cls, 1.5)
        w.__init__(7.0)  # does nothing: a weighting never changes
        assert w.exponent == 1.5


@pytest.mark.parametrize("make", [DW.Constant, DW.Gaussian])
def test_constant_and_gaussian_behave_as_empty_tuples(make):
    w = make()
    assert isinstance(w, DW) and len(w) == 0
    for index in (0, 1, 2**40):
        with pytest.raises(IndexError, match="^tuple index out of range$"):
            w[index]
    with pytest.raises(OverflowError):
        w[-1]
    with pytest.raises(TypeError):
        w["a"]
    with pytest.raises(TypeError):
        make(1.0)
    assert not hasattr(w, "exponent")


@pytest.mark.parametrize("exponent", [2.5, -1.0, 0.0, 3, float("inf")])
def test_inverse_distance_keeps_its_exponent(exponent):
    w = DW.InverseDistance(exponent)
    assert w.exponent == exponent and type(w.exponent) is float
    assert DW.InverseDistance(exponent=exponent).exponent == exponent
    with pytest.raises(AttributeError):
        w.exponent = 1.0
    with pytest.raises(TypeError):
        len(w)
    with pytest.raises(TypeError):
        w[0]


@pytest.mark.parametrize("args, kwargs", [((), {}), (("2",), {}), ((None,), {}), ((1.0, 2.0), {}), ((), {"p": 1.0})])
def test_inverse_distance_argument_errors(args, kwargs):
    with pytest.raises(TypeError):
        DW.InverseDistance(*args, **kwargs)


def test_pattern_matching_binds_the_exponent():
    def kernel(w):
        match w:
            case DW.InverseDistance(p):
                return ("inverse", p)
            case DW.Gaussian():
                return ("gaussian",)
            case DW.Constant():
                return ("constant",)

    assert kernel(DW.InverseDistance(2.5)) == ("inverse", 2.5)
    assert kernel(DW.Gaussian()) == ("gaussian",)
    assert kernel(DW.Constant()) == ("constant",)


@pytest.mark.parametrize("weighting, kernel", [
    (DW.Constant(), "Constant"),
    (DW.InverseDistance(1.5), "InverseDistance { exponent: 1.5 }"),
    (DW.Gaussian(), "Gaussian"),  # the core's fourth kernel, not CompactSupport
])
def test_weightings_map_onto_the_core_kernels(probe, weighting, kernel):
    assert probe.weighting(weighting) == kernel
