#!/usr/bin/env python3
"""Draws the contact image of the about view: a speech bubble holding an
envelope, in the theme's amber and cyan on a dark tile.

It reuses the drawing helpers of draw-icons.py (standard library only) and
writes src/assets/contact.png, or the file named on the command line.

    python3 scripts/draw-contact.py [output-file]
"""

import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def load_helpers():
    spec = importlib.util.spec_from_file_location("draw_icons", os.path.join(HERE, "draw-icons.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def draw_contact(d):
    size = 240
    canvas = d.Canvas(size, size)
    top, bottom = d.hex_colour("#23272b"), d.hex_colour("#0c0d0e")
    canvas.fill(d.sd_round_box(120, 120, 116, 116, 26), lambda x, y: d.mix(top, bottom, y / size))
    canvas.fill(d.sd_outline(d.sd_round_box(120, 120, 115, 115, 25), 1.5), d.hex_colour("#ffffff", 0.08))

    amber = d.hex_colour("#e8ad49")
    cyan = d.hex_colour("#77d5c8")
    glow = d.hex_colour("#e8ad49", 0.10)

    # The bubble: a rounded body with a tail at its lower left, filled faintly
    # and outlined in amber.
    body = d.sd_round_box(120, 106, 78, 56, 18)
    tail = d.sd_polygon([(66, 150), (58, 192), (104, 158)])

    def bubble(x, y):
        return min(body(x, y), tail(x, y))

    canvas.fill(bubble, glow)
    canvas.fill(d.sd_outline(bubble, 6), amber)

    # The envelope inside the bubble: its outline and flap in cyan.
    canvas.fill(d.sd_outline(d.sd_round_box(120, 108, 40, 28, 4), 4.5), cyan, (70, 70, 170, 146))
    flap = d.StrokeMask(size, size)
    flap.polyline([(84, 86), (120, 114), (156, 86)], 2.4)
    canvas.paint_mask(flap.cover, cyan)

    # The creation sparkle of the application icon, at the bubble's corner.
    canvas.fill(d.sd_sparkle(190, 52, 20, 5), d.hex_colour("#f2f1eb", 0.92), (166, 28, 214, 76))
    return size, size, canvas.to_rgba()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "src", "assets", "contact.png")
    helpers = load_helpers()
    width, height, rgba = draw_contact(helpers)
    helpers.write_png(out, width, height, rgba)
    print(f"{os.path.basename(out)}: {width}x{height}")


if __name__ == "__main__":
    main()
