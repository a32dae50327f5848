#!/bin/sh
# broken_promise_test.sh CHECK COMPILER
# The release check on small programs: one built with the release flags passes; each variant
# that breaks one promise is refused with a line that names it. Each program is linked, as
# the installer is, from an archive of our code (libcorvane_program.a) in a tree of its own,
# the tree the check reads our objects from.
set -eu
check="$1"
compiler="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/program.cpp" <<'PROGRAM'
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#ifdef USE_CURL
#include <curl/curl.h>
#endif
#ifdef USE_SODIUM
#include <sodium.h>
#endif

int main(int argc, char** argv)
{
    char name[64];
    // A format the compiler cannot bound keeps the call fortified: __snprintf_chk.
    std::snprintf(name, sizeof name, "%s %d", argv[0], argc);
    const auto copy = std::make_unique<char[]>(sizeof name);
    std::memcpy(copy.get(), name, sizeof name);
    std::puts(copy.get());
#ifdef USE_ARC4RANDOM
    std::printf("%u\n", ::arc4random());
#endif
#ifdef USE_CURL
    std::puts(curl_version());
#endif
#ifdef USE_SODIUM
    return sodium_init();
#endif
    return argc > 1 ? 1 : 0;
}
PROGRAM

compile_flags="-O2 -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection -fPIE"
link_flags="-pie -Wl,-z,relro,-z,now -static-libstdc++"

# build NAME COMPILE_FLAGS LINK_FLAGS: the program in the tree $work/NAME, its object
# compiled with COMPILE_FLAGS after the release ones and archived, the program linked from
# the archive with LINK_FLAGS after the release ones.
build() {
    mkdir "$work/$1"
    # shellcheck disable=SC2086
    "$compiler" $compile_flags $2 -c "$work/program.cpp" -o "$work/$1/program.o"
    ar rcs "$work/$1/libcorvane_program.a" "$work/$1/program.o"
    # shellcheck disable=SC2086
    "$compiler" $compile_flags $2 $link_flags "$work/$1/libcorvane_program.a" -o "$work/$1/program" $3
}

build release "" ""
"$check" "$work/release/program" "$work/release" || { echo "the release build was refused"; exit 1; }

# A tree without our archives cannot vouch for our code.
mkdir "$work/empty"
if "$check" "$work/release/program" "$work/empty" 2> /dev/null; then
    echo "a tree without libcorvane_*.a archives passed the check"
    exit 1
fi

status=0
while IFS='|' read -r name compile link expected; do
    build "$name" "$compile" "$link"
    if "$check" "$work/$name/program" "$work/$name" > "$work/$name.out"; then
        echo "$name: passed the check"
        status=1
    elif ! grep -qF -- "$expected" "$work/$name.out"; then
        echo "$name: refused without \"$expected\":"
        cat "$work/$name.out"
        status=1
    fi
done <<'VARIANTS'
lazy||-Wl,-z,lazy|symbols are bound lazily
norelro||-Wl,-z,norelro|no GNU_RELRO segment
unprotected|-fno-stack-protector||__stack_chk_fail is not referenced
unprotected-with-libsodium|-fno-stack-protector -DUSE_SODIUM|-l:libsodium.a|libcorvane_program.a(program.o) takes addresses on its stack without the stack protector
unfortified|-U_FORTIFY_SOURCE||no fortified C library function (__*_chk) of our code is imported
unfortified-with-libsodium|-U_FORTIFY_SOURCE -DUSE_SODIUM|-l:libsodium.a|no fortified C library function (__*_chk) of our code is imported
fixed-address|-fno-PIE|-no-pie|not a position-independent executable
shared-libstdcxx||-shared-libgcc -Wl,-Bdynamic -lstdc++|needs the shared library libstdc++.so.6
new-glibc|-DUSE_ARC4RANDOM||needs GLIBC_2.36, newer than GLIBC_2.34
debian-curl|-DUSE_CURL|-lcurl|needs the libcurl symbol version CURL_OPENSSL_4
shared-sodium|-DUSE_SODIUM|-lsodium|needs the shared library libsodium.so.23
VARIANTS
exit $status
