#!/usr/bin/env python3
"""Writes account_chain.json: a cache (account record, one vault, one item) made with the
`cryptography` package (Debian python3-cryptography) from the key hierarchy alone, not with
the client's code. The client must open it from the vault password down to the item.

Every label is written out here by value. Keys, nonces and the ephemeral key are fixed, so
running the script again writes the same file:  python3 tests/vectors/make_account_chain.py
"""
import base64
import hashlib
import json
import os
import unicodedata

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

KEK_LABEL = b"songguo-vault1/kek"
USER_KEY_LABEL = b"songguo-vault1/user-key"
PRIVATE_KEY_LABEL = b"songguo-vault1/private-key"
WRAP_LABEL = b"songguo-vault1/wrap"
VAULT_KEY_PREFIX = b"songguo-vault1/vault-key:"
VAULT_NAME_PREFIX = b"songguo-vault1/vault-name:"
ITEM_PREFIX = b"songguo-vault1/item:"

PASSWORD = "ｖａｕｌｔ　pass 電池"  # full-width letters: NFKC makes them plain
SALT = bytes(range(16))
ITERATIONS = 10000
USER_ID = "0e2c5b1a-7d3f-4c61-9a8e-3b2d1f0c9e71"
VAULT_ID = "5f0c3a9e-1b2d-4e6f-8a7b-9c0d1e2f3a4b"
ITEM_ID = "9a8b7c6d-5e4f-4a3b-2c1d-0e9f8a7b6c5d"
TITLE = "向量：帳號鏈 Vector"
VAULT_NAME = "向量保險箱"


def b64(b):
    return base64.b64encode(b).decode()


def hkdf(secret, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(secret)


def seal(key, plaintext, label, nonce):
    return b64(b"\x01" + nonce + AESGCM(key).encrypt(nonce, plaintext, label))


def main():
    master = hashlib.pbkdf2_hmac("sha256", unicodedata.normalize("NFKC", PASSWORD).encode(), SALT,
                                 ITERATIONS, 32)
    kek = hkdf(master, None, KEK_LABEL)
    user_key = bytes(range(0x40, 0x60))
    account_key = ec.derive_private_key(0x1F2E3D4C5B6A79880123456789ABCDEF0F1E2D3C4B5A69788796A5B4C3D2E1F0,
                                        ec.SECP256R1())
    pkcs8 = account_key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption())
    spki = account_key.public_key().public_bytes(serialization.Encoding.DER,
                                                 serialization.PublicFormat.SubjectPublicKeyInfo)

    vault_key = bytes(range(0x80, 0xA0))
    eph = ec.derive_private_key(0x0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF,
                                ec.SECP256R1())
    eph_der = eph.public_key().public_bytes(serialization.Encoding.DER,
                                            serialization.PublicFormat.SubjectPublicKeyInfo)
    assert len(eph_der) == 91
    wrapping = hkdf(eph.exchange(ec.ECDH(), account_key.public_key()), eph_der, WRAP_LABEL)
    wrap_nonce = bytes([7] * 12)
    wrapped = b64(b"\x02" + eph_der + wrap_nonce +
                  AESGCM(wrapping).encrypt(wrap_nonce, vault_key, VAULT_KEY_PREFIX + VAULT_ID.encode()))

    record = json.dumps({"type": "login", "title": TITLE, "username": "vector-user"},
                        ensure_ascii=False, separators=(",", ":")).encode()
    cache = {
        "user_id": USER_ID,
        "cursor": 1,
        "account": {
            "set_up": True,
            "kdf": {"name": "pbkdf2-sha256", "iterations": ITERATIONS, "salt": b64(SALT)},
            "enc_user_key": seal(kek, user_key, USER_KEY_LABEL, bytes([1] * 12)),
            "public_key": b64(spki),
            "enc_private_key": seal(user_key, pkcs8, PRIVATE_KEY_LABEL, bytes([2] * 12)),
        },
        "vaults": [{
            "id": VAULT_ID,
            "kind": "personal",
            "enc_name": seal(vault_key, VAULT_NAME.encode(), VAULT_NAME_PREFIX + VAULT_ID.encode(),
                             bytes([3] * 12)),
            "wrapped_key": wrapped,
            "role": "owner",
            "key_version": 1,
        }],
        "items": {
            ITEM_ID: {
                "id": ITEM_ID,
                "vault_id": VAULT_ID,
                "data": seal(vault_key, record, ITEM_PREFIX + f"{VAULT_ID}:{ITEM_ID}".encode(),
                             bytes([4] * 12)),
                "revision": 1,
                "key_version": 1,
                "updated_at": "2024-01-01T00:00:00Z",
            }
        },
        "synced_at": "2024-01-01T00:00:00Z",
    }
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "account_chain.json")
    with open(out, "w", encoding="utf-8") as f:
        json.dump(cache, f, ensure_ascii=False, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
