#!/usr/bin/env python3
"""An independent reader and writer of .xlsx workbooks for the xlsx tests.

  xlsx_oracle.py read FILE   prints what openpyxl and zipfile see, as JSON
  xlsx_oracle.py write DIR   writes the workbooks the reader tests decode
"""
import html
import json
import re
import sys
import zipfile

import openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904


def read(path):
    workbook = openpyxl.load_workbook(path)
    rows = []
    for row in workbook.worksheets[0].iter_rows():
        rows.append([[cell.data_type, cell.value] for cell in row])
    with zipfile.ZipFile(path) as archive:
        entries = [[info.filename, info.compress_type, (info.external_attr >> 16) & 0o777,
                    bool(info.flag_bits & 0x800)] for info in archive.infolist()]
    print(json.dumps({"titles": workbook.sheetnames, "rows": rows, "entries": entries}, ensure_ascii=False))


def rewrite(path, edit):
    """Rewrites the archive with edit(name, text) applied to each XML part;
    edit may return extra parts to add."""
    with zipfile.ZipFile(path) as archive:
        parts = {info.filename: archive.read(info).decode("utf-8") for info in archive.infolist()}
    added = {}
    for name in list(parts):
        parts[name] = edit(name, parts[name], added)
    parts.update(added)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, text in parts.items():
            archive.writestr(name, text.encode("utf-8"))


def to_shared_strings(name, text, added):
    """openpyxl writes texts inline; spreadsheet programs save them in a
    shared-string table. Moves them there, with "굵은 글씨" as two rich-text
    runs, and gives the formula cell the value a program would have cached."""
    if name == "xl/worksheets/sheet1.xml":
        strings = []

        def shared(match):
            strings.append(match.group(2))
            return '<c r="%s" t="s"><v>%d</v></c>' % (match.group(1), len(strings) - 1)

        text = re.sub(r'<c r="([A-Z]+[0-9]+)" t="inlineStr"><is><t>([^<]*)</t></is></c>', shared, text)
        text = text.replace("<f>SUM(E1:F1)</f><v></v>", "<f>SUM(E1:F1)</f><v>42.5</v>")
        items = []
        for value in strings:
            if html.unescape(value) == "굵은 글씨":
                items.append('<si><r><rPr><b/></rPr><t xml:space="preserve">굵은 </t></r><r><t>글씨</t></r></si>')
            else:
                items.append("<si><t>%s</t></si>" % value)
        added["xl/sharedStrings.xml"] = (
            '<?xml version="1.0" encoding="UTF-8"?>\n<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
            ' count="%d" uniqueCount="%d">%s</sst>' % (len(items), len(items), "".join(items)))
    elif name == "[Content_Types].xml":
        text = text.replace("</Types>", '<Override PartName="/xl/sharedStrings.xml" ContentType="application/'
                            'vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>')
    elif name == "xl/_rels/workbook.xml.rels":
        text = text.replace("</Relationships>", '<Relationship Type="http://schemas.openxmlformats.org/officeDocument/'
                            '2006/relationships/sharedStrings" Target="sharedStrings.xml" Id="rIdS"/></Relationships>')
    return text


def write(folder):
    book = openpyxl.Workbook()
    book.epoch = CALENDAR_MAC_1904
    sheet = book.active
    sheet.append(["김민준", "굵은 글씨", True, False, 42, 0.5, "=SUM(E1:F1)"])
    book.save(folder + "/values.xlsx")
    rewrite(folder + "/values.xlsx", to_shared_strings)

    book = openpyxl.Workbook()
    book.active["A1"] = "첫 줄"
    book.active["A3"] = "셋째 줄"
    book.save(folder + "/rows.xlsx")

    book = openpyxl.Workbook()
    book.active["A5"] = "가"
    book.active["C5"] = 3
    book.save(folder + "/gaps.xlsx")

    book = openpyxl.Workbook()
    for row in (["번호", "이름"], [1, "김민준"], [2, "이서연"]):
        book.active.append(row)
    book.save(folder + "/roster.xlsx")


if __name__ == "__main__":
    {"read": read, "write": write}[sys.argv[1]](sys.argv[2])
