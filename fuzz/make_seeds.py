#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus (fuzz/corpus/<target>/) from small images made here."""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def checksum(body):
    data = bytes.fromhex(body[1:])
    return "%02X" % ((256 - sum(data) % 256) % 256)


def record(address, rtype, data):
    body = ":%02X%04X%02X%s" % (len(data), address, rtype, data.hex().upper())
    return body + checksum(body)


def eeprom(slot, cells):
    """Data-EEPROM record of slot 0-7; cells are two-character texts, taken as they are."""
    body = ":1042%d000" % slot + "".join(c + "00" for c in cells)
    try:
        return body + checksum(body)
    except ValueError:  # non-hex cells: the checksum does not matter for selection
        return body + "00"


# Release r1.8: timers on channels 1, 3 and 5, keys 1-5, replies A B C D *; the rest erased.
FIRST = ["18", "1E", "01", "00", "01", "04", "07", "00", "00", "01", "02", "03", "04",
         "0D", "0E", "0F", "00", "00", "05", "0B", "01", "0F"]
CELLS = FIRST + ["FF"] * (64 - len(FIRST))
PROGRAM = [
    ":020000040000FA",
    record(0x0000, 0, bytes.fromhex("0528000000000000090083160730850065"[:32])),
    record(0x0010, 0, bytes.fromhex("F0308600831285018601102030286400")),
    ":02400E00F13F80",
]
END = ":00000001FF"


def eeprom_lines(cells=CELLS, count=8, start=0):
    return [eeprom(start + n, cells[8 * n:8 * n + 8]) for n in range(count)]


def good(cells=CELLS):
    return PROGRAM + eeprom_lines(cells) + [END]


def join(lines, end="\r\n", last=True):
    text = end.join(lines)
    return (text + end if last else text).encode("latin-1")


IMAGES = {
    "good_crlf": join(good()),
    "good_no_final_line_end": join(good(), last=False),
    "lf_only": join(good(), "\n"),
    "cr_only": join(good(), "\r"),
    "ctrl_z_at_end": join(good()) + b"\x1a",
    "ctrl_z_then_padding": join(good()) + b"\x1a\r\n \t\x00\x1a\x1a",
    "ctrl_z_then_records": join(PROGRAM + eeprom_lines(count=3)) + b"\x1a" + join(eeprom_lines()[3:] + [END]),
    "ten_records": join(PROGRAM + eeprom_lines() + eeprom_lines(["AA"] * 16, 2) + [END]),
    "three_records": join(PROGRAM + eeprom_lines(count=3) + [END]),
    "short_and_long": join(PROGRAM + [eeprom_lines()[0][:-1], eeprom_lines()[1] + " "] + eeprom_lines()[2:] + [END]),
    "byte_count_08": join(PROGRAM + [record(0x4200 + 16 * n, 0, bytes.fromhex("1800")) for n in range(8)] + [END]),
    "wrong_version": join(good(["17"] + CELLS[1:])),
    "lower_case": join(good(["18"] + [c.lower() for c in CELLS[1:22]] + ["fe", "0a"] * 21)),
    "reversed_pair": join(PROGRAM + [eeprom_lines()[1], eeprom_lines()[0]] + eeprom_lines()[2:] + [END]),
    "non_hex_cells": join(PROGRAM + eeprom_lines(["18", "G1", "z0", "0:", "  ", "\n0", "0\n", "-1"] + CELLS[8:]) + [END]),
    "nul_bytes": join(good()).replace(b":1042", b":10\x0042", 2).replace(b"\r\n", b"\r\x00\n", 2),
    "mixed_line_ends": b"\r\n\n\r\r\n" + join(good()[:5], "\r\r\n") + join(good()[5:], "\n\r"),
    "empty": b"",
    "records_only": join(eeprom_lines()),
}

# The round trip reads its edited values from 19 bytes in front of the image.
VALUES = {
    "defaults": bytes(19),
    "as_shipped": bytes([1, 0, 1, 0, 1, 30, 15, 4, 7, 1, 2, 3, 4, 5, 13, 14, 15, 0, 11]),
    "extremes": bytes([0xFF] * 5 + [109, 60] + [15] * 12),
    # Bits 1-7 of the first byte cap every file read: 3 bytes at a time here.
    "reads_of_3": bytes([7, 0, 1, 0, 1, 30, 15, 4, 7, 1, 2, 3, 4, 5, 13, 14, 15, 0, 11]),
}
CAPPED = ("good_crlf", "nul_bytes", "mixed_line_ends", "lf_only", "ten_records")

ENTER, ESC, TAB, BS = b"\r", b"\x1b", b"\t", b"\x08"
LEFT, RIGHT, F1 = b"\x00K", b"\x00M", b"\x00;"


def wait(n):
    return b"\x00\xff" + bytes([n])


def field(column, width, row, upper, fill, allowed, initial, keys):
    """Header of the field-editor input: initial holds indexes into allowed."""
    return bytes([column - 1, width, row - 1, upper, fill, len(allowed)]) + allowed + \
        bytes([len(initial)]) + bytes(initial) + keys


DIGITS = b"0123456789"
DTMF = b"0123456789ABCD*#"
FIELDS = {
    "mode_01": field(40, 1, 3, 0, 32, b"01", [], b"1" + b"1" + ENTER),
    "minutes": field(50, 3, 5, 0, 32, DIGITS, [1, 2], b"9" + BS + LEFT + b"7x" + wait(30) + ENTER),
    "device_id_upper": field(50, 2, 7, 1, 32, DTMF, [], b"ab" + b"c" + BS + b"e" + TAB),
    "escape_after_text": field(20, 4, 14, 0, ord("_"), DTMF, [0], b"12" + ESC),
    "keys_forms": field(1, 5, 25, 0, 32, DTMF, [], F1 + RIGHT + b"\x00k\x00K" + b"\x01" + b"1\xff" + wait(200) + ENTER),
    "right_edge": field(78, 3, 18, 1, 32, DTMF + b"\xfe", [15, 15, 15], b"a" + BS * 4 + b"#*" + wait(5) + b"\xfe"),
}


def write(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def main():
    for target in ("fuzz_line_reader", "fuzz_image_reader", "fuzz_round_trip", "fuzz_field_editor"):
        shutil.rmtree(os.path.join(CORPUS, target), ignore_errors=True)
    for name, data in IMAGES.items():
        write("fuzz_line_reader", name, data)
        write("fuzz_image_reader", name, data)
        for vname, values in VALUES.items():
            # Every image with the shipped values; a few with each set of values.
            if vname == "as_shipped" or name == "good_crlf" or (vname == "reads_of_3" and name in CAPPED):
                write("fuzz_round_trip", "%s+%s" % (name, vname), values + data)
    for name, data in FIELDS.items():
        write("fuzz_field_editor", name, data)


if __name__ == "__main__":
    main()
