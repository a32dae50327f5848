#!/bin/sh
# broken_promise_test.sh CHECK COMPILER CLANG
# The release check on small programs: one built with the release flags passes, by COMPILER
# and with input.o built by CLANG; each variant that breaks one promise is refused with a
# line that names it. Each program is linked, as the installer is, from an object of its
# own (program.o, as CMake builds a program's own sources) and an archive of our code
# (libcorvane_program.a), in a tree of its own with the verbose log of its build (build.log)
# and the linker map its link line names.
set -eu
check="$1"
compiler="$2"
clang="$3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/program.cpp" <<'PROGRAM'
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#if defined(USE_CURL) || defined(USE_NEWER_CURL)
#include <curl/curl.h>
#endif
#ifdef USE_SODIUM
#include <sodium.h>
#endif

int read_header(int fd, std::size_t size);

void keep(const void* address)
{
    std::printf("%p\n", address);
}

int main(int argc, char** argv)
{
#ifdef OWN_COPY
    char buf[16];
    std::strcpy(buf, argv[0]);
    keep(buf);
#endif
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
#ifdef USE_NEWER_CURL
    curl_header* header = nullptr;
    std::printf("%d\n", curl_easy_header(nullptr, "Location", 0, CURLH_HEADER, -1, &header));
#endif
    if (argc > 2)
        return read_header(0, std::strtoul(argv[2], nullptr, 10));
#ifdef USE_SODIUM
    return sodium_init();
#endif
    return argc > 1 ? 1 : 0;
}
PROGRAM

# The second object of the program: functions the stack protector guards, and functions it
# leaves unguarded that the check must let pass.
cat > "$work/input.cpp" <<'INPUT'
#include <cstddef>
#include <string_view>
#include <unistd.h>

void keep(const void* address);

// The variants that take a function's stack protector away name the attribute on the command
// line, not here: a source that opts out is refused for that alone.
#ifndef UNGUARDED_ARRAY
#define UNGUARDED_ARRAY
#endif
#ifndef UNGUARDED_LOCAL
#define UNGUARDED_LOCAL
#endif

// The size comes from the command line: fortified, the read is __read_chk.
UNGUARDED_ARRAY int read_header(int fd, std::size_t size)
{
    char header[32];
    return read(fd, header, size) > 0 ? header[0] : -1;
}

// A local whose address is taken, filled with a value made from the parameter.
UNGUARDED_LOCAL int doubled(int value)
{
    int twice = value * 2;
    keep(&twice);
    return twice;
}

// -fstack-protector-strong guards no parameter, not even one whose address is taken: one
// passed in a register is copied to a slot of the frame, one passed on the stack stays in
// the caller's frame.
int by_address(int value)
{
    keep(&value);
    return value;
}

double by_address(double value)
{
    keep(&value);
    return value;
}

// Returns early: the address is taken in code reached only by a jump past a return.
std::size_t by_address(std::string_view text)
{
    if (text.size() < 3)
        return text.size() * 7;
    keep(&text);
    return text.size();
}

struct Triple {
    long first, second, third;
};

long by_address(Triple triple)
{
    keep(&triple);
    return triple.first;
}

// Writes into its own frame at a computed offset: "mov %esi,-0x48(%rsp,%rdi,4)".
#ifdef INDEXED_WRITE
INDEXED_WRITE int indexed(unsigned i, int v)
{
    volatile int a[16];
    a[i] = v;
    return a[0];
}
#endif
INPUT

compile_flags="-O2 -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security -fPIE"
link_flags="-pie -Wl,-z,relro -Wl,-z,now -static-libstdc++"

# logged TREE FOLDER COMMAND: runs COMMAND in FOLDER and logs it to TREE/build.log as it ran.
logged() {
    echo "cd $2 && $3" >> "$1/build.log"
    (cd "$2" && eval "$3")
}

# build NAME COMPILE_FLAGS PROGRAM_FLAGS INPUT_FLAGS LINK_FLAGS [FIRST_LINE [INPUT_COMPILER]]: the
# program in the tree $work/NAME: each object compiled with COMPILE_FLAGS after the release
# ones (program.o with PROGRAM_FLAGS last, input.o with INPUT_FLAGS last, by INPUT_COMPILER
# if given, and input.cpp beginning with FIRST_LINE), input.o archived, the program linked
# from program.o and the archive with LINK_FLAGS after the release ones and a linker map;
# every line logged as it ran.
build() {
    tree="$work/$1"
    mkdir "$tree"
    printf '%s\n' "${6:-}" | cat - "$work/input.cpp" > "$tree/input.cpp"
    cp "$work/program.cpp" "$tree/program.cpp"
    logged "$tree" "$tree" "$compiler $compile_flags $2 $3 -MD -MF program.o.d -o program.o -c $tree/program.cpp"
    logged "$tree" "$tree" "${7:-$compiler} $compile_flags $2 $4 -MD -MF input.o.d -o input.o -c $tree/input.cpp"
    (cd "$tree" && ar rcs libcorvane_program.a input.o)
    logged "$tree" "$tree" \
        "$compiler $compile_flags $2 $link_flags -Wl,-Map=program.map program.o libcorvane_program.a -o program $5"
}

build release "" "" "" ""
"$check" "$work/release/program" "$work/release" || { echo "the release build was refused"; exit 1; }
build clang-release "" "" "" "" "" "$clang"
if ! "$check" "$work/clang-release/program" "$work/clang-release"; then
    echo "the release build with an object by clang was refused"
    exit 1
fi

# A tree without its build log cannot tell how the program was made, nor can a log whose
# link line wrote no linker map.
mkdir "$work/logless" "$work/mapless"
if "$check" "$work/release/program" "$work/logless" 2> /dev/null; then
    echo "a tree without build.log passed the check"
    exit 1
fi
sed 's/ -Wl,-Map=program.map//' "$work/release/build.log" > "$work/mapless/build.log"
if "$check" "$work/release/program" "$work/mapless" 2> /dev/null; then
    echo "a link without a linker map passed the check"
    exit 1
fi

# A compile line that cannot be run again, its source gone, leaves the check unable to judge.
mkdir "$work/sourceless"
cp "$work/release/build.log" "$work/sourceless"
sed -i "s|$work/release/program.cpp|$work/sourceless/program.cpp|" "$work/sourceless/build.log"
status=0
"$check" "$work/release/program" "$work/sourceless" 2> /dev/null || status=$?
if [ $status -ne 2 ]; then
    echo "a compile line that cannot be run again ended the check with status $status, not 2"
    exit 1
fi

# An object that no line of the log built: the archive holds input.o of another build.
build other "" "" "-O1" ""
mkdir "$work/mismatched"
sed "s|$work/release|$work/mismatched|g" "$work/release/build.log" > "$work/mismatched/build.log"
cp "$work/release/program.cpp" "$work/release/input.cpp" "$work/release/program.o" "$work/release/input.o" \
    "$work/release/program.map" "$work/release/program" "$work/mismatched"
(cd "$work/mismatched" && ar rcs libcorvane_program.a "$work/other/input.o")
if ! "$check" "$work/mismatched/program" "$work/mismatched" | grep -qF \
        "libcorvane_program.a(input.o) was built by no compile line of the build log"; then
    echo "an object that no compile line built was not refused"
    exit 1
fi

# Two members of one name in the archive, as two sources called input.cpp make them: the
# first, which the link takes, built without the hardening.
tree="$work/twins"
mkdir -p "$tree/first" "$tree/second"
cp "$work/program.cpp" "$tree"
cp "$work/input.cpp" "$tree/first"
cp "$work/input.cpp" "$tree/second"
logged "$tree" "$tree" "$compiler $compile_flags -o program.o -c $tree/program.cpp"
logged "$tree" "$tree/first" "$compiler $compile_flags -fno-stack-protector -U_FORTIFY_SOURCE -o input.o -c input.cpp"
logged "$tree" "$tree/second" "$compiler $compile_flags -o input.o -c input.cpp"
logged "$tree" "$tree" "ar qc libcorvane_program.a first/input.o second/input.o"
logged "$tree" "$tree" "$compiler $link_flags -Wl,-Map=program.map program.o libcorvane_program.a -o program"
if ! "$check" "$tree/program" "$tree" | grep -qF \
        "libcorvane_program.a(input.o, member 1) is built without _FORTIFY_SOURCE=2"; then
    echo "the first of two archive members of one name was not judged"
    exit 1
fi

# A library under /usr/local that no line of the log built, seen in a mount namespace of the
# test's own where /usr/local is an empty file system.
tree="$work/local"
mkdir "$tree"
cp "$work/program.cpp" "$work/input.cpp" "$tree"
unshare --mount sh -eu -c '
    mount -t tmpfs corvane-test /usr/local
    mkdir /usr/local/lib
    cd "$2"
    $3 $4 -c input.cpp -o /usr/local/lib/input.o
    ar rcs /usr/local/lib/libcorvane_local.a /usr/local/lib/input.o
    command="$3 $4 $5 -Wl,-Map=program.map program.o /usr/local/lib/libcorvane_local.a -o program"
    echo "$3 $4 -o program.o -c program.cpp" > build.log
    $3 $4 -o program.o -c program.cpp
    echo "$command" >> build.log
    $command
    "$1" "$2/program" "$2" > "$2.out" || true
' sh "$check" "$tree" "$compiler" "$compile_flags" "$link_flags"
if ! grep -qF "libcorvane_local.a(input.o) was built by no compile line of the build log" "$tree.out"; then
    echo "a library under /usr/local was not judged as ours:"
    cat "$tree.out"
    exit 1
fi

# Each variant: NAME|flags for both objects|flags for program.o alone|flags for input.o
# alone|link flags|first line of input.cpp|the line expected|"clang" when CLANG builds
# input.o.
# Four variants are built and checked at a time; each leaves the line expected, the check's
# output and whether it passed.
running=0
while IFS='|' read -r name compile program input link first expected input_compiler; do
    printf '%s\n' "$expected" > "$work/$name.expected"
    (
        build "$name" "$compile" "$program" "$input" "$link" "$first" "${input_compiler:+$clang}"
        verdict=refused
        "$check" "$work/$name/program" "$work/$name" > "$work/$name.out" && verdict=passed
        echo $verdict > "$work/$name.verdict"
    ) &
    running=$((running + 1))
    if [ $running -eq 4 ]; then
        wait
        running=0
    fi
done <<'VARIANTS'
lazy||||-Wl,-z,lazy||symbols are bound lazily
norelro||||-Wl,-z,norelro||no GNU_RELRO segment
unprotected|-fno-stack-protector|||||__stack_chk_fail is not referenced
unprotected-with-libsodium|-fno-stack-protector -DUSE_SODIUM|||-l:libsodium.a||program.o takes addresses on its stack or writes into it at a computed offset without the stack protector, in main
unfortified|-U_FORTIFY_SOURCE|||||program.o is built without _FORTIFY_SOURCE=2: its compiler ends with __USE_FORTIFY_LEVEL 0
unfortified-with-libsodium|-U_FORTIFY_SOURCE -DUSE_SODIUM|||-l:libsodium.a||program.o is built without _FORTIFY_SOURCE=2
fixed-address|-fno-PIE|||-no-pie||not a position-independent executable
shared-libstdcxx||||-shared-libgcc -Wl,-Bdynamic -lstdc++||needs the shared library libstdc++.so.6
new-glibc|-DUSE_ARC4RANDOM|||||needs GLIBC_2.36, newer than GLIBC_2.34
debian-curl|-DUSE_CURL|||-lcurl||needs the libcurl symbol version CURL_OPENSSL_4
newer-curl|-DUSE_NEWER_CURL|||-lcurl||imports curl_easy_header, which libcurl 7.74 lacks
shared-sodium|-DUSE_SODIUM|||-lsodium||needs the shared library libsodium.so.23
program-own-object||-fno-stack-protector -U_FORTIFY_SOURCE -DOWN_COPY||||program.o takes addresses on its stack or writes into it at a computed offset without the stack protector, in main
program-own-object-flags||-fno-stack-protector -U_FORTIFY_SOURCE -DOWN_COPY||||program.o is built without _FORTIFY_SOURCE=2
unfortified-object|||-U_FORTIFY_SOURCE|||libcorvane_program.a(input.o) is built without _FORTIFY_SOURCE=2
unfortified-spaced|||-U _FORTIFY_SOURCE|||libcorvane_program.a(input.o) is built without _FORTIFY_SOURCE=2
fortify-zero-spaced|||-D _FORTIFY_SOURCE=0 -w|||libcorvane_program.a(input.o) is built without _FORTIFY_SOURCE=2
fortify-level-1|||-D_FORTIFY_SOURCE=1 -w|||libcorvane_program.a(input.o) is built without _FORTIFY_SOURCE=2: its compiler ends with __USE_FORTIFY_LEVEL 1
fortify-zero-in-source|||-w||#define _FORTIFY_SOURCE 0|libcorvane_program.a(input.o) is built without _FORTIFY_SOURCE=2
unoptimised-object|||-O0|||libcorvane_program.a(input.o) is built unoptimised
debug-optimised-object|||-Og|||libcorvane_program.a(input.o) is built below -O2
unfortified-by-clang|||-U_FORTIFY_SOURCE|||libcorvane_program.a(input.o) is built without _FORTIFY_SOURCE=2|clang
debug-optimised-by-clang|||-Og|||libcorvane_program.a(input.o) is built below -O2: clang compiles it at -Og|clang
plain-stack-protector|||-fstack-protector|||libcorvane_program.a(input.o) is built without -fstack-protector-strong
protector-undone|||-fno-stack-protector|||libcorvane_program.a(input.o) is built without -fstack-protector-strong
unguarded-array|||'-DUNGUARDED_ARRAY=__attribute__((no_stack_protector))'|||libcorvane_program.a(input.o) takes addresses on its stack or writes into it at a computed offset without the stack protector, in read_header(int, unsigned long)
unguarded-local|||'-DUNGUARDED_LOCAL=__attribute__((no_stack_protector))'|||libcorvane_program.a(input.o) takes addresses on its stack or writes into it at a computed offset without the stack protector, in doubled(int)
indexed-write|||'-DINDEXED_WRITE=__attribute__((no_stack_protector))'|||libcorvane_program.a(input.o) takes addresses on its stack or writes into it at a computed offset without the stack protector, in indexed(unsigned int, int)
link-time-optimised|-flto|||-flto||program.o carries LTO bytecode
opt-out-attribute|||||__attribute__((no_stack_protector)) void nothing() {}|input.cpp:1: opts out of the hardening with the no_stack_protector attribute
opt-out-optimize-attribute|||||[[gnu::optimize("O0")]] void nothing() {}|input.cpp:1: opts out of the hardening with an optimize(...) attribute
opt-out-pragma|||||#pragma GCC optimize ("O0")|input.cpp:1: opts out of the hardening with #pragma GCC optimize
opt-out-spaced-pragma|||||_Pragma( "GCC optimize(\"O0\")")|input.cpp:1: opts out of the hardening with #pragma GCC optimize
opt-out-pragma-by-clang|||||#pragma clang optimize off|input.cpp:1: opts out of the hardening with #pragma GCC optimize|clang
opt-out-fortify|||||#undef _FORTIFY_SOURCE|libcorvane_program.a(input.o) is built without _FORTIFY_SOURCE=2
VARIANTS
wait
status=0
for expected_file in "$work"/*.expected; do
    name=$(basename "$expected_file" .expected)
    expected=$(cat "$expected_file")
    if [ ! -f "$work/$name.verdict" ]; then
        echo "$name: could not be built"
        status=1
    elif [ "$(cat "$work/$name.verdict")" = passed ]; then
        echo "$name: passed the check"
        status=1
    elif ! grep -qF -- "$expected" "$work/$name.out"; then
        echo "$name: refused without \"$expected\":"
        cat "$work/$name.out"
        status=1
    fi
done
exit $status
