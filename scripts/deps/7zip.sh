# 7-Zip's extraction bundle (CPP/7zip/Bundles/Format7zExtract) as 7zxa.dll:
# the 7z handler with its decoders, exporting CreateObject and the other
# entry points of Archive2.def. The bundle has only an nmake makefile; its
# object list is read from that makefile and the .mak files it includes,
# the assembly objects are built from their C versions, and a small gcc
# makefile links the DLL with the run-times linked statically.
VEL_DEP_SOURCE=7zip

vel_7zip_objects() {  # the object names of the bundle's nmake makefile
  local bundle=CPP/7zip/Bundles/Format7zExtract mak
  local files=("$bundle/makefile")
  for mak in $(sed -n 's/^!include "\.\.\/\.\.\/\([A-Za-z0-9]*\.mak\)"/\1/p' "$bundle/makefile"); do
    [ "$mak" = 7zip.mak ] || files+=("CPP/7zip/$mak")
  done
  echo StdAfx
  grep -ho '\$O\\[A-Za-z0-9_]*\.obj' "${files[@]}" | sed 's/^\$O\\//; s/\.obj$//' | sort -u
}

vel_7zip_source() {  # object name -> its source file
  local dir
  for dir in CPP/7zip/Bundles/Format7zExtract CPP/Common CPP/Windows CPP/7zip/Common \
             CPP/7zip/Archive CPP/7zip/Archive/Common CPP/7zip/Archive/7z \
             CPP/7zip/Compress CPP/7zip/Crypto C; do
    [ -f "$dir/$1.cpp" ] && { echo "$dir/$1.cpp"; return 0; }
    [ -f "$dir/$1.c" ] && { echo "$dir/$1.c"; return 0; }
  done
  return 1
}

vel_recipe_build() {
  local obj src objs=() rules=""
  for obj in $(vel_7zip_objects); do
    # LzmaDecOpt exists only as x86-64 assembly and is an option of the
    # x64 build; every other assembly object has a C version.
    src=$(vel_7zip_source "$obj") || {
      [ "$obj" = LzmaDecOpt ] && continue
      echo "7zip: no source for $obj" >&2; return 1; }
    objs+=("vel-obj/$obj.o")
    case $src in
      *.c) rules+="vel-obj/$obj.o: $src"$'\n\t$(CC) $(CFLAGS) -c $< -o $@\n' ;;
      *) rules+="vel-obj/$obj.o: $src"$'\n\t$(CXX) $(CXXFLAGS) -c $< -o $@\n' ;;
    esac
  done
  cat > vel-7zxa.mak <<MAK
CC = $VEL_TRIPLET-gcc-posix
CXX = $VEL_TRIPLET-g++-posix
FLAGS = -O2 -DNDEBUG -D_REENTRANT -DZ7_EXTRACT_ONLY -DUNICODE -D_UNICODE -Wno-attributes
CFLAGS = \$(FLAGS)
CXXFLAGS = \$(FLAGS) -fno-rtti
OBJS = ${objs[*]}
7zxa.dll: \$(OBJS) vel-obj/resource.o
	\$(CXX) -shared -o \$@ \$(OBJS) vel-obj/resource.o CPP/7zip/Archive/Archive2.def \\
	  -static -static-libgcc -static-libstdc++ -s -Wl,--enable-stdcall-fixup \\
	  -loleaut32 -luuid -ladvapi32 -luser32 -lole32
vel-obj/resource.o: CPP/7zip/Bundles/Format7zExtract/resource.rc
	$VEL_TRIPLET-windres -I CPP/7zip/Bundles/Format7zExtract -I CPP/7zip -I C \$< \$@
$rules
MAK
  mkdir -p vel-obj
  make -f vel-7zxa.mak -j"$VEL_JOBS" 7zxa.dll
  mkdir -p "$VEL_PREFIX/bin"
  cp 7zxa.dll "$VEL_PREFIX/bin/7zxa.dll"
  # The exports the setup binds.
  local exp exports
  exports=$("$VEL_TRIPLET-objdump" -p 7zxa.dll)
  for exp in CreateObject GetHandlerProperty2 GetHandlerProperty GetMethodProperty \
             GetNumberOfFormats GetNumberOfMethods SetLargePageMode; do
    grep -qw "$exp" <<< "$exports" \
      || { echo "7zxa.dll does not export $exp" >&2; return 1; }
  done
}
