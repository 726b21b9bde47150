# vandrel_options: what every target of the project is compiled and linked
# with. Each target links it (PRIVATE); nothing is set for a whole directory.
add_library(vandrel_options INTERFACE)

target_compile_features(vandrel_options INTERFACE cxx_std_20)

# Qt's strings are built on purpose: no implicit conversions from or to char
# arrays (QStringLiteral, QByteArray), and no `signals`/`slots` keywords.
target_compile_definitions(vandrel_options INTERFACE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_KEYWORDS)

if(MSVC)
  target_compile_options(vandrel_options INTERFACE /W4 /permissive- $<$<BOOL:${VANDREL_WERROR}>:/WX>)
else()
  target_compile_options(vandrel_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual
    $<$<BOOL:${VANDREL_WERROR}>:-Werror>)
  # Cheap bounds checks on the standard containers where there is debug
  # information to find the fault with.
  target_compile_definitions(vandrel_options INTERFACE $<$<CONFIG:Debug,RelWithDebInfo>:_GLIBCXX_ASSERTIONS>)
  if(NOT VANDREL_SANITIZE)
    # Hardened as Debian builds its packages: checked string and memory
    # functions where the optimiser can see sizes, a stack protector, and a
    # read-only relocation table.
    target_compile_definitions(vandrel_options INTERFACE
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
    target_compile_options(vandrel_options INTERFACE -fstack-protector-strong)
    target_link_options(vandrel_options INTERFACE LINKER:-z,relro LINKER:-z,now)
  endif()
endif()

if(VANDREL_SANITIZE)
  target_compile_options(vandrel_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vandrel_options INTERFACE -fsanitize=address,undefined)
endif()
