#!/usr/bin/env python3
"""Writes the seed corpus of the transfer-link harness into fuzz/corpus/migration_fuzz/.

The first byte of a seed chooses how the harness reads the rest: 0 as the link text itself,
1 as a payload it puts into a link. Payloads are written here with a protocol-buffers writer
of this script's own, links with Python's base64 and urllib. Running it again writes the
same files.
"""
import base64
import os
import urllib.parse

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "migration_fuzz")


def varint(n):
    out = b""
    while n >= 0x80:
        out += bytes([n & 0x7F | 0x80])
        n >>= 7
    return out + bytes([n])


def key(field, wire):
    return varint(field << 3 | wire)


def uint(field, n):
    return key(field, 0) + varint(n)


def blob(field, b):
    return key(field, 2) + varint(len(b)) + b


def account(secret, name, issuer=b"", algorithm=1, digits=1, kind=2, counter=None):
    b = blob(1, secret) + blob(2, name)
    if issuer:
        b += blob(3, issuer)
    b += uint(4, algorithm) + uint(5, digits) + uint(6, kind)
    if counter is not None:
        b += uint(7, counter)
    return b


def payload(*accounts):
    return b"".join(blob(1, a) for a in accounts) + uint(2, 1) + uint(3, 1) + uint(4, 0) + uint(5, 987654)


def link(p, pad=True):
    data = base64.b64encode(p).decode()
    if not pad:
        data = data.rstrip("=")
    return ("otpauth-migration://offline?data=" + urllib.parse.quote(data, safe="")).encode()


HELLO = b"Hello!\xde\xad\xbe\xef"
DIGITS = b"12345678901234567890"

PAYLOADS = {
    "two_accounts": payload(account(HELLO, b"ACME:alice@example.com", b"ACME"),
                            account(DIGITS, b"bob", b"", 2, 2, 1, 42)),
    "sha512_eight": payload(account(DIGITS * 3, b"Svc: carol ", b"Svc", 3, 2)),
    "md5": payload(account(b"k", b"a"), account(b"j", b"b", algorithm=4)),
    "no_secret": payload(blob(2, b"nameless")),
    "odd_wire_types": blob(1, blob(1, b"k") + uint(0, 1) + key(9, 1) + b"12345678" + key(10, 5) + b"1234")
                      + key(7, 1) + b"abcdefgh",
    "max_varints": blob(1, blob(1, b"k") + key(7, 0) + b"\xff" * 9 + b"\x01"),
    "truncated_length": blob(1, blob(1, b"k"))[:-1],
    "group": blob(1, blob(1, b"k") + b"\x13\x14"),
    "empty": b"",
}
LINKS = {
    "link_padded": link(PAYLOADS["two_accounts"]),
    "link_unpadded": link(PAYLOADS["two_accounts"], pad=False),
    "link_plus_as_space": b"otpauth-migration://offline?data=" + base64.b64encode(b"\xfb\xff\xfe"),
    "link_capitals": b"OTPAUTH-MIGRATION://Host:1/p?x=1&data=" + base64.b64encode(PAYLOADS["sha512_eight"]),
    "link_no_data": b"otpauth-migration://offline",
    "link_otpauth": b"otpauth://totp/a?secret=JBSWY3DP",
}


def main():
    os.makedirs(ROOT, exist_ok=True)
    for name, p in PAYLOADS.items():
        with open(os.path.join(ROOT, "payload_" + name), "wb") as f:
            f.write(b"\x01" + p)
    for name, text in LINKS.items():
        with open(os.path.join(ROOT, name), "wb") as f:
            f.write(b"\x00" + text)


if __name__ == "__main__":
    main()
