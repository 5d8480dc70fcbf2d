#!/usr/bin/env python3
"""Writes a seed file for local-vault-service with one account and N login items.

usage: make_seed.py N OUT.json

The account is bench@example.com (login password "bench-login-pass", vault password
"bench-vault-pass"). Items are spread over three vaults (one personal, two shared); each
record is about 300 bytes of JSON, so a cache of N items is about 0.8 kB per item on disk.
One item is titled "bench-target" (password "bench-target-secret"); the others are
"site-NNNNN". Content is fixed by a seeded generator, so every run gets the same titles.
"""
import json
import random
import string
import sys


def main() -> None:
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    n = int(sys.argv[1])
    out = sys.argv[2]
    rnd = random.Random(20240501)
    email = "bench@example.com"
    vaults = ["個人", "團隊", "基礎設施"]
    words = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
             "india", "juliet", "kilo", "lima", "mike", "november", "oscar", "papa"]
    alphabet = string.ascii_letters + string.digits + "!@#$%^&*"

    def secret(k: int) -> str:
        return "".join(rnd.choice(alphabet) for _ in range(k))

    items = []
    for i in range(n):
        title = "bench-target" if i == n // 2 else f"site-{i:05d}"
        record = {
            "type": "login",
            "title": title,
            "username": f"user{i}@example.com",
            "password": "bench-target-secret" if title == "bench-target" else secret(24),
            "urls": [f"https://{rnd.choice(words)}-{i}.example.com/login"],
            "notes": " ".join(rnd.choice(words) for _ in range(16)),
            "v": 1,
            "created_at": "2024-05-01T08:00:00Z",
            "updated_at": "2024-05-01T08:00:00Z",
        }
        items.append({"vault": vaults[i % len(vaults)], "record": record})

    seed = {
        "users": [{
            "email": email,
            "login_password": "bench-login-pass",
            "vault_password": "bench-vault-pass",
            "iterations": 1000,
            "name": "Bench",
        }],
        "vaults": [
            {"kind": "personal" if i == 0 else "shared", "name": name,
             "members": [{"email": email, "role": "owner"}]}
            for i, name in enumerate(vaults)
        ],
        "items": items,
    }
    with open(out, "w", encoding="utf-8") as f:
        json.dump(seed, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
