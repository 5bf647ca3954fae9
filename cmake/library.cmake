# morrowtide_library(<name> <archive>): the static library target morrowtide_<name>,
# linked as morrowtide::<name> both in the build tree (an alias) and from the
# installed package (its export name), so a parent project's own <name> target
# does not clash with it. Its archive is lib<archive>.a; its headers are included
# as "morrowtide/<folder>/...". Sources follow, one target_sources line each.
#
# The archives are position-independent, so that a client's shared library (a
# plug-in, a Python extension) can link them, in the build tree, as a guest and
# installed alike. -fPIC alone lets GCC assume that any global function may be
# interposed by another definition at load time, so it stops inlining calls to
# them within a file and the coders slow down; -fno-semantic-interposition keeps
# the code as it is without hiding a symbol (hidden visibility would keep a
# client's shared library from exporting our classes and their type information).
# Both stay on these targets: a parent project's own code is compiled as it chose.
function(morrowtide_library name archive)
  add_library(morrowtide_${name} STATIC)
  add_library(morrowtide::${name} ALIAS morrowtide_${name})
  target_include_directories(morrowtide_${name} PUBLIC $<BUILD_INTERFACE:${MORROWTIDE_INCLUDE_DIR}>
                                                $<INSTALL_INTERFACE:include>)
  set_target_properties(morrowtide_${name} PROPERTIES EXPORT_NAME ${name} OUTPUT_NAME ${archive}
                                                       POSITION_INDEPENDENT_CODE ON)
  target_compile_options(morrowtide_${name} PRIVATE -fno-semantic-interposition)
endfunction()
