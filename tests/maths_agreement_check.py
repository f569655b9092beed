#!/usr/bin/env python3
"""Checks the differences lumbrisk-maths-agreement lists against mpmath:
for each argument whose result differs from the C library's, which of the
two (if either) is the correctly rounded one.
Run: lumbrisk-maths-agreement song/ diffs.txt && python3 tests/maths_agreement_check.py diffs.txt
"""
import math
import sys

import mpmath
from mpmath import mp, mpf

mp.prec = 400  # plenty for arguments below 2^20
TWO = mpf(2)


def nearest(v):
    """The double nearest v, ties to even, with gradual underflow."""
    if abs(v) < TWO ** -1022:
        return math.ldexp(float(mpmath.nint(v * TWO ** 1074)), -1074)
    with mp.workprec(53):
        return float(+v)


stats = {}
for line in open(sys.argv[1]):
    f, x, y, ours, theirs = line.split()
    x, y, ours, theirs = (float.fromhex(t) for t in (x, y, ours, theirs))
    exact = mpmath.power(mpf(x), mpf(y)) if f == "pow" else getattr(mpmath, f)(mpf(x))
    r = nearest(exact)
    s = stats.setdefault(f, [0, 0, 0])
    if r == ours:
        s[0] += 1
    elif r == theirs:
        s[1] += 1
        print("the C library is right:", line.strip())
    else:
        s[2] += 1
        print("neither is right:", line.strip())
for f, (o, t, n) in stats.items():
    print(f"{f}: ours correctly rounded in {o}, the C library in {t}, neither in {n}")
