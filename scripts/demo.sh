#!/usr/bin/env bash
# Installs the dependencies, builds, and runs a demonstration server in the
# foreground on port 2121. Everything it writes stays in demo/ inside the
# checkout (ignored by git); it needs no root. Ctrl-C stops it cleanly.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

scripts/deps.sh

cmake --preset default >/dev/null
cmake --build --preset default --target dockhand brindlex-reg -j "$(nproc 2>/dev/null || echo 2)"

demo="$top/demo"
export BRINDLEX_ROOT="$demo/machine"
mkdir -p "$BRINDLEX_ROOT" "$demo/ftp/pub" "$demo/ftp/incoming" "$demo/work" "$demo/log"

# A small sample folder.
[ -f "$demo/ftp/README.txt" ] || printf 'Welcome to the Brindlex demonstration server.\r\n' > "$demo/ftp/README.txt"
[ -f "$demo/ftp/pub/numbers.txt" ] || seq 1 1000 > "$demo/ftp/pub/numbers.txt"
[ -f "$demo/ftp/pub/random.bin" ] || head -c 1048576 /dev/urandom > "$demo/ftp/pub/random.bin"
[ -f "$demo/work/welcome.txt" ] || printf 'Brindlex demonstration server.\r\nAnonymous users may read; user demo may also write.\r\n' > "$demo/work/welcome.txt"

reg="$top/build/bin/brindlex-reg"
"$reg" set System Port --dword 2121
"$reg" set System Enable --dword 1
# The protocol extensions modern clients expect (FEAT, SIZE, MLSD, EPSV, ...).
"$reg" set System Extensions --dword 1
# The recommended time limits.
"$reg" set System LoginTimeout --dword 60
"$reg" set System IdleTimeout --dword 900
"$reg" set System DataTimeout --dword 300
"$reg" set Path Work --string "$demo/work"
"$reg" set Log Logging --dword 1
"$reg" set Log Path --string "$demo/log"
# Activity records only, as on a real server: the trace levels log every byte.
for t in TRACE0 TRACE1 TRACE2 TRACE3 TRACE4 TRACE5; do "$reg" set Log "$t" --dword 0; done

# Anonymous: read-only on the sample folder.
"$reg" set 'Users\anonymous' Root --string "$demo/ftp"
"$reg" set 'Users\anonymous' Home --string "$demo/ftp"
"$reg" set 'Users\anonymous' Anonymous --dword 1
"$reg" set 'Users\anonymous' List --dword 1
"$reg" set 'Users\anonymous' Get --dword 1
"$reg" set 'Users\anonymous' Put --dword 0

# demo / demo: may upload, create and delete.
"$reg" set 'Users\demo' Root --string "$demo/ftp"
"$reg" set 'Users\demo' Home --string "$demo/ftp"
for perm in List Get Put Create DeleteDir DeleteFile; do
  "$reg" set 'Users\demo' "$perm" --dword 1
done
echo demo | "$reg" passwd demo

cat <<MSG
Brindlex demonstration server on port 2121 (Ctrl-C stops it).
  curl ftp://anonymous@127.0.0.1:2121/
  curl -O ftp://anonymous@127.0.0.1:2121/pub/numbers.txt
  curl -T somefile ftp://demo:demo@127.0.0.1:2121/incoming/
  lftp -u demo,demo -p 2121 127.0.0.1
  python3 -c "import ftplib; f=ftplib.FTP(); f.connect('127.0.0.1',2121); f.login(); print(f.nlst())"
Log files: $demo/log
MSG

exec "$top/build/bin/dockhand"
