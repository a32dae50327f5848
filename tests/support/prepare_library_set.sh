#!/bin/sh
# prepare_library_set.sh curl-7.74 DIR
# prepare_library_set.sh root SUITE DIR [DEBOOTSTRAP_SCRIPT]
# Makes, once, a set of libraries other than the system's that the release builds are run
# under. A DIR that holds "ready" is complete and left as it is (a few milliseconds); anything
# else is made anew beside it and moved into place whole, so an interrupted run leaves no
# half-made set behind.
#   curl-7.74  Debian 11's libcurl 7.74 from its source package, built against this machine's
#              OpenSSL: DIR/lib/libcurl.so.4, for LD_LIBRARY_PATH.
#   root       a minimal Debian root of SUITE, with its libcurl, made by debootstrap (as root):
#              programs start through DIR/lib64/ld-linux-x86-64.so.2 with its library folders.
# Both come from the Debian mirror that the machine's own sources name, verified against
# debian-archive-keyring, and leave the machine's apt state as it was. Without a mirror to
# reach, the set cannot be made: that is said and the script fails.
set -eu

kind=$1
case "$kind" in
curl-7.74) name=$kind dir=$2 ;;
root) suite=$2 dir=$3 script=${4:-} name="$2 root" ;;
*) echo "prepare_library_set.sh: unknown set $kind" >&2; exit 2 ;;
esac
[ -f "$dir/ready" ] && exit 0
# One preparation at a time for a folder; a second waits, then finds the set made.
mkdir -p "$(dirname "$dir")"
exec 9> "$dir.lock"
flock 9
[ -f "$dir/ready" ] && exit 0

keyring=/usr/share/keyrings/debian-archive-keyring.gpg
# The first archive the machine's sources name (deb822 or one-line), security updates aside.
mirror=$({
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs:[[:space:]]*//p' | tr ' ' '\n'
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk '$1 == "deb" { for (i = 2; i <= NF; ++i) if ($i !~ /^\[/ && $i !~ /\]$/ && $i !~ /=/) { print $i; break } }'
} | grep -v -e security -e '^$' | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}

unreachable() {
    echo "library set $name: $1 from the Debian mirror $mirror failed (is it reachable?); the set cannot be made and the tests under it cannot run" >&2
    exit 1
}

work="$dir.partial"
# Removes a folder, never what is mounted inside it: debootstrap mounts /proc, /sys and, in a
# container, the host's /dev in its root, and a run that was killed leaves them there.
remove() {
    grep -F " $1/" /proc/self/mountinfo | awk '{ print $5 }' | sort -r | while read -r point; do
        umount -l "$point"
    done
    rm -rf --one-file-system "$1"
}
remove "$work"
mkdir -p "$work"

case "$kind" in
curl-7.74)
    # apt with a source list, index folder and cache of its own: the system's stay untouched.
    mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/source"
    echo "deb-src [signed-by=$keyring] $mirror bullseye main" > "$work/apt/sources.list"
    set -- -o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache" -o APT::Sandbox::User="$(id -un)"
    apt-get "$@" --error-on=any -q update > "$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; unreachable "the index of Debian 11's sources"; }
    (cd "$work/source" && apt-get "$@" -q source curl >> "$work/apt.log" 2>&1) ||
        { cat "$work/apt.log" >&2; unreachable "Debian 11's curl source package"; }
    # The library alone, with what Debian 11's libcurl4 has (the command-line tool and the
    # manual are not needed); apart from the TLS backend, only optional dependencies the
    # installer never uses are left out.
    [ -d "$work/source/curl-7.74.0" ] || { echo "library set $name: Debian 11's curl is no longer 7.74.0" >&2; exit 1; }
    cd "$work/source/curl-7.74.0"
    ./configure --with-openssl --without-libssh2 --without-librtmp --without-libpsl --disable-ldap --without-brotli \
        --without-zstd --disable-manual --disable-static --disable-dependency-tracking > "$work/build.log" 2>&1 ||
        { tail -n 30 "$work/build.log" >&2; exit 1; }
    # Debian's security patches add lib/fopen.c to lib/Makefile.inc, not to the lib/Makefile.in
    # made from it, so the library would call a Curl_fopen it lacks: its object goes beside
    # fileinfo's, built by the same rule.
    if [ -f lib/fopen.c ] && ! grep -q 'libcurl_la-fopen\.lo' lib/Makefile; then
        sed -n '/^libcurl_la-fileinfo\.lo:/,/^$/p' lib/Makefile | sed 's/fileinfo/fopen/g' > lib/fopen.rule
        sed -i '/\\$/ s/libcurl_la-fileinfo\.lo/& libcurl_la-fopen.lo/' lib/Makefile
        cat lib/fopen.rule >> lib/Makefile
    fi
    make -C lib -j"$(nproc)" >> "$work/build.log" 2>&1 || { tail -n 30 "$work/build.log" >&2; exit 1; }
    library=$(ls lib/.libs/libcurl*.so.4.7.0 | head -n 1)
    # A function of its own that the library calls but lacks would end a program at its first
    # call, not at its start.
    missing=$(nm -D --undefined-only "$library" | awk '$2 ~ /^Curl_/ { print $2 }')
    [ -z "$missing" ] || { echo "library set $name: the library lacks its own $missing" >&2; exit 1; }
    cd - > /dev/null
    # Debian's patches may name the library libcurl-nss; the loader looks for libcurl.so.4.
    mkdir "$work/lib"
    cp -L "$work/source/curl-7.74.0/$library" "$work/lib/libcurl.so.4"
    rm -rf "$work/source" "$work/apt"
    ;;
root)
    if [ "$(id -u)" -ne 0 ]; then
        echo "library set $name: debootstrap makes a root only as root; not made" >&2
        remove "$work"
        exit 77
    fi
    # debootstrap verifies the suite's Release file against the keyring itself.
    debootstrap --variant=minbase --keyring="$keyring" --include=libcurl4t64,libidn2-0,ca-certificates \
        "$suite" "$work/root" "$mirror" $script > "$work/debootstrap.log" 2>&1 ||
        { tail -n 20 "$work/debootstrap.log" >&2; unreachable "the packages of Debian's $suite"; }
    # Only the libraries and the loader are used; the packages' downloads are not.
    rm -rf "$work/root/var/cache/apt/archives"/*.deb
    ;;
esac

touch "$work/ready"
remove "$dir"
mv "$work" "$dir"
