#!/usr/bin/env python3
# The floors check on small planted trees: each case is a tree of src/ files, a floors file and a
# budget, and whether the check passes and what it names.
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'check_floors.py')
FLOORS = 'lib\nstore\napp tools\n'
CLEAN = {
    'lib/error.h': 'namespace torvelle {}\n',
    'store/store.h': '#include "lib/error.h"\nnamespace torvelle::store {}\n',
    'store/store.cpp': '#include "store/store.h"\n#include "generated.h"\nnamespace torvelle::store {}\n',
    'app/main.cpp': '#include "store/store.h"\n#include "../lib/error.h"\n',
}


def plant(root, files, floors=FLOORS, budget=None):
    for path, text in files.items():
        full = os.path.join(root, 'src', path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w') as f:
            f.write(text)
    with open(os.path.join(root, 'src', 'floors.txt'), 'w') as f:
        f.write(floors)
    if budget is not None:
        with open(os.path.join(root, 'src', 'floors_budget.txt'), 'w') as f:
            f.write(budget)


def run(root, *extra):
    done = subprocess.run([sys.executable, CHECK, '--root', root, *extra], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


class CheckFloors(unittest.TestCase):
    def test_cases(self):
        cases = [
            # name, extra files, floors, budget, passes, words the output must hold
            ('clean tree', {}, FLOORS, None, True, []),
            ('upward include', {'lib/up.cpp': '#include "store/store.h"\n'}, FLOORS, None, False,
             ['lib includes store', 'lib/up.cpp -> store/store.h']),
            ('upward include by a relative path', {'lib/up.cpp': '#include "../app/x.h"\n', 'app/x.h': ''},
             FLOORS, None, False, ['lib includes app']),
            ('include on the same floor', {'tools/t.h': '', 'app/y.cpp': '#include "tools/t.h"\n'}, FLOORS,
             None, False, ['app includes tools']),
            ('folder on no floor', {'extra/x.h': ''}, FLOORS, None, False, ['src/extra/ is on no floor']),
            ('folder on two floors', {}, FLOORS + 'lib\n', None, False, ['lib is on two floors']),
            ('named floor with no folder yet', {}, FLOORS + 'later\n', None, True, []),
            ('namespace of another folder', {'app/s.cpp': 'namespace torvelle::store {\n}\n'}, FLOORS, None,
             False, ['app defines code of a namespace that only store declares', 'app/s.cpp']),
            ('namespace opened the nested way', {'app/s.cpp': 'namespace torvelle {\nnamespace store {\n}}\n'},
             FLOORS, None, False, ['only store declares']),
            ('namespace no header declares', {'app/s.cpp': 'namespace torvelle::app_local {\n}\n'}, FLOORS,
             None, True, []),
            ('upward include within its budget', {'lib/up.cpp': '#include "store/store.h"\n'}, FLOORS,
             'include lib store 1\n', True, []),
            ('upward include over its budget',
             {'lib/up.cpp': '#include "store/store.h"\n', 'lib/up2.cpp': '#include "store/store.h"\n'}, FLOORS,
             'include lib store 1\n', False, ['2 times, budget 1']),
            ('budget above today', {'lib/up.cpp': '#include "store/store.h"\n'}, FLOORS,
             'include lib store 3\nnamespace app store 1\n', True,
             ['include lib store can go from 3 to 1', 'namespace app store can go from 1 to 0']),
            ('malformed budget', {}, FLOORS, 'include lib\n', False, ['expected']),
        ]
        for name, extra, floors, budget, passes, words in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                plant(root, {**CLEAN, **extra}, floors, budget)
                code, out = run(root)
                self.assertEqual(code == 0, passes, out)
                for word in words:
                    self.assertIn(word, out)

    def test_lower_writes_budgets_down_only(self):
        with tempfile.TemporaryDirectory() as root:
            up = {'lib/up.cpp': '#include "store/store.h"\n', 'lib/up2.cpp': '#include "app/x.h"\n',
                  'lib/up3.cpp': '#include "app/x.h"\n', 'app/x.h': ''}
            plant(root, {**CLEAN, **up}, budget='include lib store 4\ninclude lib app 1\nnamespace app store 2\n')
            code, out = run(root, '--lower')
            self.assertEqual(code, 1, out)  # lib app stays over its budget and is not raised
            with open(os.path.join(root, 'src', 'floors_budget.txt')) as f:
                lines = [l for l in f.read().splitlines() if not l.startswith('#')]
            self.assertEqual(lines, ['include lib app 1', 'include lib store 1'])

            os.remove(os.path.join(root, 'src', 'lib', 'up2.cpp'))
            os.remove(os.path.join(root, 'src', 'lib', 'up3.cpp'))
            os.remove(os.path.join(root, 'src', 'lib', 'up.cpp'))
            code, out = run(root, '--lower')
            self.assertEqual(code, 0, out)
            self.assertFalse(os.path.exists(os.path.join(root, 'src', 'floors_budget.txt')))


if __name__ == '__main__':
    unittest.main()
