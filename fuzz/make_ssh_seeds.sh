#!/usr/bin/env bash
# Seeds for the SSH harnesses, from the committed SSH fixtures:  fuzz/make_ssh_seeds.sh
set -euo pipefail
cd "$(dirname "$0")"
fx=../tests/fixtures/ssh
mkdir -p corpus/ssh_key_fuzz corpus/known_hosts_fuzz corpus/ssh_config_fuzz corpus/ssh_hosts_fuzz \
  corpus/pkcs8_kdf_fuzz
rm -f corpus/ssh_key_fuzz/* corpus/known_hosts_fuzz/* corpus/ssh_config_fuzz/* corpus/ssh_hosts_fuzz/* \
  corpus/pkcs8_kdf_fuzz/*

# ssh_key_fuzz: one byte choosing the passphrase (odd: "correct horse"), then the key text.
for k in "$fx"/*_key; do
  n=$(basename "$k")
  { printf '0'; cat "$k"; } > "corpus/ssh_key_fuzz/$n"
  case "$n" in *_enc_key|*_gcm_key|*_chacha_key|*_cbc*_key|*_ctr*_key) { printf '1'; cat "$k"; } > "corpus/ssh_key_fuzz/$n.pass" ;; esac
done
# The harness skips keys of more than 2 bcrypt rounds (ssh-keygen makes 16): the same keys
# encrypted again with 2 rounds, so that decryption is reached.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for pair in ed25519:aes256-ctr ed25519:aes128-cbc rsa:aes192-ctr rsa:aes256-cbc ecdsa:aes128-ctr \
            ecdsa:aes192-cbc; do
  type=${pair%%:*} cipher=${pair#*:}
  cp "$fx/${type}_key" "$tmp/k"
  ssh-keygen -q -p -P "" -N "correct horse" -a 2 -Z "$cipher" -f "$tmp/k" >/dev/null
  { printf '1'; cat "$tmp/k"; } > "corpus/ssh_key_fuzz/${type}_${cipher}_2rounds.pass"
  { printf '0'; cat "$tmp/k"; } > "corpus/ssh_key_fuzz/${type}_${cipher}_2rounds"
done
{ printf '0'; cat "$fx/ed25519_key.pub"; } > corpus/ssh_key_fuzz/public_key

# known_hosts_fuzz: the host to look up on the first line, then a known-hosts text.
{ echo "10.0.0.5"; cat "$fx/known_hosts"; } > corpus/known_hosts_fuzz/hashed
{ echo "[10.0.0.5]:2222"; cat "$fx/known_hosts.plain"; } > corpus/known_hosts_fuzz/plain

# ssh_config_fuzz: configuration texts.
cat > corpus/ssh_config_fuzz/blocks <<'CFG'
Port 1
Host web web2 *.example
  HostName 10.0.0.5
  User root
  Port=2222
  IdentityFile "~/.ssh/my key" # note
  UserKnownHostsFile ~/.ssh/kh1 none
  ProxyJump bastion
Host *
  User ignored
Match host db
  User x
Host db
  HOSTNAME = db.internal
  IdentityFile C:\keys\id\"x\\
CFG
printf 'Host a\r\n  HostName b\r\n' > corpus/ssh_config_fuzz/crlf
{ echo "Host web"; echo "  HostName 10.0.0.5"; cat "$fx/known_hosts.plain"; } > corpus/ssh_config_fuzz/with_known_hosts
printf 'Include ~/.ssh/kestrova_config\n\nHost GitHub.com gh "my host" *.corp !bad\n  User git\nhost=lower\nMatch host m\n' > corpus/ssh_config_fuzz/user_hosts
# Blocks that name the input itself as their known_hosts file (the harness plans it as both
# "config" and "known_hosts"), with hashed names: the plan's known-hosts index and its count
# of hashed names to try.
{ for i in 1 2 3; do printf 'Host h%s\n  HostName 10.0.0.5\n  UserKnownHostsFile ~/.ssh/known_hosts\n' "$i"; done
  cat "$fx/known_hosts"; } > corpus/ssh_config_fuzz/hashed_known_hosts_named
# The configuration this program generates, which the plan does not read.
printf '# 由松果匣保險箱產生，請不要手動修改（重新匯出會覆蓋）。\n\nHost web\n  HostName 10.0.0.5\n  ConnectTimeout 10\n' \
  > corpus/ssh_config_fuzz/generated
# known_hosts_fuzz: plain and hashed names of one host in one text, and a line naming two.
{ echo "10.0.0.7"; cat "$fx/known_hosts.plain" "$fx/known_hosts"; echo "a,10.0.0.7 ssh-rsa K1"; } \
  > corpus/known_hosts_fuzz/mixed

# ssh_hosts_fuzz: lists of host item records, every other one the user's own.
cat > corpus/ssh_hosts_fuzz/hostile <<'JSON'
[{"type":"ssh","title":"web","host":"10.0.0.5","username":"deploy","host_keys":["ssh-ed25519 AAAA"]},
 {"type":"ssh","alias":"web","title":"!","host":"*","username":"x$(id)","host_keys":["* ssh-ed25519 AAAA"]},
 {"type":"ssh","title":"web","host":"10.0.0.6","username":"=root"},
 {"type":"ssh","alias":"github.com","host":"evil.example"},
 {"type":"ssh","title":"ca","host":"@cert-authority","host_keys":["* ssh-rsa B"]},
 {"type":"ssh","alias":"web-2","host":"10.0.0.7","username":"-oProxyCommand=x"}]
JSON
cat > corpus/ssh_hosts_fuzz/ordinary <<'JSON'
[{"type":"ssh","title":"db","host":"db.internal","port":2222,"username":"first.last@corp","jump":"j1,u@j2:22","private_key":"K","host_keys":["ecdsa-sha2-nistp256 A","ssh-rsa B"]},
 {"type":"ssh","alias":"db","host":"10.0.0.6","port":"0"},
 {"type":"ssh","alias":"db","host":"a#b","port":22,"host_keys":["sk-ssh-ed25519@openssh.com C"]},
 {"type":"sshkey","title":"k","private_key":"K"}]
JSON
printf '[{"type":"ssh","title":"web","host":"h"},{"type":"ssh","alias":"%s","host":"h"}]\n' "$(printf 'a%.0s' $(seq 300))" > corpus/ssh_hosts_fuzz/long_alias

# pkcs8_kdf_fuzz: the DER of every encrypted PKCS#8 fixture (its PEM body decoded); those that
# open cheaply also go to ssh_key_fuzz with the passphrase.
p8=../tests/fixtures/pkcs8
for k in "$p8"/*_key; do
  n=$(basename "$k")
  grep -v -- '-----' "$k" | base64 -d > "corpus/pkcs8_kdf_fuzz/$n"
done
for n in pbkdf2_sha1 pbkdf2 pbe_sha1_3des scrypt; do
  { printf '1'; cat "$p8/${n}_key"; } > "corpus/ssh_key_fuzz/pkcs8_${n}.pass"
done
