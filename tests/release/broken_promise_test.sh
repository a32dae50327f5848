#!/bin/sh
# broken_promise_test.sh CHECK COMPILER
# The release check on small programs: one built with the release flags passes; each variant
# that breaks one promise is refused with a line that names it.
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
    std::snprintf(name, sizeof name, "%s", argv[0]);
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

release_flags="-O2 -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection -fcf-protection -fPIE -pie
  -Wl,-z,relro,-z,now -static-libstdc++"

# build NAME FLAGS…: the program built with FLAGS after the release flags.
build() {
    name=$1
    shift
    # shellcheck disable=SC2086
    "$compiler" $release_flags "$work/program.cpp" -o "$work/$name" "$@"
}

build release
"$check" "$work/release" || { echo "the release build was refused"; exit 1; }

status=0
while IFS='|' read -r name flags expected; do
    # shellcheck disable=SC2086
    build "$name" $flags
    if "$check" "$work/$name" > "$work/$name.out"; then
        echo "$name: passed the check"
        status=1
    elif ! grep -q -- "$expected" "$work/$name.out"; then
        echo "$name: refused without \"$expected\":"
        cat "$work/$name.out"
        status=1
    fi
done <<'VARIANTS'
lazy|-Wl,-z,lazy|symbols are bound lazily
norelro|-Wl,-z,norelro|no GNU_RELRO segment
unprotected|-fno-stack-protector|__stack_chk_fail is not referenced
fixed-address|-fno-PIE -no-pie|not a position-independent executable
shared-libstdcxx|-shared-libgcc -Wl,-Bdynamic -lstdc++|needs the shared library libstdc++.so.6
new-glibc|-DUSE_ARC4RANDOM|needs GLIBC_2.36, newer than GLIBC_2.34
debian-curl|-DUSE_CURL -lcurl|needs the libcurl symbol version CURL_OPENSSL_4
shared-sodium|-DUSE_SODIUM -lsodium|needs the shared library libsodium.so.23
VARIANTS
exit $status
