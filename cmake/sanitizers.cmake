# Sanitizer builds. QX_SANITIZE: ON (or address) for AddressSanitizer and
# UndefinedBehaviorSanitizer; thread for ThreadSanitizer.
set(QX_SANITIZE OFF CACHE STRING "Sanitizers to build with: OFF, ON (= address) or thread")
set_property(CACHE QX_SANITIZE PROPERTY STRINGS OFF ON address thread)

if(QX_SANITIZE STREQUAL "thread")
  # Asio's fenced blocks order a handler with its own thread only; handlers
  # that cross threads pass the scheduler's mutex, which the sanitizer sees.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  # Its instrumentation keeps g++ 12 from seeing that a disengaged optional's
  # payload is never read when the optional is moved (a Connection's
  # workspace address, for one). The normal and ASan builds keep the warning.
  add_compile_options(-Wno-maybe-uninitialized)
  add_link_options(-fsanitize=thread)
elseif(QX_SANITIZE STREQUAL "address" OR QX_SANITIZE)
  # UBSan's vptr check is off. The first time it meets an object's dynamic
  # type it probes the object's memory through a pipe of its own; the service
  # is tested at its limit of open descriptors, where that pipe cannot be
  # made, and the check then reports a sound object as having an invalid vptr
  # and ends the process. Wrong casts of polymorphic objects go unchecked;
  # every other UBSan check and AddressSanitizer stay on.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
endif()
if(QX_SANITIZE)
  # g++ 12 with the sanitizers inlines Asio's recycling coroutine-frame
  # allocator and reports its own new/free pairing as mismatched.
  add_compile_options(-Wno-mismatched-new-delete)
endif()

# The executables defined in `dir` and below it.
function(qx_collect_executables dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    qx_collect_executables(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Under ThreadSanitizer every program carries cmake/tsan.supp, so that the
# service and the worker started by the tests use it too. Call once, after
# every target is defined.
function(qx_embed_tsan_suppressions)
  if(NOT QX_SANITIZE STREQUAL "thread")
    return()
  endif()
  set(list_file ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tsan.supp)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(READ ${list_file} QX_TSAN_SUPPRESSIONS)
  set(source ${CMAKE_BINARY_DIR}/tsan_suppressions.cpp)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tsan_suppressions.cpp.in ${source} @ONLY)
  qx_collect_executables(${CMAKE_SOURCE_DIR} programs)
  foreach(program ${programs})
    target_sources(${program} PRIVATE ${source})
  endforeach()
endfunction()
