"""The plug-in binaries export their formats' entry points and nothing else: a host loads other
plug-ins into the same process, and an exported symbol of ours (the engine, the aubio we link
statically) could bind to another copy there, or theirs to ours."""

import os
import subprocess
import sys
import unittest

# Defined by the linker in every shared object, not by our code.
LINKER_MARKERS = {"_edata", "_end", "__bss_start"}

EXPECTED = {
    "CORVEL_VST3_BINARY": {"GetPluginFactory", "ModuleEntry", "ModuleExit"},
    "CORVEL_LV2_BINARY": {"lv2_descriptor", "lv2ui_descriptor"},
}


def exported(binary):
    result = subprocess.run(["nm", "-D", "--defined-only", binary], capture_output=True, text=True, check=True,
                            stdin=subprocess.DEVNULL)
    names = {line.split()[-1] for line in result.stdout.splitlines() if line.strip()}
    return names - LINKER_MARKERS


class PluginExports(unittest.TestCase):
    def test_each_format_exports_only_its_entry_points(self):
        for variable, expected in EXPECTED.items():
            with self.subTest(variable):
                binary = os.environ.get(variable, "")
                self.assertTrue(os.path.isfile(binary), "%s does not name a built plug-in: %r" % (variable, binary))
                self.assertEqual(exported(binary), expected)


if __name__ == "__main__":
    unittest.main(verbosity=2, argv=sys.argv[:1])
