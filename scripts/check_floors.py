#!/usr/bin/env python3
# The floors check: every folder of src/ stands on one floor of src/floors.txt, and its code reaches
# only folders on lower floors. It fails on
#   - an #include "x/..." from a folder to a folder on the same or a higher floor,
#   - a folder of src/ that is on no floor,
#   - a .cpp that opens a namespace torvelle::x that only other folders' headers declare (the code
#     of a module kept in a room other than the one that declares it).
# Violations of the first and last kind that the tree held when the check came are counted per pair
# of folders in src/floors_budget.txt; a pair may hold at most its budget. Budgets only go down:
# after a move, `scripts/check_floors.py --lower` writes every budget down to today's count (it
# never raises one and never adds a pair), and the file goes once it is empty.
# Usage: check_floors.py [--root PROJECT_ROOT] [--lower]. Exit status 0 when the tree keeps its floors.
import argparse
import collections
import os
import re
import sys

SOURCE_ENDINGS = ('.h', '.hpp', '.cpp', '.cc', '.c')
HEADER_ENDINGS = ('.h', '.hpp')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# namespace torvelle::x { ... } and the older namespace torvelle { namespace x {
NAMESPACE_FLAT = re.compile(r'\bnamespace\s+(torvelle(?:::\w+)+)\s*\{')
NAMESPACE_NESTED = re.compile(r'\bnamespace\s+torvelle\s*\{\s*namespace\s+(\w+)\s*\{')
KINDS = ('include', 'namespace')


def read_floors(path):
    """Folder name -> floor number (0 at the bottom), and the faults of the file itself."""
    floor_of, faults = {}, []
    number = 0
    with open(path, encoding='utf-8') as f:
        for line_no, line in enumerate(f, 1):
            names = line.split('#', 1)[0].split()
            if not names:
                continue
            for name in names:
                if name in floor_of:
                    faults.append(f'{path}:{line_no}: {name} is on two floors')
                floor_of[name] = number
            number += 1
    return floor_of, faults


def read_budget(path):
    """(kind, from, to) -> allowed count, and the faults of the file itself."""
    budget, faults = {}, []
    if not os.path.exists(path):
        return budget, faults
    with open(path, encoding='utf-8') as f:
        for line_no, line in enumerate(f, 1):
            words = line.split('#', 1)[0].split()
            if not words:
                continue
            if len(words) != 4 or words[0] not in KINDS or not words[3].isdigit():
                faults.append(f'{path}:{line_no}: expected "include|namespace FROM TO COUNT"')
                continue
            budget[(words[0], words[1], words[2])] = int(words[3])
    return budget, faults


def source_files(src):
    """Path relative to src/ -> text, for every source file below a folder of src/."""
    files = {}
    for folder, _, names in os.walk(src):
        for name in names:
            if name.endswith(SOURCE_ENDINGS):
                full = os.path.join(folder, name)
                with open(full, encoding='utf-8', errors='replace') as f:
                    files[os.path.relpath(full, src).replace(os.sep, '/')] = f.read()
    return files


def top(path):
    return path.split('/', 1)[0] if '/' in path else None


def violations(src, floor_of):
    """(kind, from, to) -> list of 'file -> what' lines for every reach that breaks the floors."""
    files = source_files(src)
    found = collections.defaultdict(list)

    for path, text in files.items():
        a = top(path)
        for target in INCLUDE.findall(text):
            if target not in files:
                target = os.path.normpath(os.path.join(os.path.dirname(path), target)).replace(os.sep, '/')
                if target not in files:
                    continue
            b = top(target)
            if a is None or b is None or a == b or a not in floor_of or b not in floor_of:
                continue
            if floor_of[b] >= floor_of[a]:
                found[('include', a, b)].append(f'{path} -> {target}')

    declared = collections.defaultdict(set)
    for path, text in files.items():
        if path.endswith(HEADER_ENDINGS) and top(path):
            for name in namespaces(text):
                declared[name].add(top(path))
    for path, text in files.items():
        a = top(path)
        if path.endswith(HEADER_ENDINGS) or a is None:
            continue
        for name in sorted(set(namespaces(text))):
            owners = declared.get(name)
            if owners and a not in owners:
                found[('namespace', a, min(owners))].append(f'{path} opens {name}')
    return found


def namespaces(text):
    return NAMESPACE_FLAT.findall(text) + ['torvelle::' + n for n in NAMESPACE_NESTED.findall(text)]


def write_budget(path, budget):
    if not budget:
        if os.path.exists(path):
            os.remove(path)
        return
    with open(path, 'w', encoding='utf-8') as f:
        f.write('# Reaches across the floors that the tree still holds, per pair of folders: KIND FROM TO COUNT.\n'
                '# Only ever lowered, by scripts/check_floors.py --lower after a move; never raised.\n')
        for (kind, a, b), count in sorted(budget.items()):
            f.write(f'{kind} {a} {b} {count}\n')


def main(argv):
    parser = argparse.ArgumentParser(description='Checks that the folders of src/ keep their floors.')
    parser.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    parser.add_argument('--lower', action='store_true', help='write every budget down to today\'s count')
    args = parser.parse_args(argv)
    src = os.path.join(args.root, 'src')
    floors_path = os.path.join(src, 'floors.txt')
    budget_path = os.path.join(src, 'floors_budget.txt')

    floor_of, faults = read_floors(floors_path)
    budget, budget_faults = read_budget(budget_path)
    faults += budget_faults
    for name in sorted(os.listdir(src)):
        if os.path.isdir(os.path.join(src, name)) and name not in floor_of:
            faults.append(f'src/{name}/ is on no floor of src/floors.txt')

    found = violations(src, floor_of)
    lowerable = []
    for key, where in sorted(found.items()):
        kind, a, b = key
        allowed = budget.get(key, 0)
        if len(where) > allowed:
            if kind == 'include':
                what = f'{a} includes {b}, on the same or a higher floor'
            else:
                what = f'{a} defines code of a namespace that only {b} declares'
            faults.append(f'{what}: {len(where)} times, budget {allowed}')
            faults += [f'    {w}' for w in where]
    for key, allowed in sorted(budget.items()):
        count = len(found.get(key, []))
        if count < allowed:
            lowerable.append((key, allowed, count))

    if args.lower:
        for key, allowed, count in lowerable:
            if count:
                budget[key] = count
            else:
                del budget[key]
        write_budget(budget_path, budget)
        for (kind, a, b), allowed, count in lowerable:
            print(f'floors: lowered {kind} {a} {b} from {allowed} to {count}')
    else:
        for (kind, a, b), allowed, count in lowerable:
            print(f'floors: the budget of {kind} {a} {b} can go from {allowed} to {count} '
                  f'(scripts/check_floors.py --lower)')

    for fault in faults:
        print('floors: ' + fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
