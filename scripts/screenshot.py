#!/usr/bin/python3
"""Takes a screenshot of the running Corvel app under Xvfb, with a JACK server of its own.

Usage: scripts/screenshot.py [OUTPUT.png] [--app PATH]
"""

import argparse
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from session import Session  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", nargs="?", default=os.path.join(ROOT, "build", "corvel-screenshot.png"))
    parser.add_argument("--app", default=os.path.join(ROOT, "build", "Corvel_artefacts", "Release", "Standalone", "Corvel"))
    parser.add_argument("--whole-screen", action="store_true", help="keep the title bar and the desktop around it")
    args = parser.parse_args()

    if not os.path.exists(args.app):
        sys.exit("screenshot: build the app first (scripts/build.sh); not found: " + args.app)

    with Session(args.app) as session:
        session.start_app()
        session.wait_for_ports(["Corvel:in_1", "Corvel:out_1"])
        window = session.window_id()
        time.sleep(1.5)
        os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
        session.screenshot(args.output, None if args.whole_screen else window)
        session.close_window_with_button(window)
        session.wait_app_exit()

    print(args.output)


if __name__ == "__main__":
    main()
