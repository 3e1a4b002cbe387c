#!/usr/bin/env python3
"""Digests the title-adapter tests expect, computed independently of the C++ code.

The binding digest is SHA-256 over "kov-title-adapter-binding-1", then the
adapter id, the manifest digest, the mode and the canonical settings, each
preceded by one zero byte. Run it to reprint the values pasted into
tests/diagnostics/title_adapter_*_test.cpp.
"""
import hashlib

MANIFEST = "0123456789abcdef" * 4


def binding(mode, settings, adapter="test-adapter", manifest=MANIFEST):
    text = b"\0".join(s.encode() for s in ["kov-title-adapter-binding-1", adapter, manifest, mode, settings])
    return hashlib.sha256(text).hexdigest()


def sha(data):
    return hashlib.sha256(bytes(data)).hexdigest()


print("binding enhanced a=1,b=2 ", binding("enhanced", "a=1,b=2"))
print("binding enhanced a=0,b=5 ", binding("enhanced", "a=0,b=5"))
print("binding pristine a=0,b=5 ", binding("pristine", "a=0,b=5"))
print("state 16 zero bytes      ", sha([0] * 16))
print("state 01 then 15 zeros   ", sha([1] + [0] * 15))
print("empty                    ", sha([]))
print("source a9 42             ", sha([0xA9, 0x42]))
print("source 8d 10 20          ", sha([0x8D, 0x10, 0x20]))
