#!/usr/bin/env python3
"""Writes the page's Chinese texts from the window's translations: every caption by its English
text, and the split's reasons (the TSplitReasons context) in the window's order, the first that
matches being taken. Usage: make-texts.py TS_FILE OUT_JS"""
import json
import re
import sys
import xml.etree.ElementTree as ET


def main():
    tree = ET.parse(sys.argv[1])
    texts, reasons = {}, []
    for context in tree.getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            source = message.findtext("source")
            node = message.find("translation")
            forms = node.findall("numerusform")
            text = forms[0].text if forms else node.text
            if not source or not text:
                continue
            source, text = source.replace("&", ""), re.sub(r"\(&.\)", "", text)
            if name == "TSplitReasons":
                reasons.append([source, text])
            texts.setdefault(source, text)
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        out.write("// Made by web/make-texts.py from the window's translations.\n'use strict';\n")
        out.write("const kZhTexts = " + json.dumps(texts, ensure_ascii=False, indent=0) + ";\n")
        out.write("const kZhReasons = " + json.dumps(reasons, ensure_ascii=False, indent=0) + ";\n")


if __name__ == "__main__":
    main()
