#!/usr/bin/env python3
"""Writes a seed file for local-vault-service whose account holds one hostile item record.

usage: make_hostile_seed.py MIB OUT.json

The account is the one of make_seed.py (bench@example.com, "bench-login-pass",
"bench-vault-pass"). Its personal vault holds "bench-target" (password "bench-target-secret")
and "Huge", whose record carries an unknown key "junk" holding an array of zeros that is MIB
MiB of JSON text: many small values, the costliest shape for a reader that builds them.
"""
import json
import sys


def main() -> None:
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    mib = int(sys.argv[1])
    out = sys.argv[2]
    email = "bench@example.com"
    zeros = (mib << 20) // 2
    target = {"type": "login", "title": "bench-target", "username": "bench",
              "password": "bench-target-secret", "v": 1}
    seed = {
        "users": [{"email": email, "login_password": "bench-login-pass",
                   "vault_password": "bench-vault-pass", "iterations": 1000, "name": "Bench"}],
        "vaults": [{"kind": "personal", "name": "個人",
                    "members": [{"email": email, "role": "owner"}]}],
        "items": [{"vault": "個人", "record": target}, {"vault": "個人", "record": None}],
    }
    text = json.dumps(seed, ensure_ascii=False)
    # The huge record is spliced in as text: building it as a list first would cost far more.
    huge = '{"type":"login","title":"Huge","junk":[' + ",".join(["0"] * zeros) + "]}"
    text = text.replace('"record": null', '"record": ' + huge, 1)
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
