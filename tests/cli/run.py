#!/usr/bin/env python3
"""Runs the black-box tests of the built programs, one group at a time.

  run.py --list-groups     the groups, separated by ";" (CTest registers
                           one entry cli.GROUP for each)
  run.py GROUP[.TEST]...   runs those groups or single tests
  run.py --skipped DIR     what the groups run since DIR was emptied
                           skipped, with the reasons (CTest prints it last)

A group is a class of cases in one of the test_*.py modules beside this
script; harness.py says which environment variables set the run up.
Exits 0 when every case passed, 1 on a failure, and 77 when everything
was skipped (CTest's SKIP_RETURN_CODE).  With BRAXEL_SKIP_LOG set to a
directory, each group run writes there what it skipped and why: a group
that passes can have skipped rows of its tables, which CTest's summary
would not show.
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


def skipped_by_group(result):
    """{group: [(kind, name, reason)]} of what `result` skipped: a whole
    "test", or a "row" of a table (a subtest), named with its test."""
    skips = {}
    for test, reason in result.skipped:
        case = getattr(test, "test_case", test)
        kind, name = ("test", case._testMethodName) if case is test else \
            ("row", case._testMethodName + " " + test._subDescription())
        skips.setdefault(type(case).__name__, []).append((kind, name, " ".join(reason.split())))
    return skips


def log_skips(where, names, result):
    """One file per group in `where`: what it skipped, a line each; none
    for a group that skipped nothing."""
    os.makedirs(where, exist_ok=True)
    skips = skipped_by_group(result)
    for group in {name.partition(".")[0] for name in names}:
        path = os.path.join(where, group + ".txt")
        if group in skips:
            with open(path, "w") as f:
                f.writelines("%s\t%s\t%s\n" % skip for skip in skips[group])
        elif os.path.exists(path):
            os.remove(path)


def print_skips(where):
    """The reasons of every skip logged in `where`, a line per group and
    reason, the tests or rows named unless the reason covers a whole group."""
    found = groups()
    lines = []
    for path in sorted(glob.glob(os.path.join(where, "*.txt"))):
        group = os.path.basename(path)[:-4]
        with open(path) as f:
            skips = [line.rstrip("\n").split("\t", 2) for line in f if line.count("\t") == 2]
        tests = [name for kind, name, _ in skips if kind == "test"]
        whole = group in found and len(tests) == len(skips) == len(unittest.TestLoader().getTestCaseNames(found[group]))
        reasons = {}
        for _, name, reason in skips:
            reasons.setdefault(reason, []).append(name)
        for reason, names in reasons.items():
            if whole and len(reasons) == 1:
                lines.append("  cli.%s: %s" % (group, reason))
            else:
                lines += ["  cli.%s %s: %s" % (group, name, reason) for name in names]
    if lines:
        print("Skipped in the black-box tests (tests/cli), and why:")
        print("\n".join(lines))


SETTINGS = """the programs to test are named by environment variables: BRAXEL
(always), BRAXCHK and BRAXMOD (for their groups; those groups skip
without them), as CTest sets them:
  BRAXEL=build/braxel BRAXCHK=build/braxchk BRAXMOD=build/braxmod tests/cli/run.py GROUP
harness.py lists the other settings."""


def settings_missing():
    """What is wrong with the programs' settings, or None: without BRAXEL
    every case would fail on a path of None, far from the cause."""
    if not os.environ.get("BRAXEL"):
        return "run.py: BRAXEL is not set; " + SETTINGS
    for variable in ("BRAXEL", "BRAXCHK", "BRAXMOD"):
        path = os.environ.get(variable)
        if path and not os.path.isfile(path):
            return "run.py: %s=%s names no file; %s" % (variable, path, SETTINGS)
    return None


def main(argv):
    if argv[:1] == ["--skipped"] and len(argv) == 2:
        print_skips(argv[1])
        return 0
    found = groups()
    if argv == ["--list-groups"]:
        print(";".join(found))
        return 0
    if not argv or argv[0].startswith("-"):
        sys.exit(__doc__)
    suite(argv, found)  # an unknown group is named before the settings
    if settings_missing():
        sys.exit(settings_missing())
    result = unittest.TextTestRunner(verbosity=2).run(suite(argv, found))
    if os.environ.get("BRAXEL_SKIP_LOG"):
        log_skips(os.environ["BRAXEL_SKIP_LOG"], argv, result)
    if not result.wasSuccessful():
        return 1
    # A skipped row of a table (a subtest) leaves its test run.
    skipped = [test for test, _ in result.skipped if not hasattr(test, "test_case")]
    if result.testsRun == 0 or len(skipped) == result.testsRun:
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
