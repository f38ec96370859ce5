#!/usr/bin/env sh
# tools/profiled-functions.awk over a small callgrind profile: the program's functions come out by name, however
# callgrind abbreviated them or left their object unknown, and nothing of another object does.
set -eu
awk_file=$1
expected='_ZN3Pet4stepEi
_ZN3Pet4tickEv
_ZN3Pet5paintEv
_ZN5Clock3nowEv
main'
actual=$(awk -v binary=/opt/q/quillmere -f "$awk_file" <<'PROFILE' | sort -u
# callgrind format
version: 1
positions: line
events: Ir

ob=(1) /usr/lib/libQt6Core.so.6
fl=(1) ???
fn=(1) _ZN7QObject5eventEP6QEvent
0 5
cob=(2) /opt/q/quillmere
cfi=(2) src/pet.cpp
cfn=(2) _ZN3Pet5paintEv
calls=1 0
0 9
cob=(3) /opt/q/quillmere-extra
cfn=(3) _ZN5Extra3runEv
calls=1 0
0 2

ob=(2)
fl=(2)
fn=(2)
0 9
fn=(4) _ZN3Pet4stepEi'2
0 3
fn=(5) 0x0000000000001234
0 1
fn=(6) (below main)
0 1
fn=(7) main
0 1
fn=(8) _ZN5Clock3nowEv
0 1

ob=(3)
fn=(3)
0 2
ob=(4) ???
fn=(9) _ZN3Pet4tickEv
0 4
ob=(1)
fn=(1)
0 1
PROFILE
)
if [ "$actual" != "$expected" ]; then
    printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual" >&2
    exit 1
fi
