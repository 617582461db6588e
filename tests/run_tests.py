"""Runs one unittest module, or one of its classes, as CTest counts tests:
exit 0 when every test ran and passed; 77 (the tests' SKIP_RETURN_CODE)
when any was skipped, each named with its reason, so that a skip never
reads as a pass; 1 when one failed or none ran.

    python3 run_tests.py MODULE[.CLASS]
"""

import os
import sys
import unittest

SKIPPED = 77


def main():
    sys.path.insert(0, os.getcwd())  # the tests' folder, as python3 -m unittest has it
    suite = unittest.defaultTestLoader.loadTestsFromName(sys.argv[1])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun == 0:
        print(f"no test of {sys.argv[1]} ran", file=sys.stderr)
        return 1
    for test, why in result.skipped:
        print(f"skipped: {test.id()}: {why}", file=sys.stderr)
    return SKIPPED if result.skipped else 0


if __name__ == "__main__":
    sys.exit(main())
