#!/usr/bin/env python3
"""Runs the black-box tests of the built programs, one group at a time.

  run.py --list-groups     the groups, separated by ";" (CTest registers
                           one entry cli.GROUP for each)
  run.py GROUP[.TEST]...   runs those groups or single tests

A group is a class of cases in one of the test_*.py modules beside this
script; harness.py says which environment variables set the run up.
Exits 0 when every case passed, 1 on a failure, and 77 when everything
was skipped (CTest's SKIP_RETURN_CODE).
"""

import glob
import importlib
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SKIPPED = 77  # tells CTest that a whole group could not run here


def groups():
    """Every class of cases defined in the test modules, by name."""
    sys.dont_write_bytecode = True  # nothing lands in the source tree
    sys.path.insert(0, HERE)
    loader = unittest.TestLoader()
    found = {}
    for path in sorted(glob.glob(os.path.join(HERE, "test_*.py"))):
        module = importlib.import_module(os.path.basename(path)[:-3])
        for name, obj in vars(module).items():
            if (isinstance(obj, type) and issubclass(obj, unittest.TestCase)
                    and obj.__module__ == module.__name__ and loader.getTestCaseNames(obj)):
                if name in found:
                    sys.exit("run.py: group %s is defined in %s and in %s"
                             % (name, found[name].__module__, module.__name__))
                found[name] = obj
    return found


def suite(names, found):
    loader = unittest.TestLoader()
    tests = unittest.TestSuite()
    for name in names:
        group, _, test = name.partition(".")
        if group not in found:
            sys.exit("run.py: no group %s (there are: %s)" % (group, ", ".join(found)))
        tests.addTest(loader.loadTestsFromName(test, found[group]) if test
                      else loader.loadTestsFromTestCase(found[group]))
    return tests


def main(argv):
    found = groups()
    if argv == ["--list-groups"]:
        print(";".join(found))
        return 0
    if not argv or argv[0].startswith("-"):
        sys.exit(__doc__)
    result = unittest.TextTestRunner(verbosity=2).run(suite(argv, found))
    if not result.wasSuccessful():
        return 1
    # A skipped row of a table (a subtest) leaves its test run.
    skipped = [test for test, _ in result.skipped if not hasattr(test, "test_case")]
    if result.testsRun == 0 or len(skipped) == result.testsRun:
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
