#!/usr/bin/env python3
"""scripts/check-layers on one-file trees: which includes it lets through and
which rule it names for the rest."""
import contextlib
import importlib.machinery
import importlib.util
import io
import os
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'check-layers')
_loader = importlib.machinery.SourceFileLoader('check_layers', SCRIPT)
check_layers = importlib.util.module_from_spec(importlib.util.spec_from_loader('check_layers', _loader))
_loader.exec_module(check_layers)

# The layers as CMakeLists.txt states them, less the external libraries.
CMAKE = '''function(sitedex_library part)
endfunction()
sitedex_library(text ICU::uc)
sitedex_library(html sitedex_text)
sitedex_library(index sitedex_text Threads::Threads)
sitedex_library(output sitedex_index)
sitedex_library(scan sitedex_html sitedex_index)
sitedex_library(app sitedex_scan sitedex_output)
'''

# (file, include as written, rule expected or None), beside files that exist.
CASES = [
    ('src/index/a.cpp', '"../output/output.h"', 'relative-include'),
    ('tests/index/a_test.cpp', '"index/../output/output.h"', 'relative-include'),
    ('src/index/a.cpp', '"text/text.h"', None),
    ('src/app/a.cpp', '"text/text.h"', None),  # through scan and html
    ('src/index/a.cpp', '"scan/scan.h"', 'layer-direction'),
    ('src/text/a.cpp', '<html/html.h>', 'layer-direction'),
    ('tests/index/a_test.cpp', '"output/output.h"', 'layer-direction'),
    ('src/html/a.cpp', '"html/tree_builder_internal.h"', None),
    ('tests/html/a_test.cpp', '"html/tree_builder_internal.h"', None),
    ('src/scan/a.cpp', '"html/tree_builder_internal.h"', 'internal-header'),
    ('tests/scan/a_test.cpp', '"html/tree_builder_internal.h"', 'internal-header'),
    ('tests/support/a.h', '"output/file_write_internal.h"', 'internal-header'),
    ('bench/a.cpp', '"html/tree_builder_internal.h"', 'internal-header'),
    ('src/html/a.cpp', '"entities_internal.h"', None),
    ('tests/app/a_test.cpp', '"app/e2e_support.h"', None),  # tests/app/e2e_support.h
    ('src/text/a.cpp', '<gtest/gtest.h>', None),
]
EXISTING = ['src/html/entities_internal.h', 'tests/app/e2e_support.h']


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for rel, include, rule in CASES:
            with self.subTest(file=rel, include=include), tempfile.TemporaryDirectory() as root:
                write(root, 'CMakeLists.txt', CMAKE)
                for other in EXISTING:
                    write(root, other, '#pragma once\n')
                write(root, rel, '// a comment line\n#include %s\n' % include)
                out = io.StringIO()
                with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
                    status = check_layers.main(['check-layers', root])
                lines = out.getvalue().splitlines()
                if rule is None:
                    self.assertEqual((status, lines), (0, []))
                else:
                    self.assertEqual(status, 1)
                    self.assertEqual([line.split(': ')[:2] for line in lines], [['%s:2' % rel, rule]])


if __name__ == '__main__':
    unittest.main()
