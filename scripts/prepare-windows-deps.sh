#!/usr/bin/env bash
# Prepares the libraries the Windows build links statically, from Debian's
# source packages: ICU (a native build for its tools, then the cross build
# with the converters' data kept in the library), libxml2 with ICU, and
# GoogleTest from /usr/src/googletest. The result goes into a cache folder
# outside the clone, keyed by the versions, and later runs reuse it.
#
# Prints the prepared prefix on its last line of standard output.
# BRIVASTO_WINDOWS_DEPS_CACHE changes the cache's parent folder.
set -euo pipefail

icu_version=72.1
libxml2_version=2.9.14
# Raised whenever the way the libraries are built changes, so that an older
# cache is not taken for this one.
recipe=1
host=x86_64-w64-mingw32
jobs=${BRIVASTO_JOBS:-$(nproc)}

gtest_version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || true)
gcc_version=$("$host-g++-posix" -dumpversion 2>/dev/null || true)
if [[ -z "$gtest_version" || -z "$gcc_version" ]]; then
  echo "Faltan googletest o g++-mingw-w64-x86-64-posix: bash scripts/install-deps.sh --windows" >&2
  exit 1
fi
key="icu-$icu_version-libxml2-$libxml2_version-gtest-${gtest_version//[^0-9A-Za-z.]/_}-gcc-$gcc_version-r$recipe"
cache=${BRIVASTO_WINDOWS_DEPS_CACHE:-/var/cache/brivasto/windows-deps}
prefix="$cache/$key"

if [[ -f "$prefix/.complete" ]]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/.prepare.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage="$work/prefix"
mkdir -p "$stage/bin" "$stage/lib/pkgconfig" "$stage/include"
log() { echo "== $(date +%T) $*" >&2; }

# The sources, from the archive's deb-src entries (added when missing).
if ! apt-get source --print-uris libxml2 >/dev/null 2>&1; then
  cat >/etc/apt/sources.list.d/brivasto-deb-src.sources <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt-get update -qq
fi
log "fuentes"
(cd "$work" && apt-get source -qq libxml2 icu >/dev/null 2>&1) || {
  echo "No se pudieron descargar las fuentes de libxml2 e icu" >&2
  exit 1
}
icu_src=$(ls -d "$work"/icu-"$icu_version"*/ | head -1)
xml_src=$(ls -d "$work"/libxml2-"$libxml2_version"*/ | head -1)
if [[ ! -d "$icu_src" || ! -d "$xml_src" ]]; then
  echo "Las fuentes no son ICU $icu_version y libxml2 $libxml2_version" >&2
  exit 1
fi

# ICU, native: its tools build the cross build's data and trim the data file.
log "ICU nativo"
mkdir -p "$work/icu-native"
(cd "$work/icu-native" && CC=gcc CXX=g++ "$icu_src/source/configure" -q \
  --disable-tests --disable-samples --disable-extras >/dev/null &&
  make -s -j "$jobs" >/dev/null 2>&1)

# The data file keeps the converters (every code page a table's language
# driver names and every encoding a document may declare) and drops what
# Brivasto never uses (collation, break iteration, locales, time zones...).
log "datos de ICU"
dat="$icu_src/source/data/in/icudt${icu_version%%.*}l.dat"
tools="$work/icu-native/bin"
export LD_LIBRARY_PATH="$work/icu-native/lib"
"$tools/icupkg" -l "$dat" | grep -vE '(\.cnv|^cnvalias\.icu|\.nrm|^uprops\.icu|^pnames\.icu)$' >"$work/drop.txt"
mkdir -p "$work/data"
"$tools/icupkg" -r "$work/drop.txt" "$dat" "$work/data/$(basename "$dat")"
cp "$work/data/$(basename "$dat")" "$dat"
unset LD_LIBRARY_PATH

log "ICU para Windows"
mkdir -p "$work/icu-cross"
(cd "$work/icu-cross" && "$icu_src/source/configure" -q --host="$host" \
  CC="$host-gcc-posix" CXX="$host-g++-posix" \
  --with-cross-build="$work/icu-native" --prefix="$stage" \
  --enable-static --disable-shared --disable-tests --disable-samples --disable-extras \
  --disable-tools --disable-layoutex --disable-icuio --with-data-packaging=static >/dev/null &&
  make -s -j "$jobs" >/dev/null 2>&1 && make -s install >/dev/null 2>&1)
# The data library is installed as bin/sicudt.a; lib/ holds only a stub.
cp "$stage/bin/sicudt.a" "$stage/lib/libsicudt.a"
cat >"$stage/lib/pkgconfig/icu-i18n.pc" <<EOF
prefix=$stage
Name: icu-i18n
Description: ICU, static, for Windows
Version: $icu_version
Cflags: -I$stage/include -DU_STATIC_IMPLEMENTATION
Libs: -L$stage/lib -lsicuin -lsicuuc -lsicudt -lstdc++
EOF
cp "$stage/lib/pkgconfig/icu-i18n.pc" "$stage/lib/pkgconfig/icu-uc.pc"
sed -i 's/^Name: icu-i18n/Name: icu-uc/' "$stage/lib/pkgconfig/icu-uc.pc"

log "libxml2 para Windows"
(cd "$xml_src" && autoreconf -fi >/dev/null 2>&1 &&
  PKG_CONFIG_LIBDIR="$stage/lib/pkgconfig" CPPFLAGS="-I$stage/include -DU_STATIC_IMPLEMENTATION" \
    ./configure -q --host="$host" CC="$host-gcc-posix" --prefix="$stage" \
    --enable-static --disable-shared --without-python --without-lzma --without-zlib \
    --without-iconv --with-icu --without-http --without-ftp --without-modules \
    --without-readline --without-history --without-debug >/dev/null &&
  make -s -j "$jobs" >/dev/null 2>&1 && make -s install >/dev/null 2>&1)

log "GoogleTest para Windows"
cmake -S /usr/src/googletest -B "$work/gtest" -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_C_COMPILER="$host-gcc-posix" -DCMAKE_CXX_COMPILER="$host-g++-posix" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF \
  -Dgtest_disable_pthreads=OFF >/dev/null
cmake --build "$work/gtest" -j "$jobs" >/dev/null
cmake --install "$work/gtest" >/dev/null

# The text files that name the prefix (.pc, .la, *-config, CMake's) name
# the final folder.
grep -rlF --include='*.pc' --include='*.la' --include='*-config' --include='*.cmake' \
  "$stage" "$stage" | xargs -r sed -i "s|$stage|$prefix|g"
# Built whole: the folder takes its final name only now.
touch "$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
log "listo: $prefix"
echo "$prefix"
