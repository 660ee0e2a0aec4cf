#!/usr/bin/env python3
"""Packs an export.xml as the phone's "Export All Health Data" does: a
deflated apple_health_export/export.xml inside export.zip.
Usage: zip_export.py EXPORT.xml EXPORT.zip"""
import sys
import zipfile

with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    z.write(sys.argv[1], "apple_health_export/export.xml")
