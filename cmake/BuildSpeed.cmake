# Shorter builds with the build system's own means: ccache when it is
# installed, and the large Qt, standard-library and test headers compiled
# once per kind of target instead of once per source file.

# ccache is used when it is found and no other launcher was chosen. Sources
# that start with a precompiled header are cached only when ccache tolerates
# the header's defines and time stamps, so the launcher says so itself.
option(PW_USE_CCACHE "Compile through ccache when it is installed" ON)
if(PW_USE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(PW_CCACHE_PROGRAM ccache)
  if(PW_CCACHE_PROGRAM)
    set(_launcher ${CMAKE_COMMAND} -E env
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${PW_CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
    if(NOT CMAKE_C_COMPILER_LAUNCHER)
      set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
    endif()
    message(STATUS "Compiling through ${PW_CCACHE_PROGRAM}")
  endif()
endif()

option(PW_PRECOMPILE_HEADERS "Compile the common headers once per kind of target" ON)

# Headers nearly every source of the non-window layers (platform, utility,
# core) parses. No widget header: those layers never see one.
set(PW_PCH_BASE
  <algorithm> <atomic> <chrono> <cstdint> <cstring> <functional> <map> <memory> <mutex>
  <optional> <string> <thread> <utility> <vector>
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QObject> <QPointer>
  <QSet> <QString> <QStringList> <QThread> <QTimer> <QUrl> <QVariant> <QVariantMap>)
# The window layers add the widgets they share.
set(PW_PCH_WIDGETS ${PW_PCH_BASE}
  <QApplication> <QDialog> <QHBoxLayout> <QImage> <QKeyEvent> <QLabel> <QLineEdit>
  <QMessageBox> <QPainter> <QPushButton> <QVBoxLayout> <QWidget>)
set(PW_PCH_TEST <gtest/gtest.h> <QCoreApplication> <QElapsedTimer> <QTemporaryDir> <QTest>)

# pw_precompile(<target> HEADERS <header>...) compiles the headers for <target>;
# pw_precompile(<target> FROM <owner>) reuses the ones of <owner>, whose
# compile flags and definitions must be the same: a mismatch stops the build
# with an invalid-pch error (CMake adds -Winvalid-pch, warnings are errors).
function(pw_precompile target)
  if(NOT PW_PRECOMPILE_HEADERS)
    return()
  endif()
  cmake_parse_arguments(P "" "FROM" "HEADERS" ${ARGN})
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  if(P_FROM)
    target_precompile_headers(${target} REUSE_FROM ${P_FROM})
  else()
    target_precompile_headers(${target} PRIVATE ${P_HEADERS})
  endif()
endfunction()

# Unity builds: the sources of a layer are compiled in batches, each batch as
# one translation unit, so the headers are parsed once per batch instead of
# once per source. File-local names (anonymous namespace, `static`) must
# therefore be unique within a folder, and a source must not leave a macro or
# a `using namespace` behind: scripts/unity-names.sh lists what breaks that.
# A source that cannot meet it can be marked SKIP_UNITY_BUILD_INCLUSION and is
# then compiled on its own.
option(PW_UNITY_BUILD "Compile the sources of each layer in batches" ON)
set(PW_UNITY_BUILD_BATCH_SIZE 8 CACHE STRING "Sources per unity batch (0: the whole layer in one)")

# pw_unity(<target>...) turns unity builds on for the targets.
function(pw_unity)
  if(NOT PW_UNITY_BUILD)
    return()
  endif()
  foreach(_t ${ARGN})
    set_target_properties(${_t} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${PW_UNITY_BUILD_BATCH_SIZE})
    # GCC warns about a class whose member uses an anonymous-namespace type
    # when the class is defined in an included file, which every source of a
    # batch is. The class and the type still belong to one source file.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${_t} PRIVATE -Wno-subobject-linkage)
    endif()
  endforeach()
endfunction()

# Without this, each layer's moc step waits until the layers below it are
# compiled and archived, so the layers compile one after another and most
# cores idle. No layer generates a header another layer's moc step reads
# (the generated headers are made when CMake configures), so the moc step of
# each target only has to wait for its own inputs.
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)
