#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz harnesses into fuzz/corpus/<harness>/.

The sealed strings and wrapped keys are made here with the `cryptography` package (Debian
python3-cryptography), not with the client's own code, so the envelope harness starts from
inputs that open. Everything is fixed (keys, nonces, the ephemeral key), so running the script
again writes the same files.
"""
import base64
import os
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

# The envelope harness's fixed recipient (PKCS#8 DER) and sealing key.
RECIPIENT = bytes.fromhex(
    "308187020100301306072a8648ce3d020106082a8648ce3d030107046d306b02010104201234567890abcdef"
    "1234567890abcdef1234567890abcdef1234567890abcdefa14403420004471c3e758c4904285bba7e53118ed0"
    "f524adeb0757d25bd2f8e7b0d76dfa714cdd520f7aca8a8b917acc37f51de8f0c9bbe3ad858382e702dc25a12d"
    "09f7a858")
SEAL_KEY = b"\x5a" * 32
ITEM_LABEL = b"songguo-vault1/item:v:i"
WRAP_LABEL = b"songguo-vault1/wrap"
VAULT_KEY_PREFIX = b"songguo-vault1/vault-key:"


def seal(key, plaintext, label, nonce):
    return base64.b64encode(b"\x01" + nonce + AESGCM(key).encrypt(nonce, plaintext, label))


def wrap(recipient_pub, vault_key, vault_id, eph_scalar, nonce):
    eph = ec.derive_private_key(eph_scalar, ec.SECP256R1())
    eph_der = eph.public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    assert len(eph_der) == 91
    shared = eph.exchange(ec.ECDH(), recipient_pub)
    kw = HKDF(algorithm=hashes.SHA256(), length=32, salt=eph_der, info=WRAP_LABEL).derive(shared)
    ct = AESGCM(kw).encrypt(nonce, vault_key, VAULT_KEY_PREFIX + vault_id)
    return base64.b64encode(b"\x02" + eph_der + nonce + ct)


def write(harness, name, data):
    d = os.path.join(ROOT, harness)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def envelope():
    recipient = serialization.load_der_private_key(RECIPIENT, None).public_key()
    n = bytes(range(12))
    write("envelope_fuzz", "sealed-empty", seal(SEAL_KEY, b"", ITEM_LABEL, n))
    write("envelope_fuzz", "sealed-text", seal(SEAL_KEY, b'{"type":"login","title":"x"}', ITEM_LABEL, n))
    write("envelope_fuzz", "sealed-wrong-label", seal(SEAL_KEY, b"abc", b"songguo-vault1/item:v:j", n))
    # Unwrap: the first byte picks where the vault ID starts in the rest of the input.
    for name, vid in (("wrapped-v1", b"v1"), ("wrapped-long-id", b"0f8fad5b-d9cb-469f-a165-70867728950e")):
        w = wrap(recipient, bytes(range(32)), vid, 0x42, bytes(12))
        total = len(w) + len(vid)
        first = next(b for b in range(256) if b * total // 255 == len(w))
        write("envelope_fuzz", name, bytes([first]) + w + vid)
    write("envelope_fuzz", "short", b"AQ==")


def json_seeds():
    seeds = {
        "object": '{"a":1,"b":[true,false,null],"c":{"d":"e\\u00e9\\ud83d\\ude00"},"f":-0.5e3}',
        "array": '[0,1,-1,9007199254740993,1.5,"x",[],{}]',
        "strings": '["<>&","\\"\\\\\\/\\b\\f\\n\\r\\t","松果匣"]',
        "time": '{"t":"2024-02-29T23:59:59.123456789+08:00","u":"2024-01-01T00:00:00Z"}',
        "deep": "[" * 64 + "]" * 64,
        "bad": '{"a":',
    }
    for k, v in seeds.items():
        write("json_fuzz", k, v)


def otp():
    seeds = {
        "totp": "otpauth://totp/ACME:alice@example.com?secret=JBSWY3DPEHPK3PXP&issuer=ACME&algorithm=SHA256&digits=8&period=60",
        "hotp": "otpauth://hotp/bob?secret=JBSWY3DPEHPK3PXP&counter=7",
        "steam": "otpauth://totp/Steam:carol?secret=JBSWY3DPEHPK3PXP&issuer=Steam&encoder=steam",
        "bare": "JBSW Y3DP EHPK 3PXP",
        "bad-alg": "otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&algorithm=MD5",
    }
    for k, v in seeds.items():
        write("otp_fuzz", k, v)


def records():
    item = ('{"id":"i1","vault_id":"v1","data":"AQAAAAAAAAAAAAAAAJ7Yq1Qv0wDGpDVCaTYi0A==","revision":3,'
            '"key_version":1,"deleted":false,"updated_at":"2024-01-01T00:00:00.5Z"}')
    vault = ('{"id":"v1","kind":"personal","enc_name":"n","wrapped_key":"k","role":"owner","key_version":1,'
             '"members":[{"id":"u","name":"A","email":"a@example.com","role":"owner","public_key":"p"}],'
             '"item_count":1}')
    account = ('{"set_up":true,"kdf":{"name":"pbkdf2-sha256","iterations":600000,"salt":"c2FsdA=="},'
               '"enc_user_key":"x","rc_enc_user_key":"","public_key":"y","enc_private_key":"z"}')
    seeds = {
        "cache": '{"user_id":"u","cursor":42,"account":' + account + ',"vaults":[' + vault +
                 '],"items":{"i1":' + item + '},"synced_at":"2024-01-01T00:00:00Z"}',
        "sync": '{"cursor":43,"vaults":[' + vault + '],"items":[' + item + ']}',
        "account": account,
        "item": '{"type":"ssh","title":"web","host":"example.com","user":"root","port":"22"}',
        "ref": "ks://Personal/GitHub/password",
    }
    for k, v in seeds.items():
        write("records_fuzz", k, v)


def inject():
    seeds = {
        "template": "a{{ks://v/i/f}}b{{ ks://v/i/g }}c{{ks://v/i f }}{{ks://}}{{{ks://x}}}",
        "nested": "{{ks://{{ks://{{ks://a}}",
        "envfile": "# c\nexport  DB = \"p w\" \nFOO='x'\nREF=ks://v/i/f\n\nBAD LINE\n",
        "envfile-ok": "A=1\r\nB= ks://v/i/f \n",
    }
    for k, v in seeds.items():
        write("inject_fuzz", k, v)


def session():
    key = bytes(range(32))
    value = base64.urlsafe_b64encode(key).rstrip(b"=")
    sealed = seal(key, bytes(range(0x40, 0x60)), b"songguo-vault1/cli-session-token", bytes([9] * 12))
    write("session_fuzz", "valid", value + b"\n" + sealed)
    write("session_fuzz", "wrong-label", value + b"\n" + seal(key, b"k", b"songguo-vault1/other", bytes(12)))
    write("session_fuzz", "short-value", b"AAEC\n")


def pkey():
    """Keys for the key parsers: the first byte picks the parser (0 public, 1 private)."""
    key = serialization.load_der_private_key(RECIPIENT, None)
    spki = key.public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    pkcs8 = key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                              serialization.NoEncryption())
    sec1 = key.private_bytes(serialization.Encoding.DER,
                             serialization.PrivateFormat.TraditionalOpenSSL,
                             serialization.NoEncryption())
    write("pkey_fuzz", "public", b"\x00" + spki)
    write("pkey_fuzz", "private", b"\x01" + pkcs8)
    # The same layouts with a point off the curve (last byte of y changed).
    write("pkey_fuzz", "public-off-curve", b"\x00" + spki[:-1] + bytes([spki[-1] ^ 1]))
    write("pkey_fuzz", "private-off-curve", b"\x01" + pkcs8[:-1] + bytes([pkcs8[-1] ^ 1]))
    # A scalar of zero, and the SEC1 form that the private parser refuses.
    zero = bytearray(pkcs8)
    zero[36:68] = bytes(32)
    write("pkey_fuzz", "private-zero-scalar", b"\x01" + bytes(zero))
    write("pkey_fuzz", "private-sec1", b"\x01" + sec1)
    # A P-384 key in both forms: well-formed, but not an agreement key of this system.
    other = ec.derive_private_key(7, ec.SECP384R1())
    write("pkey_fuzz", "public-p384", b"\x00" + other.public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo))
    write("pkey_fuzz", "private-p384", b"\x01" + other.private_bytes(
        serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption()))


if __name__ == "__main__":
    pkey()
    inject()
    session()
    envelope()
    json_seeds()
    otp()
    records()
    sys.exit(0)
