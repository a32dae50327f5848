#!/bin/sh
# broken_promise_test.sh CHECK COMPILER
# The release check on small programs: one built with the release flags passes; each variant
# that breaks one promise is refused with a line that names it. Each program is linked, as
# the installer is, from an archive of our code (libcorvane_program.a) in a tree of its own,
# the tree the check reads our objects and their compile commands from.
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

int read_header(int fd, std::size_t size);

void keep(const void* address)
{
    std::printf("%p\n", address);
}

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

// The size comes from the command line: fortified, the read is __read_chk.
#ifdef UNGUARDED_ARRAY
__attribute__((no_stack_protector))
#endif
int read_header(int fd, std::size_t size)
{
    char header[32];
    return read(fd, header, size) > 0 ? header[0] : -1;
}

// A local whose address is taken, filled with a value made from the parameter.
#ifdef UNGUARDED_LOCAL
__attribute__((no_stack_protector))
#endif
int doubled(int value)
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
INPUT

compile_flags="-O2 -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection -fPIE -frecord-gcc-switches"
link_flags="-pie -Wl,-z,relro,-z,now -static-libstdc++"

# build NAME COMPILE_FLAGS INPUT_FLAGS LINK_FLAGS: the program in the tree $work/NAME, its
# objects compiled with COMPILE_FLAGS after the release ones (and input.o with INPUT_FLAGS
# last), their commands kept in compile_commands.json as CMake keeps them, the objects
# archived, and the program linked from the archive with LINK_FLAGS after the release ones.
build() {
    tree="$work/$1"
    mkdir "$tree"
    commands=""
    for source in program input; do
        flags="$compile_flags $2"
        [ $source = program ] || flags="$flags $3"
        command="$compiler $flags -c $work/$source.cpp -o $tree/$source.o"
        $command
        commands="${commands:+$commands,}{\"directory\": \"$tree\", \"command\": \"$command\", \"file\": \"$work/$source.cpp\"}"
    done
    echo "[$commands]" > "$tree/compile_commands.json"
    ar rcs "$tree/libcorvane_program.a" "$tree/program.o" "$tree/input.o"
    # shellcheck disable=SC2086
    "$compiler" $compile_flags $2 $link_flags "$tree/libcorvane_program.a" -o "$tree/program" $4
}

build release "" "" ""
"$check" "$work/release/program" "$work/release" || { echo "the release build was refused"; exit 1; }

# A tree without our archives cannot vouch for our code.
mkdir "$work/empty"
if "$check" "$work/release/program" "$work/empty" 2> /dev/null; then
    echo "a tree without libcorvane_*.a archives passed the check"
    exit 1
fi

# Nor can a tree without the compile commands of our objects, nor one whose archive holds an
# object that none of its commands built (input.o of another build).
mkdir "$work/commandless" "$work/mismatched"
cp "$work/release/libcorvane_program.a" "$work/commandless"
if "$check" "$work/release/program" "$work/commandless" 2> /dev/null; then
    echo "a tree without compile_commands.json passed the check"
    exit 1
fi
build other "" "-O1" ""
cp "$work/release/compile_commands.json" "$work/mismatched"
ar rcs "$work/mismatched/libcorvane_program.a" "$work/release/program.o" "$work/other/input.o"
if ! "$check" "$work/release/program" "$work/mismatched" | grep -qF \
        "libcorvane_program.a(input.o) was built by no command of compile_commands.json"; then
    echo "an object that no compile command built was not refused"
    exit 1
fi

# Each variant: NAME|flags for both objects|flags for input.o alone|link flags|the line expected.
status=0
while IFS='|' read -r name compile input link expected; do
    build "$name" "$compile" "$input" "$link"
    if "$check" "$work/$name/program" "$work/$name" > "$work/$name.out"; then
        echo "$name: passed the check"
        status=1
    elif ! grep -qF -- "$expected" "$work/$name.out"; then
        echo "$name: refused without \"$expected\":"
        cat "$work/$name.out"
        status=1
    fi
done <<'VARIANTS'
lazy|||-Wl,-z,lazy|symbols are bound lazily
norelro|||-Wl,-z,norelro|no GNU_RELRO segment
unprotected|-fno-stack-protector|||__stack_chk_fail is not referenced
unprotected-with-libsodium|-fno-stack-protector -DUSE_SODIUM||-l:libsodium.a|libcorvane_program.a(program.o) takes addresses on its stack without the stack protector
unfortified|-U_FORTIFY_SOURCE|||no fortified C library function (__*_chk) of our code is imported
unfortified-with-libsodium|-U_FORTIFY_SOURCE -DUSE_SODIUM||-l:libsodium.a|no fortified C library function (__*_chk) of our code is imported
fixed-address|-fno-PIE||-no-pie|not a position-independent executable
shared-libstdcxx|||-shared-libgcc -Wl,-Bdynamic -lstdc++|needs the shared library libstdc++.so.6
new-glibc|-DUSE_ARC4RANDOM|||needs GLIBC_2.36, newer than GLIBC_2.34
debian-curl|-DUSE_CURL||-lcurl|needs the libcurl symbol version CURL_OPENSSL_4
shared-sodium|-DUSE_SODIUM||-lsodium|needs the shared library libsodium.so.23
unfortified-object||-U_FORTIFY_SOURCE||libcorvane_program.a(input.o) was built with -U_FORTIFY_SOURCE
fortify-level-1||-D_FORTIFY_SOURCE=1 -w||libcorvane_program.a(input.o) was built without _FORTIFY_SOURCE=2 (1)
plain-stack-protector||-fstack-protector||libcorvane_program.a(input.o) was built without -fstack-protector-strong (-fstack-protector)
unrecorded||-fno-record-gcc-switches||libcorvane_program.a(input.o) records no flags
unguarded-array||-DUNGUARDED_ARRAY||libcorvane_program.a(input.o) takes addresses on its stack without the stack protector, in read_header(int, unsigned long)
unguarded-local||-DUNGUARDED_LOCAL||libcorvane_program.a(input.o) takes addresses on its stack without the stack protector, in doubled(int)
VARIANTS
exit $status
