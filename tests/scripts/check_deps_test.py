#!/usr/bin/env python3
"""scripts/check-deps against a three-layer tree (json < transport < diagnostics/assistants < app)
with one change a case. Usage: check_deps_test.py <path of scripts/check-deps>"""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).parents[2] / "scripts" / "check-deps"
if len(sys.argv) > 1:
    SCRIPT = sys.argv.pop(1)

TREE = {
    # A link that is no module of the tree is not checked.
    "src/json/CMakeLists.txt": ("norvane_add_module(NAME json SOURCES json.cpp\n"
                                "  DEPS Threads::Threads)\n"),
    "src/json/json.h": "#pragma once\n#include <string>\n",
    "src/json/json.cpp": '#include "json/json.h"\n',
    "src/transport/CMakeLists.txt": (
        "file(GLOB transport_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)\n"
        "norvane_add_module(NAME transport SOURCES ${transport_sources}\n  DEPS norvane_json)\n"),
    "src/transport/frame.h": '#pragma once\n#include "json/json.h"\n',
    "src/transport/frame.cpp": '#include "transport/frame.h"\n',
    # Two libraries from one folder, told apart by a source list.
    "src/diagnostics/CMakeLists.txt": (
        "set(assistant_sources assistant.cpp)\n"
        "file(GLOB diagnostics_sources RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS\n"
        "  ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)\n"
        "list(REMOVE_ITEM diagnostics_sources ${assistant_sources})\n"
        "norvane_add_module(NAME diagnostics SOURCES ${diagnostics_sources} DEPS norvane_json)\n"
        "norvane_add_module(NAME assistants SOURCES ${assistant_sources}\n"
        "  DEPS norvane_diagnostics PRIVATE_DEPS norvane_transport)\n"),
    "src/diagnostics/log.h": '#pragma once\n#include "json/json.h"\n',
    "src/diagnostics/log.cpp": '#include "diagnostics/log.h"\n',
    "src/diagnostics/assistant.h": '#pragma once\n#include "diagnostics/log.h"\n',
    "src/diagnostics/assistant.cpp": ('#include "diagnostics/assistant.h"\n'
                                      '#include "transport/frame.h"\n'),
    "src/app/CMakeLists.txt": (
        "add_executable(host main.cpp)\n"
        "target_link_libraries(host PRIVATE norvane_options norvane_assistants)\n"
        "if(GUI)\n  target_link_libraries(host PRIVATE norvane_json)\nendif()\n"),
    # json through the public chain assistants -> diagnostics -> json as well as linked itself.
    "src/app/main.cpp": '#include "diagnostics/assistant.h"\n#include "json/json.h"\n',
}


def not_linked(file, include, module, target):
    return f'check-deps: {file}: includes "{include}" of {module}, which {target} does not link'


def unused(folder, target, module):
    return (f"check-deps: {folder}/CMakeLists.txt: {target} links {module}, "
            "which none of its files includes")


CASES = [
    ("the tree as it stands", {}, []),
    ("a lower layer includes a higher one",
     {"src/json/json.cpp": '#include "json/json.h"\n#include "transport/frame.h"\n'},
     [not_linked("src/json/json.cpp", "transport/frame.h", "norvane_transport", "norvane_json")]),
    ("the same through a path beside the file",
     {"src/json/json.h": '#pragma once\n#include "../transport/frame.h"\n'},
     [not_linked("src/json/json.h", "../transport/frame.h", "norvane_transport", "norvane_json")]),
    ("a private dependency does not pass on",
     {"src/app/main.cpp": TREE["src/app/main.cpp"] + '#include "transport/frame.h"\n'},
     [not_linked("src/app/main.cpp", "transport/frame.h", "norvane_transport", "host")]),
    ("the folder's lower library includes the upper one",
     {"src/diagnostics/log.cpp":
      TREE["src/diagnostics/log.cpp"] + '#include "diagnostics/assistant.h"\n'},
     [not_linked("src/diagnostics/log.cpp", "diagnostics/assistant.h", "norvane_assistants",
                 "norvane_diagnostics")]),
    ("a header without a source belongs to the first library made in its folder",
     {"src/diagnostics/store.h": '#pragma once\n#include "transport/frame.h"\n'},
     [not_linked("src/diagnostics/store.h", "transport/frame.h", "norvane_transport",
                 "norvane_diagnostics")]),
    ("a library links what none of its files includes",
     {"src/transport/frame.h": "#pragma once\n"},
     [unused("src/transport", "norvane_transport", "norvane_json")]),
    ("a program links what none of its files includes",
     {"src/app/main.cpp": '#include "diagnostics/assistant.h"\n'},
     [unused("src/app", "host", "norvane_json")]),
    ("a library links outside its norvane_add_module call",
     {"src/transport/CMakeLists.txt": TREE["src/transport/CMakeLists.txt"]
      + "target_link_libraries(norvane_transport PUBLIC norvane_json)\n"},
     ["check-deps: src/transport/CMakeLists.txt: norvane_transport links norvane_json outside its "
      "norvane_add_module call"]),
]


class CheckDepsTest(unittest.TestCase):
    def test_cases(self):
        for name, changes, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for path, text in {**TREE, **changes}.items():
                    (Path(root) / path).parent.mkdir(parents=True, exist_ok=True)
                    (Path(root) / path).write_text(text)
                run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
                self.assertEqual(run.stderr.splitlines(), expected)
                self.assertEqual(run.returncode, 1 if expected else 0)


if __name__ == "__main__":
    unittest.main()
